// The decimal texts where the C++ library has no floating-point <charconv>:
// the portable versions.
#include "platform/decimal.h"

namespace platform {

char* WriteShortest(char* out, double value) { return portable::WriteShortest(out, value); }

char* WriteGeneral(char* out, double value, int precision) { return portable::WriteGeneral(out, value, precision); }

std::from_chars_result ReadDouble(const char* first, const char* last, double& value) {
  return portable::ReadDouble(first, last, value);
}

}  // namespace platform
