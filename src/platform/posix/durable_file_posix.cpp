// Writing a file whole on POSIX systems: open with O_EXCL, write, fsync,
// rename, fsync of the folder.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace platform {

// Makes a file whole or not at all: bytes go to a temporary file beside the target, are flushed,
// and only then take the target's name by a rename. A DurableFile is opened by its constructor,
// filled through Write, flushed and closed by Sync, and put in place by Commit, which calls Sync
// itself. descriptor_ is -1 once the temporary file is closed; pending_ stays true while that file
// is still to be renamed or removed. A failed write, or destruction before the rename, ends in
// Discard.
FileError::FileError(std::string_view action, const fs::path& path, std::string reason, std::error_code code)
    : std::runtime_error(std::string(action) + " " + path.string() + ": " + reason),
      path_(path),
      reason_(std::move(reason)),
      code_(code) {}

namespace {
std::error_code SystemError(int error) { return {error, std::generic_category()}; }
std::error_code LastError() { return SystemError(errno); }

[[noreturn]] void CannotWrite(const fs::path& path, std::error_code code) {
  throw FileError("cannot write", path, code.message(), code);
}

// This host's name as part of a file name: letters, digits and '-', any
// other byte '_', at most 64 of them.
const std::string& HostPart() {
  static const std::string part = [] {
    char name[256] = {};
    std::string safe;
    // One byte less than the buffer is offered, so the zero at its end stays even when a long name
    // is cut. A name like db.example becomes db_example.
    if (::gethostname(name, sizeof name - 1) == 0) {
      for (const char* c = name; *c != '\0' && safe.size() < 64; ++c) {
        const bool kept = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
        safe += kept ? *c : '_';
      }
    }
    return safe.empty() ? std::string("host") : safe;
  }();
  return part;
}

// What a temporary name says of its writer: its host and process.
struct Writer {
  std::string_view host;
  long long process = 0;
};
// Reads the suffix from its right end, because the host may hold '-' itself: build-7-4242-0 gives
// counter 0, process 4242 and host build-7. A process number too large for its type makes the
// result false. writer.host points into `name` and lasts only as long as that text.
bool ParseTemporaryName(std::string_view name, Writer& writer) {
  if (name.empty() || name[0] != '.') return false;
  const std::size_t mark = name.rfind(TemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view suffix = name.substr(mark + TemporaryMark.size());  // HOST-PID-N
  const std::size_t last = suffix.rfind('-');
  if (last == std::string_view::npos || last == 0) return false;
  const std::size_t before = suffix.rfind('-', last - 1);
  if (before == std::string_view::npos || before == 0) return false;
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view process = suffix.substr(before + 1, last - before - 1), counter = suffix.substr(last + 1);
  if (!digits(process) || !digits(counter)) return false;
  writer.host = suffix.substr(0, before);
  return std::from_chars(process.data(), process.data() + process.size(), writer.process).ec == std::errc();
}

// What stands at a path that is not a regular file, for a message; empty
// for a regular file.
std::string Irregular(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return "";
  if (S_ISDIR(status.st_mode)) return "it is a folder, not a file";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "it is a device, not a regular file";
  if (S_ISFIFO(status.st_mode)) return "it is a FIFO (a named pipe), not a regular file";
  if (S_ISSOCK(status.st_mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// Refuses a target that has become something else than a regular file (or
// a link, which the rename replaces) since it was found.
void CheckStillReplaceable(const fs::path& target, const fs::path& shown) {
  struct stat status;
  // A rename would replace a FIFO, a socket or a device without complaint, hence this look just
  // before it. Nothing at the target is nothing to refuse.
  if (::lstat(target.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return;
  if (std::string what = Irregular(status); !what.empty()) throw FileError("cannot write", shown, what);
}

bool WriteAll(int fd, std::string_view bytes, std::error_code& error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return false;
    }
    // Nothing written for a non-empty request is made an error, or the loop could go round without
    // end.
    if (written == 0) {
      error = SystemError(EIO);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

constexpr std::size_t BufferBytes = 1 << 16;
}  // namespace

// The name lies in the target's own folder, so that the rename does not cross file systems.
// Process and counter keep apart the writers on one host, the host part those on a shared folder.
fs::path TemporaryPathFor(const fs::path& path) {
  static std::atomic<unsigned long long> counter{0};
  const std::string suffix = std::string(TemporaryMark) + HostPart() + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1));
  constexpr std::size_t LongestName = 255;
  std::string name = path.filename().string();
  // The target's name is cut and not the suffix, which ParseTemporaryName must still be able to
  // read: with a suffix of 40 bytes, a name of 230 would make 271 and is cut to 214, 255 in all.
  if (1 + name.size() + suffix.size() > LongestName) name.resize(LongestName - 1 - suffix.size());
  return path.parent_path() / ("." + name + suffix);
}

bool IsTemporaryName(std::string_view fileName) {
  Writer writer;
  return ParseTemporaryName(fileName, writer);
}

bool IsStaleTemporaryName(std::string_view fileName) {
  Writer writer;
  // A process number means something only on its own host, so files of other hosts are not called
  // stale.
  if (!ParseTemporaryName(fileName, writer) || writer.host != HostPart()) return false;
  // kill takes 0 and negative numbers for process groups, and a number above INT_MAX would not
  // survive the cast.
  if (writer.process <= 0 || writer.process > INT_MAX || writer.process == ::getpid()) return false;
  // Signal 0 only asks whether the process exists. ESRCH says that it does not; EPERM would mean
  // that it runs under another user.
  return ::kill(static_cast<pid_t>(writer.process), 0) != 0 && errno == ESRCH;
}

// Follows links to the file at their end, so that the rename replaces that file and the links
// stay. A link to nothing gives the path it names, where the file is then made.
fs::path OutputTarget(const fs::path& path) {
  fs::path current = path;
  for (int links = 0;; ++links) {
    struct stat status;
    // Nothing there (or a folder on the way that cannot be looked into):
    // the file is made there, or making it says why it cannot be.
    if (::lstat(current.c_str(), &status) != 0) return current;
    if (!S_ISLNK(status.st_mode)) {
      if (std::string what = Irregular(status); !what.empty()) throw FileError("cannot write", path, what);
      return current;
    }
    // Forty links are followed; a forty-first is taken for a ring.
    if (links == 40) throw FileError("cannot write", path, "its symbolic links go round", SystemError(ELOOP));
    std::string named(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), named.data(), named.size());
    if (length < 0) CannotWrite(path, LastError());
    named.resize(static_cast<std::size_t>(length));
    const fs::path link = named;
    // A relative link counts from the folder it stands in: /a/b pointing to ../c gives /a/../c.
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
}

DurableFile::DurableFile(fs::path path) : path_(std::move(path)) {
  target_ = OutputTarget(path_);
  temporary_ = TemporaryPathFor(target_);
  descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor_ < 0) CannotWrite(path_, LastError());
  pending_ = true;
}

// The source keeps no descriptor and nothing pending, so its destructor does not remove the file
// that now belongs here.
DurableFile::DurableFile(DurableFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      pending_(std::exchange(other.pending_, false)),
      buffer_(std::move(other.buffer_)) {}

DurableFile& DurableFile::operator=(DurableFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    pending_ = std::exchange(other.pending_, false);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

DurableFile::~DurableFile() { Discard(); }

void DurableFile::Discard() noexcept {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (pending_) ::unlink(temporary_.c_str());
  pending_ = false;
  buffer_.clear();
}

void DurableFile::Fail(std::error_code code) {
  Discard();
  CannotWrite(path_, code);
}

void DurableFile::WriteOut(std::string_view bytes) {
  std::error_code error;
  if (!WriteAll(descriptor_, bytes, error)) Fail(error);
}

void DurableFile::Write(std::string_view bytes) {
  if (descriptor_ < 0) throw std::logic_error("a file written after it was closed");
  // With 60000 bytes buffered, a piece of 10000 would pass 65536, so the 60000 are written out and
  // the 10000 buffered. A piece of 65536 or more that does not fit is written directly, after the
  // buffered bytes, which keeps the order.
  if (buffer_.size() + bytes.size() <= BufferBytes) {
    buffer_ += bytes;
    return;
  }
  WriteOut(buffer_);
  buffer_.clear();
  if (bytes.size() < BufferBytes) buffer_ += bytes;
  else WriteOut(bytes);
}

void DurableFile::Sync() {
  if (descriptor_ < 0) {
    // Closed but still pending means synced already, so Commit after a separate Sync goes straight
    // on to the rename.
    if (!pending_) throw std::logic_error("a file synced after it was committed or discarded");
    return;
  }
  WriteOut(buffer_);
  buffer_.clear();
  // The bytes reach the disk before the name does.
  std::error_code error;
  if (::fsync(descriptor_) != 0) error = LastError();
  // Closing can report a late write error too, but the first error is the one told. descriptor_ is
  // cleared before Fail, so that Discard does not close the same number twice.
  if (::close(descriptor_) != 0 && !error) error = LastError();
  descriptor_ = -1;
  if (error) Fail(error);
}

void DurableFile::Commit(FolderFlush folderFlush) {
  Sync();
  try {
    CheckStillReplaceable(target_, path_);
  } catch (...) {
    Discard();
    throw;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(LastError());
  pending_ = false;
  // With Later, a crash may still lose the new name until the caller has the folder flushed.
  if (folderFlush == FolderFlush::Later) return;
  // The file is in place; a folder that cannot be flushed is still reported.
  if (const std::error_code error = FlushFolder(target_.parent_path())) CannotWrite(path_, error);
}

void WriteFileWhole(const fs::path& path, std::string_view bytes) {
  DurableFile file(path);
  file.Write(bytes);
  file.Commit();
}

// Gives a file that is already written the same ending as Commit; fsync flushes its data even
// through a read-only descriptor. A failure up to the rename removes the temporary file. Messages
// name `shown`.
void MoveIntoPlace(const fs::path& temporary, const fs::path& target, const fs::path& shown) {
  std::error_code error;
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = LastError();
  } else {
    if (::fsync(fd) != 0) error = LastError();
    ::close(fd);
  }
  if (!error) {
    try {
      CheckStillReplaceable(target, shown);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) error = LastError();
  }
  if (error) {
    ::unlink(temporary.c_str());
    CannotWrite(shown, error);
  }
  if (const std::error_code folder = FlushFolder(target.parent_path())) CannotWrite(shown, folder);
}

std::error_code RenameDurably(const fs::path& from, const fs::path& to) {
  // An error from the flush comes after the rename, so the file may already stand at `to`.
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return FlushFolder(to.parent_path());
}

std::error_code FlushFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  std::error_code error;
  // Some file systems cannot flush a folder and answer with these codes, which is not counted as a
  // failure.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) error = LastError();
  ::close(fd);
  return error;
}

std::string ReadRegularFile(const fs::path& path, std::size_t limit) {
  // Opened without waiting: a FIFO would block.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const std::error_code error = LastError();
    throw FileError("cannot read", path, error.message(), error);
  }
  auto fail = [&](std::string why, std::error_code code = {}) {
    ::close(fd);
    throw FileError("cannot read", path, std::move(why), code);
  };
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const std::error_code error = LastError();
    fail(error.message(), error);
  }
  if (S_ISDIR(status.st_mode)) fail("it is a folder, not a file");
  if (!S_ISREG(status.st_mode)) fail("it is not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > limit)
    fail("it holds " + std::to_string(status.st_size) + " bytes, more than the " + std::to_string(limit) +
         " such a file may hold");
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = LastError();
      fail(error.message(), error);
    }
    if (n == 0) break;
    // The file may have grown since fstat, so the limit is checked again, before the append that
    // would pass it.
    if (text.size() + static_cast<std::size_t>(n) > limit)
      fail("it holds more than the " + std::to_string(limit) + " bytes such a file may hold");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace platform
