// Files a study writes and reads, made safe against interruptions, full
// disks, power cuts and damaged inputs.
//
// A file is written whole: into a temporary file beside its place, flushed
// to the disk, renamed into place, and the folder flushed after the rename,
// so that after any interruption the file is either the earlier one or the
// new one, never a part. Temporary names are unique to the writer (its
// host, process and a counter), start with '.' and hold ".tmp-", so that
// two commands never write to the same temporary file and a command that
// holds a folder's lock can tell what a writer that died left behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// A file or folder of the study that could not be written or read.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The mark that every temporary file's name holds.
inline constexpr std::string_view TemporaryMark = ".tmp-";

// A file written piece by piece under a temporary name and renamed into
// place by Commit. Dropped unfinished, it removes its temporary file.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path path);
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  void Write(std::string_view text);
  // Flushes the file to the disk, renames it into place and flushes the
  // folder. Throws OutputError, leaving the earlier file as it was.
  // `FolderSync::Later` leaves the folder to the next file committed into
  // it, whose folder flush takes every rename in it before: until then, a
  // power cut may undo the rename, but never leave a part of the file.
  enum class FolderSync { Now, Later };
  void Commit(FolderSync folderSync = FolderSync::Now);

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  [[noreturn]] void Fail(int error);

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// A temporary name for `path`, unique to this writer.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path);

// Renames `from` to `to` and flushes the folder of `to`; errno on failure, 0 on success.
int RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `text` to `path` whole and durably.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view text);

// The whole of a regular file of at most `limit` bytes. Anything else (a
// folder, a device, a file that cannot be read, a larger file) throws
// OutputError naming the file and the reason.
std::string ReadFileBounded(const std::filesystem::path& path, std::size_t limit);

// Removes the temporary files in `folder` whose names start with `prefix`
// (every temporary file for an empty prefix). Only a command that knows
// that no other live command writes there may call it: one that holds the
// folder's lock.
void RemoveTemporaryFiles(const std::filesystem::path& folder, std::string_view prefix = "");
