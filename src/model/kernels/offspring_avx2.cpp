// Reproduction's parent choice and offspring traits, sixteen offspring at a
// time, for groups of at most 64 members.
//
// Matches BreedOffspring (selection.cpp) wherever it serves: the running
// totals of the weights never decrease and stay within the range of the
// draws.
//
// Parent choice by counting. A draw of state t selects the first member j
// whose running total T_j reaches the draw's stored value r(t); r grows with
// t, so member j is passed exactly by the states from some s_j on, and the
// member a state selects is the number of members it passes. Let c_j be
// trunc(T_j * (2^31 - 1)), the product formed in double. Then s_j is c_j or
// c_j + 1, never anything else:
//   - for every state s, the total T = r(s) gives c = s (checked for all
//     2^31 - 2 states), and r(s) does not pass T, so s_j = c_j + 1 there;
//   - a total between r(s) and r(s + 1) is passed from s + 1 on, and
//     rounding is monotone, so its c lies between s and s + 1.
// So a state below c_j never passes member j, a state above c_j always
// does, and only the state c_j itself must be compared with the total: the
// band of member j is the single state c_j. The margins below and above the
// crossing are therefore 0, and both are the narrowest that are right:
// totals equal to a draw value have s_j = c_j + 1, and totals just above
// one can have s_j = c_j.
//
// Sixteen states to a vector, the high 15 bits of each state are compared
// with those of every crossing: where no crossing shares a state's high
// bits, they decide every comparison. Otherwise (about one pass in thirty)
// all 31 bits are compared, and a state that lies in a band is decided by
// the totals themselves.
//
// Offspring traits from bit masks of the parents' traits (bit j: member j):
//
//   draws:      test0 decide0 test1 decide1 ...   (two per offspring trait)
//   split:      tests   t0 t1 .. t7   deciders  d0 d1 .. d7
//   inherited:  bit (d < 2^30 ? first : second) of the parents' mask
//   mutated:    d >= 2^30 (the index draw over 2)
//   trait:      t < mutation limit ? mutated : inherited
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/kernels/kernels.h"
#include "model/kernels/records_avx2.h"
#include "model/kernels/stored_sum.h"

namespace {
// States below the crossing and above it whose decision needs the totals.
constexpr int BandBelowCrossing = 0;
constexpr int BandAboveCrossing = 0;
constexpr std::int32_t LastState = RandomModulus - 1;
// Offspring per pass: two rows of eight for the first parents, two for the
// second ones.
constexpr int Lanes = 8;
constexpr int OffspringPerPass = 2 * Lanes;
// Groups whose traits fit a 64-bit mask.
constexpr int MaxBitMaskMembers = 64;

inline double StoredDraw(std::int32_t state) { return static_cast<double>(DrawValue(state)); }

class ParentBands {
 public:
  // False when the kernel does not serve these weights.
  __attribute__((target("avx2"))) bool Build(const double* weights, int n) {
    n_ = n;
    // The smallest and largest weight, four lanes at a time.
    __m256d smallestLanes = _mm256_set1_pd(weights[0]), largestLanes = smallestLanes;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m256d four = _mm256_loadu_pd(weights + k);
      smallestLanes = _mm256_min_pd(smallestLanes, four);
      largestLanes = _mm256_max_pd(largestLanes, four);
    }
    alignas(32) double lowest[4], highest[4];
    _mm256_store_pd(lowest, smallestLanes);
    _mm256_store_pd(highest, largestLanes);
    double smallest = std::min(std::min(lowest[0], lowest[1]), std::min(lowest[2], lowest[3]));
    double largest = std::max(std::max(highest[0], highest[1]), std::max(highest[2], highest[3]));
    for (; k < n; ++k) {
      smallest = std::min(smallest, weights[k]);
      largest = std::max(largest, weights[k]);
    }
    double total = 0;
    if (smallest > 0 && PlainSumsAreExact(smallest, largest, n)) {
      for (int j = 0; j < n; ++j) totals_[j] = total += weights[j];
    } else {
      for (int j = 0; j < n; ++j) {
        const double next = StoredSum(total, weights[j]);
        if (!(next >= total) || std::isinf(next)) return false;
        totals_[j] = total = next;
      }
    }
    BuildBands();
    return true;
  }

