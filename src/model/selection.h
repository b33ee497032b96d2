// Selection inside a group: the steps of AccruePayoffs and Reproduce, as
// functions of their inputs.
#pragma once

#include <cstdint>

#include "model/group.h"

// The public-good payoff's terms, in extended precision: the baseline, the
// share fA * B that every member receives, and the cost altruists pay.
struct PayoffTerms {
  Extended baseline;
  Extended share;
  Extended cost;
};
PayoffTerms PayoffTermsOf(const CGroup& group);

// Adds the public-good payoff to every member's payoff; returns whether a
// payoff overflowed.
bool AccrueMembers(CAgent* agents, int size, const PayoffTerms& terms);

// Reproduction, steps 1 and 2: each member's payoff divided by the group's
// payoff sum. Throws ArithmeticError when the sum or a weight overflows,
// and when the sum is 0.
void SelectionWeights(const CAgent* agents, int n, double* weights);

// An offspring's two traits, laid out as in its record.
struct OffspringTraits {
  std::int32_t traitA;
  std::int32_t traitP;
};

// Reproduction, steps 3 to 8: the traits of n offspring from the selection
// weights and the reproduction's 6n draws (n first parents, n second
// parents, then two per offspring trait, traitA of every offspring before
// traitP). Returns -1; or, when a parent search meets an overflowing
// running total, the index of the draw that made it.
int BreedOffspring(const CAgent* agents, const double* weights, int n, const std::int32_t* draws,
                   std::int32_t mutationLimit, OffspringTraits* offspring);
