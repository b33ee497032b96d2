// The model's inner loops come in two versions that give the same results:
// vector code for processors with AVX2, BMI2, FMA and POPCNT, and portable
// code for all others.
#pragma once

namespace vector_code_detail {
extern bool enabled;
}

// Whether the vector versions run: by default, when the processor has them.
inline bool VectorCodeEnabled() { return vector_code_detail::enabled; }

// Switches the vector versions off, or back on where the processor has them;
// for tests of the portable versions.
void EnableVectorCode(bool enabled);
