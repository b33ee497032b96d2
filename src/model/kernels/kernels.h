// The model's vector kernels: faster versions of a few inner loops, written
// once in portable vector code (vector.h) for AVX2 on x86-64, NEON on
// aarch64 and SIMD128 on WebAssembly.
//
// The scalar code beside each stage is the statement of its rule; a kernel
// is only a faster way to the same result. Each kernel below names the
// scalar function it must match, bit for bit and draw for draw, and the
// tests run every stage both ways, on every processor the program builds
// for. To change a rule, change the scalar function, take the stage's
// kernel out of BuiltKernels (kernel_set.h) until the kernel is brought up
// to date, and the kernel tests show when it matches again.
#pragma once

#include <cstdint>

#include "model/group.h"
#include "model/kernels/kernel_set.h"
#include "model/migration.h"
#include "model/selection.h"

// The kernels, by name and as a set, and which of them can run: kernel_set.h.

// ---------------------------------------------------------------- the kernels

// The `count` states that follow `origin` (count >= 32), in 32 strides.
void FillStatesStrided(std::int32_t origin, std::int32_t* states, int count);

// Both traits of a member counted as one word. Traits are 0 or 1.
TraitCounts CountTraitsPacked(const CAgent* agents, int size);

// Each distinct payoff accrued once, the others looked up.
bool AccruePayoffsByValue(CAgent* agents, int size, const PayoffTerms& terms);

// Double quotients, each checked against the extended one.
void CheckedSelectionWeights(const CAgent* agents, int n, double* weights);

// Parents found by counting the running totals below each draw. Returns
// false, having done nothing, where the kernel does not serve: groups above
// 64 members, or running totals of the weights that decrease somewhere or
// leave the range of the draws. The scalar version runs then. `offspring`
// has room for n + 16 entries.
bool BreedOffspringByCounting(const CAgent* agents, const double* weights, int n, const std::int32_t* draws,
                              std::int32_t mutationLimit, OffspringTraits* offspring);

// Resettles `placements` migrants of a pool of `departed` (up to
// MaxMigrants), two draws per placement, from masks of runs of the pool.
void ResettleFromRuns(CGroup* groups, const CAgent* pool, int departed, const FreePlaces& places,
                      const std::int32_t* draws, int placements);
