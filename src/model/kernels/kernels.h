// The model's vector kernels: AVX2 versions of a few inner loops, for
// processors with AVX2, BMI2, FMA and POPCNT.
//
// The scalar code beside each stage is the statement of its rule; a kernel
// is only a faster way to the same result. Each kernel below names the
// scalar function it must match, bit for bit and draw for draw, and the
// tests run every stage both ways. To change a rule, change the scalar
// function, take the stage's kernel out of BuiltKernels (kernel_set.h)
// until the kernel is brought up to date, and the kernel tests show when it
// matches again.
#pragma once

#include <cstdint>

#include "model/group.h"
#include "model/kernels/kernel_set.h"
#include "model/migration.h"
#include "model/selection.h"

// The kernels, by name and as a set, and which of them can run: kernel_set.h.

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
