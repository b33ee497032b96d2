// What the programs do first, before they open anything: the standard
// descriptors are made safe to write to, and a failed write of the log
// comes back as an error instead of a signal that ends the process.
#pragma once

namespace platform {

// Opens the null device (/dev/null, NUL) on whichever of descriptors 0, 1
// and 2 is closed, so that no file the program opens later (its log above
// all) takes one of their numbers and receives what is written to standard
// output or standard error. False if the null device cannot be opened.
bool OpenStandardDescriptors();

// Ignores SIGPIPE and SIGXFSZ. A write to a pipe without a reader then
// fails with EPIPE, and one beyond the file-size limit with EFBIG, and the
// log reports it as it reports a full disk. (Windows has neither signal:
// such a write fails there anyway.)
void IgnoreWriteSignals();

}  // namespace platform