  // The member that a state selects, from the totals themselves.
  int Select(std::int32_t state) const {
    const double r = StoredDraw(state);
    int j = 0;
    while (j < n_ && totals_[j] < r) ++j;
    return std::min(j, n_ - 1);
  }

  // For four rows of eight states: the number of members whose band lies
  // wholly below each state, and whether every state lies below the band
  // of its count. Such a state selects the member of that index, or the
  // last member if it is n. Lanes marked in `ignored` count as clear.
  static constexpr int Rows = 4;
  __attribute__((target("avx2"))) bool CountBelow(const __m256i (&states)[Rows], const __m256i (&ignored)[Rows],
                                                  __m256i (&counts)[Rows]) const;

 private:
  __attribute__((target("avx2"))) void BuildBands() {
    // The crossings, clamped to the last state: totals of one sign add up
    // to 1 within rounding, so only the last can reach it.
    const __m256d scale = _mm256_set1_pd(static_cast<double>(RandomModulus));
    const __m256d last = _mm256_set1_pd(static_cast<double>(LastState));
    const __m128i below = _mm_set1_epi32(BandBelowCrossing), above = _mm_set1_epi32(BandAboveCrossing);
    const __m128i zero = _mm_setzero_si128(), lastLimit = _mm_set1_epi32(LastState - BandAboveCrossing);
    int j = 0;
    for (; j + 4 <= n_; j += 4) {
      const __m256d scaled = _mm256_min_pd(_mm256_mul_pd(_mm256_loadu_pd(totals_ + j), scale), last);
      const __m128i crossing = _mm256_cvttpd_epi32(scaled);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lower_ + j), _mm_max_epi32(_mm_sub_epi32(crossing, below), zero));
      const __m128i upper = _mm_add_epi32(_mm_min_epi32(crossing, lastLimit), above);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(upper_ + j), upper);
      const __m128i high = _mm_srli_epi32(upper, 16);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(upperHigh_ + j), _mm_packus_epi32(high, high));
    }
    for (; j < n_; ++j) {
      const auto crossing = static_cast<std::int32_t>(std::min(totals_[j] * RandomModulus, double{LastState}));
      lower_[j] = std::max(crossing - BandBelowCrossing, 0);
      upper_[j] = std::min(crossing, LastState - BandAboveCrossing) + BandAboveCrossing;
      upperHigh_[j] = static_cast<std::int16_t>(upper_[j] >> 16);
    }
    // Past the last band every state selects the last member; the high bits
    // past it lie at or above every state's.
    lower_[n_] = upper_[n_] = std::numeric_limits<std::int32_t>::max();
    for (int k = n_; k < n_ + 4; ++k) upperHigh_[k] = std::numeric_limits<std::int16_t>::max();
  }

  double totals_[MaxMembers];
  std::int32_t lower_[MaxMembers + 1];
  std::int32_t upper_[MaxMembers + 1];
  std::int16_t upperHigh_[MaxMembers + 4];
  int n_ = 0;
};

