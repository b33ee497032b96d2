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

// Whether the processor has what the kernels need: on x86-64 AVX2, FMA and
// POPCNT; on aarch64 and WebAssembly, always.
bool ProcessorRunsKernels();
// The kernels of `wanted` that can run: built into the program, on a
// processor that has the instructions. By default every one that can: the
// choice of a simulation that is not told otherwise. Only such a set may be
// handed to a stage.
KernelSet RunnableKernels(KernelSet wanted = AllKernels);
