// Standard error as the place of a progress bar: whether it is a terminal
// (a console on Windows; under node, what node says of it, Emscripten's C
// library taking every standard stream for one), and writing to it.
#pragma once

#include <string_view>

namespace platform {

bool StandardErrorIsTerminal();
// Writes the text, as much of it as can be written; a failure is ignored.
void WriteStandardError(std::string_view text);

}  // namespace platform
