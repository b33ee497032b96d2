/*
 * The same log file operations over the C runtime's descriptors and, for locking, the Win32 handle
 * behind one. Failures are given as errno values, so callers need no Windows error codes.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/log_file.h"
#include "platform/windows/wide_text.h"

namespace platform {

const int LockIsTaken = EWOULDBLOCK;

int OpenLogFile(const std::string& path) {
  // Binary mode keeps a line feed one byte, so a count of written bytes is also a length in the
  // file.
  return ::_wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int StandardOutputDescriptor() {
  ::_setmode(1, _O_BINARY);
  return 1;
}

bool IsRegularFile(int fd, int& error) {
  struct _stat64 status;
  error = ::_fstat64(fd, &status) == 0 ? 0 : errno;
  return error == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

int TryLockExclusively(int fd) {
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return EBADF;
  // The last byte a file could have: Windows' locks are mandatory, and one
  // on the text itself would keep readers out.
  OVERLAPPED place = {};
  // The two halves make offset 0x7FFFFFFFFFFFFFFE, and the lock covers one byte there.
  place.Offset = 0xFFFFFFFE;
  place.OffsetHigh = 0x7FFFFFFF;
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ? LockIsTaken : ENOLCK;
}

bool LocksKeepProcessesApart() { return true; }

std::int64_t CurrentOffset(int fd) { return ::_lseeki64(fd, 0, SEEK_CUR); }

// _chsize_s returns the error number itself, 0 for success.
int ResizeFile(int fd, std::int64_t length) { return ::_chsize_s(fd, length); }

std::int64_t WriteSome(int fd, const char* data, std::size_t size) {
  // _write returns an int, so a larger size is cut to INT_MAX and the caller writes the rest.
  return ::_write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}

int CloseFile(int fd) { return ::_close(fd) == 0 ? 0 : errno; }

}  // namespace platform
