// Locks on files on POSIX systems, with flock.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace fs = std::filesystem;

namespace platform {

namespace {
// Each LockFile holds its lock through one open descriptor, since flock ties a lock to the opening
// of the file and not to the process. Closing the descriptor therefore releases the lock, and two
// LockFiles on one path hinder each other even within a process. The calls go through Flock, which
// repeats one broken off by a signal and leaves errno for its caller to judge.
int Flock(int fd, int operation) {
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

int Operation(LockKind kind) { return kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH; }

[[noreturn]] void LockFailed(const fs::path& file, int error) {
  const bool unsupported = error == ENOLCK || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
  throw LockError(file, std::error_code(error, std::generic_category()), unsupported);
}
}  // namespace

LockFile::LockFile(fs::path file) : file_(std::move(file)) {
  // Read and write: a network file system that emulates flock with byte
  // range locks needs a descriptor open for writing to lock exclusively.
  descriptor_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor_ < 0) {
    const std::error_code error(errno, std::generic_category());
    throw FileError("cannot open the lock file", file_, error.message(), error);
  }
}

LockFile::LockFile(LockFile&& other) noexcept
    : file_(std::move(other.file_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    file_ = std::move(other.file_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool LockFile::TryLock(LockKind kind) {
  if (Flock(descriptor_, Operation(kind) | LOCK_NB) == 0) return true;
  // Only this code means that another holder is in the way; the rest become a LockError.
  if (errno == EWOULDBLOCK) return false;
  LockFailed(file_, errno);
}

void LockFile::Lock(LockKind kind) {
  if (Flock(descriptor_, Operation(kind)) != 0) LockFailed(file_, errno);
}

void LockFile::Unlock() { Flock(descriptor_, LOCK_UN); }

bool LockIsHeld(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;  // never locked: no lock file yet
  // While the descriptor is open a successful try holds the exclusive lock itself, so a TryLock
  // elsewhere at that moment can return false.
  const bool held = Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace platform
