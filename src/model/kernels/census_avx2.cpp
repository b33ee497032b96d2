// The census of a group, four members at a time.
//
// Matches CountTraits (group.cpp), for traits of 0 or 1.
//
// A record is three 64-bit words: [traitA traitP] [payoff] [killed]. Four
// records are twelve words in three vectors; their trait words (w0, w3, w6
// and w9) lie in different lanes, so two blends gather them into one:
//
//            lane 0  lane 1  lane 2  lane 3
//   first:    w0      w1      w2      w3        w0: member 0, w3: member 1
//   second:   w4      w5      w6      w7        w6: member 2
//   third:    w8      w9      w10     w11       w9: member 3
//   traits:   w0      w9      w6      w3        (the order does not matter to a count)
//
// Summing traitA, traitP and (traitA | traitP) over the members counts
// those that lack A, P and PA; a trait word's halves add up without
// carrying into each other.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "model/kernels/kernels.h"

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

__attribute__((target("avx2"))) TraitCounts CountTraitsAvx2(const CAgent* agents, int size) {
  static_assert(sizeof(CAgent) == 3 * sizeof(std::uint64_t));
  static_assert(offsetof(CAgent, traitA) == 0 && offsetof(CAgent, traitP) == 4);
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
  Lacking lacking;
  CountLacking(agents, i, size, lacking);
  lacking.aAndP += a[0] + a[1] + a[2] + a[3];
  lacking.pa += b[0] + b[1] + b[2] + b[3];
  TraitCounts counts;
  counts.altruists = size - static_cast<int>(lacking.aAndP & 0xffffffffu);
  counts.parochial = size - static_cast<int>(lacking.aAndP >> 32);
  counts.parochialAltruists = size - static_cast<int>(lacking.pa);
  return counts;
}
