// The x87 unit's answers to the cases of extended_cases.h, from its own
// instructions (x86-64 only): the reference the software type is held to.
#pragma once

#include "extended_cases.h"

namespace extended_cases {

#if defined(__x86_64__)
inline constexpr bool HaveX87 = true;
// The x87's answer, computed with 64-bit precision and rounding to nearest.
Answer X87Answer(const Case& c);
#else
inline constexpr bool HaveX87 = false;
#endif

}  // namespace extended_cases
