// Files a study writes and reads, made safe against interruptions, full
// disks, power cuts and damaged inputs: the study's side of the platform's
// writing of files whole (platform/durable_file.h), whose failures it
// reports as OutputError.
//
// A file is written into a temporary file beside its place, flushed to the
// disk, renamed into place, and the folder flushed after the rename, so
// that after any interruption the file is either the earlier one or the
// new one, never a part. Temporary names are unique to the writer (its
// host, process and a counter), start with '.' and hold ".tmp-", so that
// two commands never write to the same temporary file and a command can
// tell what a writer that died left behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/durable_file.h"

// A file or folder of the study that could not be written or read.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file written piece by piece under a temporary name and renamed into
// place by Commit. Dropped unfinished, it removes its temporary file.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path path);

  void Write(std::string_view text);
  // Flushes the file to the disk, renames it into place and flushes the
  // folder. Throws OutputError, leaving the earlier file as it was.
  // `FolderSync::Later` leaves the folder to the next file committed into
  // it, whose folder flush takes every rename in it before: until then, a
  // power cut may undo the rename, but never leave a part of the file.
  enum class FolderSync { Now, Later };
  void Commit(FolderSync folderSync = FolderSync::Now);

  const std::filesystem::path& path() const { return file_->path(); }
  const std::filesystem::path& temporary() const { return file_->temporary(); }

 private:
  std::optional<platform::DurableFile> file_;
};

// Writes `text` to `path` whole and durably.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view text);

// The whole of a regular file of at most `limit` bytes. Anything else (a
// folder, a device, a file that cannot be read, a larger file) throws
// OutputError naming the file and the reason.
std::string ReadFileBounded(const std::filesystem::path& path, std::size_t limit);

// Removes what writers left in `folder` under temporary names, those whose
// names start with "." and `prefix` (every one for an empty prefix).
// `alone`: the caller knows that no other live command writes there (it
// holds the folder's lock of those files alone), and removes every one;
// otherwise only those whose writer is known to be gone: of this host, and
// of a process that no longer runs.
void RemoveTemporaryFiles(const std::filesystem::path& folder, bool alone, std::string_view prefix = "");
