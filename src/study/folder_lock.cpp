#include "study/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {
int OpenLockFile(const fs::path& file) {
  // Read and write: a network file system that emulates flock with byte
  // range locks needs a descriptor open for writing to lock exclusively.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw OutputError("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
  return fd;
}

[[noreturn]] void LockFailed(int fd, const fs::path& file, int error) {
  ::close(fd);
  std::string message = "cannot lock " + file.string() + ": " + std::strerror(error);
  if (error == ENOLCK || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL)
    message += " (the file system offers no locks; see \"Locks\" in the README)";
  throw OutputError(message);
}

int Flock(int fd, int operation) {
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

// Takes the lock, telling `waiting` once if it has to wait for it for
// more than a moment (another command may hold it only to look, as
// LockHeld does). With a stop flag the wait polls, so that it ends when the
// flag is set; without, it sleeps in flock.
void Take(int fd, const fs::path& file, int mode, const std::string& waiting, const std::atomic<bool>* stop) {
  constexpr useconds_t poll = 20000;
  constexpr int quiet = 50;  // polls before `waiting` is told: a second
  for (int attempt = 0;; ++attempt) {
    if (Flock(fd, mode | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) LockFailed(fd, file, errno);
    if (stop != nullptr && stop->load()) {
      ::close(fd);
      throw LockWaitStopped("stopped while waiting for the lock " + file.string());
    }
    if (attempt == quiet) {
      if (!waiting.empty()) std::fprintf(stderr, "%s\n", waiting.c_str());
      if (stop == nullptr) break;
    }
    ::usleep(poll);
  }
  if (Flock(fd, mode) != 0) LockFailed(fd, file, errno);
}
}  // namespace

bool LocksDisabled() {
  const char* value = std::getenv("PAROCHIAL_ALTRUISM_NO_LOCKS");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

FolderLock::FolderLock(const fs::path& lockFile, LockMode mode, const std::string& waiting,
                       const std::atomic<bool>* stop)
    : file_(lockFile) {
  if (LocksDisabled()) return;
  const int fd = OpenLockFile(file_);
  Take(fd, file_, mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH, waiting, stop);
  fd_ = fd;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderLock::Share() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  Take(fd, file_, LOCK_SH, "", nullptr);
  fd_ = fd;
}

bool LockHeld(const fs::path& lockFile) {
  if (LocksDisabled()) return false;
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;  // never locked: no lock file yet
  const bool held = Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}
