// Which of the model's vector kernels a simulation uses. The choice belongs
// to a simulation and is handed to every stage that has a kernel; two
// simulations may choose differently at the same time.
#pragma once

enum class Kernel : unsigned {
  Generator,     // FillStatesStrided        matches FillStates        (random.cpp)
  Census,        // CountTraitsPacked        matches CountTraits       (group.cpp)
  Payoffs,       // AccruePayoffsByValue     matches AccrueMembers     (selection.cpp)
  Weights,       // CheckedSelectionWeights  matches SelectionWeights  (selection.cpp)
  Offspring,     // BreedOffspringByCounting matches BreedOffspring    (selection.cpp)
  Resettlement,  // ResettleFromRuns         matches Resettle          (migration.cpp)
};
inline constexpr int KernelCount = 6;

using KernelSet = unsigned;
inline constexpr KernelSet KernelBit(Kernel k) { return 1u << static_cast<unsigned>(k); }
inline constexpr KernelSet AllKernels = (1u << KernelCount) - 1;
inline constexpr KernelSet NoKernels = 0;

// The kernels built into the program. A kernel left out here never runs.
inline constexpr KernelSet BuiltKernels = AllKernels;

// Whether a stage given this set uses its kernel.
inline constexpr bool Uses(KernelSet kernels, Kernel k) { return (kernels & KernelBit(k)) != 0; }

// The smallest group whose stage a kernel takes over: below it the scalar
// function is the faster way to the same result (a kernel's set-up, its
// tables and its masks, costs more than a handful of members). Measured on
// x86-64 with AVX2; the kernels themselves serve every size and are tested
// at every size.
inline constexpr int KernelServesFrom(Kernel k) {
  switch (k) {
    case Kernel::Census: return 8;
    case Kernel::Payoffs: return 16;
    case Kernel::Weights: return 2;
    case Kernel::Offspring: return 3;
    default: return 0;
  }
}
// Whether a stage given this set uses its kernel for a group of `members`.
inline constexpr bool Uses(KernelSet kernels, Kernel k, int members) {
  return Uses(kernels, k) && members >= KernelServesFrom(k);
}

// Whether the processor has what the kernels need: on x86-64 AVX2, FMA and
// POPCNT; on aarch64 and WebAssembly, always.
bool ProcessorRunsKernels();
// The kernels of `wanted` that can run: built into the program, on a
// processor that has the instructions. By default every one that can: the
// choice of a simulation that is not told otherwise. Only such a set may be
// handed to a stage.
KernelSet RunnableKernels(KernelSet wanted = AllKernels);
