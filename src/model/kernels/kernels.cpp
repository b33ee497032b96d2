#include "model/kernels/kernels.h"

bool ProcessorRunsKernels() {
#if defined(__x86_64__)
  // The kernels' target (vector.h): AVX2, FMA and POPCNT.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
#else
  // NEON is part of every aarch64 processor, and a WebAssembly build with
  // SIMD128 runs only where the engine has it; elsewhere the vector code
  // is compiled for what the processor has.
  return true;
#endif
}

KernelSet RunnableKernels(KernelSet wanted) {
  // The processor does not change while the program runs: asked once.
  static const bool runs = ProcessorRunsKernels();
  return runs ? wanted & BuiltKernels : NoKernels;
}
