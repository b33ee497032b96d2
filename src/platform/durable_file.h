// Writing a file whole: every file the programs write goes through here, so
// that after any interruption, a full disk or a power cut the file is
// either the one there was or the new one, never a part of either.
//
// A file is written under a temporary name beside its place, flushed to the
// disk, renamed into place, and its folder flushed after the rename. The
// temporary name is unique to the host, the process and the file
// (".NAME.tmp-HOST-PID-N"), so that no two writers, on one machine or on
// several sharing a folder, ever write the same temporary file, and a
// command can tell which temporary files were left by a writer that is gone.
//
// What stands at the path decides where the file goes: nothing or a
// regular file is replaced; a symbolic link is followed, link by link, and
// the file it names is replaced (the link stays); anything else (a folder,
// a device, a FIFO, a socket) is refused, and nothing is written.
//
// The interface holds no system's types: one implementation per system
// stands beside this header (posix/durable_file_posix.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// A file that could not be written, read or moved, as in "cannot write
// out/runs.csv: No space left on device": what was done, the file as the
// caller named it, and the reason, also apart for messages of the
// caller's own.
class FileError : public std::runtime_error {
 public:
  FileError(std::string_view action, const std::filesystem::path& path, std::string reason, std::error_code code = {});
  const std::filesystem::path& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  // The system's error, when there was one (none for a refused path).
  std::error_code code() const { return code_; }

 private:
  std::filesystem::path path_;
  std::string reason_;
  std::error_code code_;
};

// The mark that every temporary file's name holds.
inline constexpr std::string_view TemporaryMark = ".tmp-";

// A temporary name beside `path`, unique to this host, this process and
// this call: ".NAME.tmp-HOST-PID-N", NAME cut short if need be so that the
// whole stays within a file name's 255 bytes.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path);

// Whether a file name is one TemporaryPathFor makes.
bool IsTemporaryName(std::string_view fileName);
// Whether a temporary file's writer is known to be gone: its name names
// this host and a process that no longer runs. A name of another host, or
// of a process that runs (its number may have been taken again), is not
// known to be stale.
bool IsStaleTemporaryName(std::string_view fileName);

// The file that writing `path` replaces: `path` itself, or the file that a
// symbolic link there names, followed link by link (a link that names
// nothing yet gives the file it names, to be made). Throws FileError
// ("cannot write PATH: it is a folder, not a file", "... a device, ...")
// when what stands there is not a regular file, or the links go round.
std::filesystem::path OutputTarget(const std::filesystem::path& path);

// A file being written under its temporary name (see above), moved into
// place by Commit. Dropped or discarded unfinished, it removes its
// temporary file and leaves the file at its place as it was. Throws
// FileError naming the path as given.
class DurableFile {
 public:
  // Finds the target (OutputTarget) and makes the temporary file beside it.
  explicit DurableFile(std::filesystem::path path);
  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&& other) noexcept;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  ~DurableFile();

  // Appends bytes (buffered here, a block at a time).
  void Write(std::string_view bytes);
  // Flushes the bytes to the disk and closes the temporary file; Commit
  // does it when it has not been done.
  void Sync();
  // Renames the file into place and, with FolderFlush::Now, flushes the
  // folder. `Later` leaves the folder to the next file committed into it
  // with `Now`, whose flush takes every rename before it: until then a
  // power cut may undo the rename, but never leave a part of the file.
  // Where the file system cannot flush a folder, the flush is left out.
  enum class FolderFlush { Now, Later };
  void Commit(FolderFlush folderFlush = FolderFlush::Now);
  // Removes the temporary file; the writer is then done.
  void Discard() noexcept;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  void WriteOut(std::string_view bytes);
  [[noreturn]] void Fail(std::error_code code);

  std::filesystem::path path_, target_, temporary_;
  int descriptor_ = -1;  // the temporary file while it is open
  bool pending_ = false; // the temporary file exists and is not in place
  std::string buffer_;
};

// Writes `bytes` to `path` whole (DurableFile).
void WriteFileWhole(const std::filesystem::path& path, std::string_view bytes);

// Moves into place a file that another process wrote at `temporary`
// (TemporaryPathFor(target), target from OutputTarget): flushes it to the
// disk, checks again what stands at `target`, renames it there and flushes
// the folder. The temporary file is removed when this fails. Throws
// FileError naming `shown`, the path as the user gave it.
void MoveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                   const std::filesystem::path& shown);

// Renames `from` to `to` and flushes the folder of `to`: a file moved that
// was whole already. The error, or none.
std::error_code RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (the renames in it) to the disk. A file system
// that cannot flush folders says so (EINVAL, ENOTSUP): there is then
// nothing to do, and no error.
std::error_code FlushFolder(const std::filesystem::path& folder);

// The whole of a regular file of at most `limit` bytes. Anything else (a
// folder, a device, a FIFO, which is never waited for, a file that cannot
// be read, a larger file) throws FileError ("cannot read PATH: ...").
std::string ReadRegularFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace platform
