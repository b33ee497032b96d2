#include <fcntl.h>
#include <io.h>

#include "platform/process_start.h"

namespace platform {

bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1) continue;
    // The C runtime gives the lowest free number, as POSIX does; it is moved
    // onto this one in any case.
    const int opened = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::_dup2(opened, fd) == 0;
      ::_close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

void IgnoreWriteSignals() {}

}  // namespace platform