bool ParentBands::CountBelow(const __m256i (&states)[Rows], const __m256i (&ignored)[Rows],
                             __m256i (&counts)[Rows]) const {
  // Every lane clear: below the band of its count, or ignored.
  auto allClear = [&]() __attribute__((target("avx2"))) {
    __m256i clear = _mm256_set1_epi32(-1);
    for (int row = 0; row < Rows; ++row) {
      const __m256i lower = _mm256_i32gather_epi32(lower_, counts[row], 4);
      clear = _mm256_and_si256(clear, _mm256_or_si256(_mm256_cmpgt_epi32(lower, states[row]), ignored[row]));
    }
    return _mm256_movemask_epi8(clear) == -1;
  };

  // First the high 15 bits of the states against those of the crossings,
  // sixteen states to a vector. Where a state's high bits differ from every
  // crossing's, comparing the high bits decides each comparison of the whole
  // states: the count is exact, and the state is no crossing, so it lies in
  // no band. A state whose high bits some crossing shares (about one in a
  // thousand) sends the whole pass to the comparison of all 31 bits.
  const __m256i high01 = _mm256_packus_epi32(_mm256_srli_epi32(states[0], 16), _mm256_srli_epi32(states[1], 16));
  const __m256i high23 = _mm256_packus_epi32(_mm256_srli_epi32(states[2], 16), _mm256_srli_epi32(states[3], 16));
  __m256i count01 = _mm256_setzero_si256(), count23 = _mm256_setzero_si256();
  __m256i shared = _mm256_setzero_si256();
  for (int j = 0; j < n_; j += 4) {
#pragma GCC unroll 4
    for (int i = j; i < j + 4; ++i) {
      const __m256i upper = _mm256_set1_epi16(upperHigh_[i]);
      count01 = _mm256_sub_epi16(count01, _mm256_cmpgt_epi16(high01, upper));
      count23 = _mm256_sub_epi16(count23, _mm256_cmpgt_epi16(high23, upper));
      shared = _mm256_or_si256(shared, _mm256_or_si256(_mm256_cmpeq_epi16(high01, upper), _mm256_cmpeq_epi16(high23, upper)));
    }
  }
  // The packing interleaved the rows by 128-bit lane; unpacking restores them.
  const __m256i zero = _mm256_setzero_si256();
  counts[0] = _mm256_unpacklo_epi16(count01, zero);
  counts[1] = _mm256_unpackhi_epi16(count01, zero);
  counts[2] = _mm256_unpacklo_epi16(count23, zero);
  counts[3] = _mm256_unpackhi_epi16(count23, zero);
  if (_mm256_testz_si256(shared, shared)) [[likely]] return true;

  for (__m256i& count : counts) count = _mm256_setzero_si256();
  for (int j = 0; j < n_; ++j) {
    const __m256i upper = _mm256_set1_epi32(upper_[j]);
    for (int row = 0; row < Rows; ++row)
      counts[row] = _mm256_sub_epi32(counts[row], _mm256_cmpgt_epi32(states[row], upper));
  }
  return allClear();
}

// The trait of eight members j, 0 <= j < 64, from the bits of a trait in
// member order: bits 0 to 31 in `low`, 32 to 63 in `high`. A shift by 32 or
// more gives 0, so only one of the two halves contributes.
__attribute__((target("avx2"))) inline __m256i TraitBits(__m256i low, __m256i high, __m256i j) {
  const __m256i fromLow = _mm256_srlv_epi32(low, j);
  const __m256i fromHigh = _mm256_srlv_epi32(high, _mm256_sub_epi32(j, _mm256_set1_epi32(32)));
  return _mm256_and_si256(_mm256_or_si256(fromLow, fromHigh), _mm256_set1_epi32(1));
}

// One trait of eight offspring from their sixteen draws and the parents'
// trait bits.
__attribute__((target("avx2"))) inline __m256i OffspringTrait(const std::int32_t* draws, __m256i first,
                                                              __m256i second, __m256i low, __m256i high,
                                                              __m256i mutationLimit) {
  // Test and decider alternate; split them into two rows of eight.
  const __m256 lowDraws = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws)));
  const __m256 highDraws = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 8)));
  const __m256i tests =
      _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lowDraws, highDraws, 0x88)), 0xD8);
  const __m256i deciders =
      _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lowDraws, highDraws, 0xDD)), 0xD8);
  const __m256i mutates = _mm256_cmpgt_epi32(mutationLimit, tests);
  const __m256i toFirst = _mm256_cmpgt_epi32(_mm256_set1_epi32(CoinThreshold), deciders);
  const __m256i inherited = TraitBits(low, high, _mm256_blendv_epi8(second, first, toFirst));
  const __m256i mutated = _mm256_andnot_si256(toFirst, _mm256_set1_epi32(1));
  return _mm256_blendv_epi8(inherited, mutated, mutates);
}

