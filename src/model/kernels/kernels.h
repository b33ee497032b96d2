// The model's vector kernels: AVX2 versions of a few inner loops, for
// processors with AVX2, BMI2, FMA and POPCNT.
//
// The scalar code beside each stage is the statement of its rule; a kernel
// is only a faster way to the same result. Each kernel below names the
// scalar function it must match, bit for bit and draw for draw, and the
// tests run every stage both ways. To change a rule, change the scalar
// function, take the stage's kernel out of BuiltKernels until the kernel is
// brought up to date, and the kernel tests show when it matches again.
#pragma once

#include <cstdint>

#include "model/group.h"
#include "model/migration.h"
#include "model/selection.h"

enum class Kernel : unsigned {
  Generator,     // FillStatesAvx2     matches FillStates        (random.cpp)
  Census,        // CountTraitsAvx2    matches CountTraits       (group.cpp)
  Payoffs,       // AccruePayoffsAvx2  matches AccrueMembers     (selection.cpp)
  Weights,       // SelectionWeightsAvx2 matches SelectionWeights (selection.cpp)
  Offspring,     // BreedOffspringAvx2 matches BreedOffspring    (selection.cpp)
  Resettlement,  // ResettleAvx2       matches Resettle          (migration.cpp)
};
inline constexpr int KernelCount = 6;

using KernelSet = unsigned;
inline constexpr KernelSet KernelBit(Kernel k) { return 1u << static_cast<unsigned>(k); }
inline constexpr KernelSet AllKernels = (1u << KernelCount) - 1;
inline constexpr KernelSet NoKernels = 0;

// The kernels built into the program. A kernel left out here never runs.
inline constexpr KernelSet BuiltKernels = AllKernels;

namespace kernels_detail {
extern KernelSet enabled;
}

// Whether a stage uses its kernel: by default every built kernel, when the
// processor has the instructions.
inline bool KernelEnabled(Kernel k) { return (kernels_detail::enabled & KernelBit(k)) != 0; }

// Chooses the kernels that run; those the processor or the build lacks stay
// off. A process-wide setting: make it before runs start, not while one
// runs. The programs turn every kernel off for their portable mode.
void SelectKernels(KernelSet kernels);
KernelSet SelectedKernels();
// Whether the processor has what the kernels need.
bool ProcessorRunsKernels();

// ---------------------------------------------------------------- the kernels

// The `count` states that follow `origin` (count >= 32).
void FillStatesAvx2(std::int32_t origin, std::int32_t* states, int count);

// Traits are 0 or 1.
TraitCounts CountTraitsAvx2(const CAgent* agents, int size);

bool AccruePayoffsAvx2(CAgent* agents, int size, const PayoffTerms& terms);

void SelectionWeightsAvx2(const CAgent* agents, int n, double* weights);

// Returns false, having done nothing, where the kernel does not serve:
// groups above 64 members, or running totals of the weights that decrease
// somewhere or leave the range of the draws. The scalar version runs then.
// `offspring` has room for n + 16 entries.
bool BreedOffspringAvx2(const CAgent* agents, const double* weights, int n, const std::int32_t* draws,
                        std::int32_t mutationLimit, OffspringTraits* offspring);

// Resettles `placements` migrants of a pool of `departed` (at most
// ResettleAvx2Pool), two draws per placement.
inline constexpr int ResettleAvx2Pool = 256;
void ResettleAvx2(CGroup* groups, const CAgent* pool, int departed, const FreePlaces& places,
                  const std::int32_t* draws, int placements);
