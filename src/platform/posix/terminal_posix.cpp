#include <unistd.h>

#include "platform/terminal.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
// Emscripten's isatty says yes for every standard stream: node knows.
EM_JS(int, NodeStandardErrorIsTerminal, (), {
  return typeof process === 'object' && typeof require === 'function' && require('tty').isatty(2) ? 1 : 0;
});
#endif

namespace platform {

bool StandardErrorIsTerminal() {
#ifdef __EMSCRIPTEN__
  return NodeStandardErrorIsTerminal() == 1;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

void WriteStandardError(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

}  // namespace platform
