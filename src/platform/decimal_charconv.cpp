// The decimal texts from the C++ library's own <charconv>.
#include "platform/decimal.h"

namespace platform {

char* WriteShortest(char* out, double value) { return std::to_chars(out, out + DecimalCapacity, value).ptr; }

char* WriteGeneral(char* out, double value, int precision) {
  return std::to_chars(out, out + DecimalCapacity, value, std::chars_format::general, precision).ptr;
}

std::from_chars_result ReadDouble(const char* first, const char* last, double& value) {
  return std::from_chars(first, last, value);
}

}  // namespace platform
