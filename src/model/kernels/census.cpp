// The census of a group, four members at a time.
//
// Matches CountTraits (group.cpp), for traits of 0 or 1.
//
// Four records are twelve 64-bit words in three vectors (records.h); their
// trait words lie in different lanes, so selecting lane by lane gathers
// them into one, members 0, 3, 2 and 1 (the order does not matter to a
// count).
//
// Summing traitA, traitP and (traitA | traitP) over the members counts
// those that lack A, P and PA; a trait word's halves add up without
// carrying into each other.
#include <cstddef>
#include <cstring>

#include "model/kernels/kernels.h"
#include "model/kernels/records.h"

namespace {
struct Lacking {
  std::uint64_t aAndP = 0;  // members without A in the low half, without P in the high half
  std::uint64_t pa = 0;     // members without PA
};

void CountLacking(const CAgent* agents, int from, int to, Lacking& lacking) {
  for (int i = from; i < to; ++i) {
    std::uint64_t traits;
    std::memcpy(&traits, &agents[i].traitA, sizeof traits);
    lacking.aAndP += traits;
    lacking.pa += (traits | traits >> 32) & 0xffffffffu;
  }
}
}  // namespace

PA_KERNEL TraitCounts CountTraitsPacked(const CAgent* agents, int size) {
  vec::U64 aAndP = vec::Zero<std::uint64_t>(), pa = vec::Zero<std::uint64_t>();
  int i = 0;
  for (; i + 4 <= size; i += 4) {
    const vec::U64 traits = vec::FourRecords::Load(agents + i).TraitWordsOfMembers0321();
    aAndP += traits;
    pa += (traits | traits >> 32) & 0xffffffffu;
  }
  Lacking lacking;
  CountLacking(agents, i, size, lacking);
  lacking.aAndP += vec::SumLanes(aAndP);
  lacking.pa += vec::SumLanes(pa);
  TraitCounts counts;
  counts.altruists = size - static_cast<int>(lacking.aAndP & 0xffffffffu);
  counts.parochial = size - static_cast<int>(lacking.aAndP >> 32);
  counts.parochialAltruists = size - static_cast<int>(lacking.pa);
  return counts;
}
