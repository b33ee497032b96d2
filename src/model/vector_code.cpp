/*
 * Probes the processor during static initialisation to set the vector code switch.
 */
#include "model/vector_code.h"

namespace {
bool ProcessorHasVectorCode() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("popcnt");
}
}  // namespace

bool vector_code_detail::enabled = ProcessorHasVectorCode();

// Passing true where any of the four extensions is missing still stores false.
void EnableVectorCode(bool enabled) { vector_code_detail::enabled = enabled && ProcessorHasVectorCode(); }
