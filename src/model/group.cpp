#include "model/group.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "model/vector_code.h"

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

namespace {
// Traits are 0 or 1, so summing traitA, traitP and (traitA | traitP) counts
// the members that lack A, P and PA. The two traits of a member are read as
// one 64-bit word whose halves add up without carrying into each other.
struct Lacking {
  std::uint64_t aAndP;  // members without A in the low half, without P in the high half
  std::uint64_t pa;     // members without PA
};

Lacking CountLacking(const CAgent* agents, int from, int to) {
  static_assert(offsetof(CAgent, traitP) == offsetof(CAgent, traitA) + 4);
  Lacking lacking{0, 0};
  for (int i = from; i < to; ++i) {
    std::uint64_t traits;
    std::memcpy(&traits, &agents[i].traitA, sizeof traits);
    lacking.aAndP += traits;
    lacking.pa += (traits | traits >> 32) & 0xffffffffu;
  }
  return lacking;
}

// The same, four members at a time. Four records are twelve words; the
// trait words of the four (words 0, 3, 6 and 9) lie in different lanes of
// the three vectors that hold them, so two blends gather them into one.
__attribute__((target("avx2"))) Lacking CountLackingAvx2(const CAgent* agents, int size) {
  static_assert(sizeof(CAgent) == 3 * sizeof(std::uint64_t));
  const auto* words = reinterpret_cast<const __m256i*>(agents);
  const __m256i lowHalf = _mm256_set1_epi64x(0xffffffff);
  __m256i aAndP = _mm256_setzero_si256(), pa = _mm256_setzero_si256();
  int i = 0;
  for (; i + 4 <= size; i += 4, words += 3) {
    const __m256i first = _mm256_loadu_si256(words), second = _mm256_loadu_si256(words + 1);
    const __m256i third = _mm256_loadu_si256(words + 2);
    const __m256i traits = _mm256_blend_epi32(_mm256_blend_epi32(first, second, 0x30), third, 0x0c);
    aAndP = _mm256_add_epi64(aAndP, traits);
    pa = _mm256_add_epi64(pa, _mm256_and_si256(_mm256_or_si256(traits, _mm256_srli_epi64(traits, 32)), lowHalf));
  }
  alignas(32) std::uint64_t a[4], b[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), aAndP);
  _mm256_store_si256(reinterpret_cast<__m256i*>(b), pa);
  Lacking lacking = CountLacking(agents, i, size);
  lacking.aAndP += a[0] + a[1] + a[2] + a[3];
  lacking.pa += b[0] + b[1] + b[2] + b[3];
  return lacking;
}
}  // namespace

void CGroup::Census() {
  if (size <= 0) {
    fA = fP = fPA = 0;
    return;
  }
  const Lacking lacking = VectorCodeEnabled() ? CountLackingAvx2(agents, size) : CountLacking(agents, 0, size);
  fA = CensusFraction(size - static_cast<int>(lacking.aAndP & 0xffffffffu), size);
  fP = CensusFraction(size - static_cast<int>(lacking.aAndP >> 32), size);
  fPA = CensusFraction(size - static_cast<int>(lacking.pa), size);
}

void CGroup::EndGeneration() {
  paired = false;
  engaged = false;
  // Payoff and death mark are the record's last two fields: clearing the
  // record from the payoff on (padding and all) clears both in one move.
  static_assert(offsetof(CAgent, killed) > offsetof(CAgent, payoff));
  constexpr std::size_t from = offsetof(CAgent, payoff);
  const int n = size;
  for (int i = 0; i < n; ++i) std::memset(reinterpret_cast<char*>(&agents[i]) + from, 0, sizeof(CAgent) - from);
}
