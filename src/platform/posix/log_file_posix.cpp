/*
 * Thin wrappers over POSIX descriptor calls. A failure comes back as the errno value itself or,
 * from opening, seeking and writing, as -1 with errno left for the caller to read before another
 * call changes it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file.h"

namespace platform {

const int LockIsTaken = EWOULDBLOCK;

int OpenLogFile(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }

int StandardOutputDescriptor() { return STDOUT_FILENO; }

bool IsRegularFile(int fd, int& error) {
  struct stat status;
  error = ::fstat(fd, &status) == 0 ? 0 : errno;
  // False with `error` 0 means the descriptor was examined and is something else, a pipe for
  // example.
  return error == 0 && S_ISREG(status.st_mode);
}

int TryLockExclusively(int fd) {
  int locked;
  // LOCK_NB makes a held lock fail at once instead of waiting; an interrupted call alone is
  // repeated.
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  return locked == 0 ? 0 : errno;
}

bool LocksKeepProcessesApart() {
  // Emscripten's flock succeeds without locking anything: node has no locks.
#ifdef __EMSCRIPTEN__
  return false;
#else
  return true;
#endif
}

std::int64_t CurrentOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int ResizeFile(int fd, std::int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno; }

std::int64_t WriteSome(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

int CloseFile(int fd) { return ::close(fd) == 0 ? 0 : errno; }

}  // namespace platform