__attribute__((target("avx2"))) inline __m256i LoadEight(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bit masks of the members' traits: bit j for member j.
struct TraitMasks {
  std::uint64_t a = 0, p = 0;
};
__attribute__((target("avx2"))) TraitMasks ReadTraitMasks(const CAgent* agents, int n) {
  TraitMasks masks;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256i traits = FourRecords::Load(agents + k).TraitWords();
    // Each trait moved to the sign bit.
    masks.a |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(traits, 63)))) << k;
    masks.p |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(traits, 31)))) << k;
  }
  for (; k < n; ++k) {
    masks.a |= static_cast<std::uint64_t>(agents[k].traitA & 1) << k;
    masks.p |= static_cast<std::uint64_t>(agents[k].traitP & 1) << k;
  }
  return masks;
}
}  // namespace

__attribute__((target("avx2"))) bool BreedOffspringAvx2(const CAgent* agents, const double* weights, int n,
                                                        const std::int32_t* draws, std::int32_t mutationLimit,
                                                        OffspringTraits* offspring) {
  static_assert(sizeof(OffspringTraits) == sizeof(std::uint64_t));
  if (n > MaxBitMaskMembers) return false;
  ParentBands bands;
  if (!bands.Build(weights, n)) return false;
  const TraitMasks masks = ReadTraitMasks(agents, n);

  const __m256i lowA = _mm256_set1_epi32(static_cast<int>(masks.a));
  const __m256i highA = _mm256_set1_epi32(static_cast<int>(masks.a >> 32));
  const __m256i lowP = _mm256_set1_epi32(static_cast<int>(masks.p));
  const __m256i highP = _mm256_set1_epi32(static_cast<int>(masks.p >> 32));
  const __m256i limit = _mm256_set1_epi32(mutationLimit);
  const __m256i last = _mm256_set1_epi32(n - 1);
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // The last pass may run past the group: its extra lanes read draws beyond
  // the group's own (the random source has room for them) and are never
  // stored as members.
  for (int k = 0; k < n; k += OffspringPerPass) {
    // Rows: first and second parents of offspring k to k + 7, then of k + 8 to k + 15.
    const __m256i states[4] = {LoadEight(draws + k), LoadEight(draws + n + k), LoadEight(draws + k + Lanes),
                               LoadEight(draws + n + k + Lanes)};
    const __m256i beyondLow = _mm256_cmpgt_epi32(_mm256_add_epi32(laneIndex, _mm256_set1_epi32(k)), last);
    const __m256i beyondHigh = _mm256_cmpgt_epi32(_mm256_add_epi32(laneIndex, _mm256_set1_epi32(k + Lanes)), last);
    const __m256i ignored[4] = {beyondLow, beyondLow, beyondHigh, beyondHigh};
    __m256i parents[4];
    if (bands.CountBelow(states, ignored, parents)) [[likely]] {
      for (__m256i& p : parents) p = _mm256_min_epi32(p, last);
    } else {
      alignas(32) int chosen[4][Lanes] = {};
      for (int i = 0; i < OffspringPerPass && k + i < n; ++i) {
        chosen[2 * (i / Lanes)][i % Lanes] = bands.Select(draws[k + i]);
        chosen[2 * (i / Lanes) + 1][i % Lanes] = bands.Select(draws[n + k + i]);
      }
      for (int row = 0; row < 4; ++row) parents[row] = _mm256_load_si256(reinterpret_cast<const __m256i*>(chosen[row]));
    }
    for (int half = 0; half < 2 && k + Lanes * half < n; ++half) {
      const int first = k + Lanes * half;
      const __m256i firstParents = parents[2 * half], secondParents = parents[2 * half + 1];
      const __m256i a = OffspringTrait(draws + 2 * n + 2 * first, firstParents, secondParents, lowA, highA, limit);
      const __m256i p = OffspringTrait(draws + 4 * n + 2 * first, firstParents, secondParents, lowP, highP, limit);
      // Trait words, traitA in the low half and traitP in the high half, in
      // member order: unpacking pairs them within each 128-bit lane.
      const __m256i lowWords = _mm256_unpacklo_epi32(a, p), highWords = _mm256_unpackhi_epi32(a, p);
      auto* out = reinterpret_cast<__m256i*>(offspring + first);
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(lowWords, highWords, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(lowWords, highWords, 0x31));
    }
  }
  return true;
}
