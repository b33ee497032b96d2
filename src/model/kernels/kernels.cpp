#include "model/kernels/kernels.h"


bool ProcessorRunsKernels() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("popcnt");
}

namespace {
KernelSet Runnable(KernelSet kernels) { return ProcessorRunsKernels() ? kernels & BuiltKernels : NoKernels; }
}  // namespace

KernelSet kernels_detail::enabled = Runnable(AllKernels);

void SelectKernels(KernelSet kernels) { kernels_detail::enabled = Runnable(kernels); }

KernelSet SelectedKernels() { return kernels_detail::enabled; }
