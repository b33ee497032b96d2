#include "model/kernels/kernels.h"

bool ProcessorRunsKernels() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("popcnt");
}

KernelSet RunnableKernels(KernelSet wanted) {
  // The processor does not change while the program runs: asked once.
  static const bool runs = ProcessorRunsKernels();
  return runs ? wanted & BuiltKernels : NoKernels;
}
