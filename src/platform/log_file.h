// What the log needs of the file it writes, on descriptors of the C
// library (POSIX's, or the Windows C runtime's in binary mode, so that a
// line feed is written as it is). Failures are errno's codes: the functions
// return 0 or a code, or -1 with errno set where they return a descriptor,
// a count or an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Opens the file (a UTF-8 path) for writing, made if it is not there,
// without emptying it; not inherited by programs the process starts.
int OpenLogFile(const std::string& path);
// The standard output's descriptor, made ready for the log's bytes.
int StandardOutputDescriptor();

// Whether the descriptor is a regular file, not a device, a pipe or a
// terminal: `error` is 0 if that could be told.
bool IsRegularFile(int fd, int& error);

// Locks the file for this descriptor alone, without waiting: 0, or
// LockIsTaken when another descriptor (another run) holds it, or another
// code. The lock goes with the descriptor. On Windows it is a lock on one
// byte far beyond the end of any file, which hinders nobody's reading or
// writing; where processes cannot lock files at all (WebAssembly under
// node), every lock is taken at once.
int TryLockExclusively(int fd);
extern const int LockIsTaken;
// Whether locks keep two processes apart here (false under node).
bool LocksKeepProcessesApart();

// The descriptor's offset in its file; -1 with errno.
std::int64_t CurrentOffset(int fd);
// Cuts the file, or lengthens it with zeros, to `length` bytes: 0 or a code.
int ResizeFile(int fd, std::int64_t length);
// Writes up to `size` bytes: how many were written, or -1 with errno.
std::int64_t WriteSome(int fd, const char* data, std::size_t size);
// 0 or a code.
int CloseFile(int fd);

}  // namespace platform
