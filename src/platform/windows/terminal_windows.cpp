#include <io.h>
#include <windows.h>

#include <climits>

#include "platform/terminal.h"

namespace platform {

bool StandardErrorIsTerminal() {
  // _isatty says yes for any character device, NUL among them: only a
  // console has a console mode.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void WriteStandardError(std::string_view text) {
  (void)::_write(2, text.data(), static_cast<unsigned>(text.size() > INT_MAX ? INT_MAX : text.size()));
}

}  // namespace platform
