#include "model/group.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

void CGroup::Configure(double benefitIn, double costIn, double mutationRateIn, double baselineIn,
                       double deltaFIn, double deltaCIn, double exchangeBenefitIn) {
  benefit = benefitIn;
  cost = costIn;
  mutationRate = mutationRateIn;
  baseline = baselineIn;
  deltaF = deltaFIn;
  deltaC = deltaCIn;
  exchangeBenefit = exchangeBenefitIn;
}

CAgent CGroup::RemoveMemberAt(int position) {
  const CAgent removed = agents[position];
  std::copy(agents + position + 1, agents + size, agents + position);
  --size;
  return removed;
}

void CGroup::RemoveKilled() {
  // Compacting in place writes only the slots below the new size, exactly
  // as copying the survivors out and back would.
  int kept = 0;
  for (int i = 0; i < size; ++i)
    if (!agents[i].killed) agents[kept++] = agents[i];
  size = kept;
}

void CGroup::Census() {
  if (size <= 0) {
    fA = fP = fPA = 0;
    return;
  }
  // Traits are 0 or 1, so summing traitA, traitP and (traitA | traitP) counts
  // the members that lack A, P and PA. The two traits are read as one 64-bit
  // word whose halves add up without carrying into each other.
  static_assert(offsetof(CAgent, traitP) == offsetof(CAgent, traitA) + 4);
  std::uint64_t withoutAP = 0;
  std::uint32_t withoutPA = 0;
  for (int i = 0; i < size; ++i) {
    std::uint64_t traits;
    std::memcpy(&traits, &agents[i].traitA, sizeof traits);
    withoutAP += traits;
    withoutPA += static_cast<std::uint32_t>(traits | traits >> 32);
  }
  const int withoutA = static_cast<int>(withoutAP & 0xffffffffu);
  const int withoutP = static_cast<int>(withoutAP >> 32);
  fA = CensusFraction(size - withoutA, size);
  fP = CensusFraction(size - withoutP, size);
  fPA = CensusFraction(size - static_cast<int>(withoutPA), size);
}

void CGroup::EndGeneration() {
  paired = false;
  engaged = false;
  for (int i = 0; i < size; ++i) {
    agents[i].payoff = 0;
    agents[i].killed = false;
  }
}
