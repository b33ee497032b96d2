// Selection inside a group: members earn their share of the public good,
// then the group is replaced by offspring of parents drawn in proportion to
// payoff, with mutation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "model/group.h"
#include "model/random.h"
#include "model/vector_code.h"
#include "model/stored_sum.h"

namespace {
// Four members' records are twelve words, read as three vectors. The
// payoffs (words 1, 4, 7, 10) and the trait words (0, 3, 6, 9) each lie in
// different lanes of them, so two blends and a permutation put each set in
// member order, and the inverse puts new payoffs back in their places.
struct FourRecords {
  __m256d first, second, third;

  __attribute__((target("avx2"))) static FourRecords Load(const CAgent* agents) {
    static_assert(sizeof(CAgent) == 3 * sizeof(double) && offsetof(CAgent, payoff) == sizeof(double));
    const auto* words = reinterpret_cast<const double*>(agents);
    return {_mm256_loadu_pd(words), _mm256_loadu_pd(words + 4), _mm256_loadu_pd(words + 8)};
  }
  __attribute__((target("avx2"))) __m256d Payoffs() const {
    return _mm256_permute4x64_pd(_mm256_blend_pd(_mm256_blend_pd(first, second, 0x9), third, 0x4), 0xB1);
  }
  // traitA in bit 0 of each word, traitP in bit 32.
  __attribute__((target("avx2"))) __m256i TraitWords() const {
    return _mm256_castpd_si256(
        _mm256_permute4x64_pd(_mm256_blend_pd(_mm256_blend_pd(first, second, 0x4), third, 0x2), 0x6C));
  }
  // Writes the four records back with these payoffs.
  __attribute__((target("avx2"))) void StoreWithPayoffs(CAgent* agents, __m256d payoffs) const {
    auto* words = reinterpret_cast<double*>(agents);
    const __m256d placed = _mm256_permute4x64_pd(payoffs, 0xB1);  // members 1, 0, 3, 2
    _mm256_storeu_pd(words, _mm256_blend_pd(first, placed, 0x2));
    _mm256_storeu_pd(words + 4, _mm256_blend_pd(second, placed, 0x9));
    _mm256_storeu_pd(words + 8, _mm256_blend_pd(third, placed, 0x4));
  }
};

// The payoff a member has after the public good: its payoff plus the
// baseline, plus the share fA * B that every member receives, less the
// cost for altruists, added in this order in extended precision and
// stored.
//
// A group's payoffs take very few values before this stage (0, and the
// one exchange gain of its tolerant members), so the result for each value
// and traitA is computed once and reused: the same doubles, fewer
// extended-precision sums. A payoff is new when it is not ±0 and its bits
// differ from the last new one's; the results for 0 and for that one are
// looked up by [payoff is not 0][traitA], without a branch on the payoff.
class Accrual {
  // Declared first: the results are computed from them.
  long double baseline_, share_, costOf_[2];

  double Of(double payoff, int traitA) const {
    long double payoffNow = static_cast<long double>(payoff) + baseline_;
    payoffNow += share_;
    payoffNow -= costOf_[traitA];
    return static_cast<double>(payoffNow);
  }

 public:
  explicit Accrual(const CGroup& group)
      : baseline_(group.baseline),
        share_(static_cast<long double>(group.fA) * group.benefit),
        costOf_{group.cost, 0},  // by traitA: altruists pay, others subtract nothing
        result{{Of(0, 0), Of(0, 1)}, {Of(0, 0), Of(0, 1)}} {}

  // One member; returns whether its payoff overflowed.
  bool Accrue(CAgent& member) {
    std::uint64_t bits;
    std::memcpy(&bits, &member.payoff, sizeof bits);
    const bool nonzero = (bits << 1) != 0;
    if (nonzero & (bits != seen)) [[unlikely]] {
      seen = bits;
      result[1][0] = Of(member.payoff, 0);
      result[1][1] = Of(member.payoff, 1);
    }
    const double* row = nonzero ? result[1] : result[0];
    member.payoff = row[member.traitA];
    return std::isinf(member.payoff);
  }

  double result[2][2];     // by [payoff is not 0][traitA]
  std::uint64_t seen = 0;  // bits of the last new payoff
};

bool AccrueMembers(CAgent* agents, int size, Accrual& accrual) {
  bool overflow = false;
  for (int i = 0; i < size; ++i) overflow |= accrual.Accrue(agents[i]);
  return overflow;
}

// The same, four members at a time while no new payoff comes up; the
// records are written back whole.
__attribute__((target("avx2"))) bool AccrueMembersAvx2(CAgent* agents, int size, Accrual& accrual) {
  bool overflow = false;
  __m256d infinite = _mm256_setzero_pd();
  int i = 0;
  for (; i + 4 <= size; i += 4) {
    const FourRecords records = FourRecords::Load(agents + i);
    const __m256i payoffs = _mm256_castpd_si256(records.Payoffs());
    const __m256i zero = _mm256_cmpeq_epi64(_mm256_slli_epi64(payoffs, 1), _mm256_setzero_si256());
    const __m256i seen = _mm256_cmpeq_epi64(payoffs, _mm256_set1_epi64x(static_cast<long long>(accrual.seen)));
    if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(zero, seen))) != 0xf) [[unlikely]] {
      for (int k = i; k < i + 4; ++k) overflow |= accrual.Accrue(agents[k]);
      continue;
    }
    // traitA moved to the sign bit selects.
    const __m256d otherwise = _mm256_castsi256_pd(_mm256_slli_epi64(records.TraitWords(), 63));
    const __m256d fromZero =
        _mm256_blendv_pd(_mm256_set1_pd(accrual.result[0][0]), _mm256_set1_pd(accrual.result[0][1]), otherwise);
    const __m256d fromSeen =
        _mm256_blendv_pd(_mm256_set1_pd(accrual.result[1][0]), _mm256_set1_pd(accrual.result[1][1]), otherwise);
    const __m256d accrued = _mm256_blendv_pd(fromSeen, fromZero, _mm256_castsi256_pd(zero));
    infinite = _mm256_or_pd(infinite, _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), accrued),
                                                    _mm256_set1_pd(INFINITY), _CMP_EQ_OQ));
    records.StoreWithPayoffs(agents + i, accrued);
  }
  for (; i < size; ++i) overflow |= accrual.Accrue(agents[i]);
  return overflow || _mm256_movemask_pd(infinite) != 0;
}
}  // namespace

void CGroup::AccruePayoffs() {
  Accrual accrual(*this);
  const bool overflow =
      VectorCodeEnabled() ? AccrueMembersAvx2(agents, size, accrual) : AccrueMembers(agents, size, accrual);
  if (overflow) [[unlikely]] throw ArithmeticError(ArithmeticFault::Overflow);
}

namespace {
// A draw's value as the parent search stores it: rounded to double.
inline double StoredDraw(std::int32_t state) { return static_cast<double>(DrawValue(state)); }

// The choice of a parent. A draw r selects the first member at which the
// running total of the weights, accumulated from member 0 in slot order and
// stored as a double after every addition, reaches r; if the total never
// does (weights of both signs), the last member.
//
// The running totals are the same for every draw, so they are accumulated
// once. When they never decrease (weights of one sign, the usual case), the
// member a draw selects grows with the draw's state, and passes member j
// where the state crosses total j. The draw of state t has the value
// t / (2^31 - 1) within a relative 2^-63, rounded to double, so that
// crossing lies within a few states of total j * (2^31 - 1): below `lower`
// a state selects at most member j, above `upper` a later one. The search
// counts the members whose band lies wholly below the state; only a state
// inside a band (a few in 2^31) is compared with the totals themselves.
// Either way the selected member is exactly the one the scan from member 0
// would select.
class ParentSearch {
 public:
  // `plainSums`: the weights are positive and their running totals exact
  // in double additions (PlainSumsAreExact).
  ParentSearch(const double* weights, int n, bool plainSums) : n_(n) {
    double total = 0;
    reachable_ = n;
    if (plainSums) {
      for (int j = 0; j < n; ++j) totals_[j] = total += weights[j];
      totals_[n] = INFINITY;
      banded_ = true;
      BuildBands();
      return;
    }
    bool monotone = true;
    for (int j = 0; j < n; ++j) {
      const double next = StoredSum(total, weights[j]);
      if (std::isinf(next)) {
        // A search that gets this far overflows; one that stops before never sees it.
        reachable_ = j;
        break;
      }
      monotone &= next >= total;
      total = next;
      totals_[j] = total;
    }
    totals_[reachable_] = INFINITY;  // stops every scan
    banded_ = monotone && reachable_ == n;
    if (banded_) BuildBands();
  }

  // The member that a draw selects, or -1 when the running total overflows
  // before it reaches the draw.
  int Select(std::int32_t state) const {
    if (banded_) [[likely]] {
      int j = 0;
      while (upper_[j] < state) ++j;
      if (state < lower_[j]) [[likely]] return std::min(j, n_ - 1);
    }
    return Scan(StoredDraw(state));
  }

  // Whether the bands serve: the totals never decrease and all are finite.
  bool banded() const { return banded_; }
  // With bands, for four vectors of eight states (the first and second
  // parents of sixteen offspring): the number of members whose band lies
  // wholly below each state, and whether every state lies below the band of
  // its count. Such a state selects the member of that index, or the last
  // member if it is n. Lanes marked in `ignored` count as clear.
  static constexpr int Rows = 4;
  __attribute__((target("avx2"))) bool CountBelow(const __m256i (&states)[Rows], const __m256i (&ignored)[Rows],
                                                  __m256i (&counts)[Rows]) const;
 private:
  int Scan(double r) const {
    int j = 0;
    while (totals_[j] < r) ++j;
    if (j < reachable_) return j;
    return reachable_ < n_ ? -1 : n_ - 1;
  }

  void BuildBands() {
    constexpr long long lastState = RandomModulus - 1;
    // Totals of weights of one sign add up to 1 within rounding; the vector
    // version relies on their crossings fitting 32 bits.
    const int vectorEnd = VectorCodeEnabled() && totals_[n_ - 1] <= 1.5 ? BuildBandsAvx2() : 0;
    for (int j = vectorEnd; j < n_; ++j) {
      // Totals are not negative here.
      const long long crossing = static_cast<long long>(totals_[j] * static_cast<double>(RandomModulus));
      lower_[j] = static_cast<std::int32_t>(std::max(crossing - 2, 0LL));
      upper_[j] = static_cast<std::int32_t>(std::min(crossing + 3, lastState));
    }
    // Past the last band every state selects the last member.
    lower_[n_] = upper_[n_] = std::numeric_limits<std::int32_t>::max();
    // The high bits of the uppers, for the vector search, which reads them
    // four at a time: those past the last band lie at or above every state's.
    for (int j = vectorEnd; j < n_; ++j) upperHigh_[j] = static_cast<std::int16_t>(upper_[j] >> 16);
    for (int j = n_; j < n_ + 4; ++j) upperHigh_[j] = std::numeric_limits<std::int16_t>::max();
  }

  // The same, four members at a time while four remain; returns how many it did.
  __attribute__((target("avx2"))) int BuildBandsAvx2() {
    const __m256d scale = _mm256_set1_pd(static_cast<double>(RandomModulus));
    const __m128i below = _mm_set1_epi32(2), above = _mm_set1_epi32(3);
    // min(c + 3, last) as min(c, last - 3) + 3, which cannot wrap.
    const __m128i zero = _mm_setzero_si128(), lastBelow = _mm_set1_epi32(RandomModulus - 1 - 3);
    int j = 0;
    for (; j + 4 <= n_; j += 4) {
      const __m128i crossing = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(totals_ + j), scale));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lower_ + j), _mm_max_epi32(_mm_sub_epi32(crossing, below), zero));
      const __m128i upper = _mm_add_epi32(_mm_min_epi32(crossing, lastBelow), above);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(upper_ + j), upper);
      const __m128i high = _mm_srli_epi32(upper, 16);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(upperHigh_ + j), _mm_packus_epi32(high, high));
    }
    return j;
  }

  double totals_[MaxMembers + 1];
  std::int32_t lower_[MaxMembers + 1];
  std::int32_t upper_[MaxMembers + 1];
  std::int16_t upperHigh_[MaxMembers + 4];
  int n_;
  int reachable_;  // totals_[0 .. reachable_) are finite
  bool banded_;    // the totals never decrease and all are finite
};

bool ParentSearch::CountBelow(const __m256i (&states)[Rows], const __m256i (&ignored)[Rows],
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

  // First the high 15 bits of the states against those of the uppers,
  // sixteen states to a vector. A band whose high bits lie below a state's
  // lies below the state, so this counts at most the bands below it; and
  // if the state then lies below the band of that count, the count is
  // exact. Equal high bits, about one state in a thousand, are left to the
  // full comparison.
  const __m256i high01 = _mm256_packus_epi32(_mm256_srli_epi32(states[0], 16), _mm256_srli_epi32(states[1], 16));
  const __m256i high23 = _mm256_packus_epi32(_mm256_srli_epi32(states[2], 16), _mm256_srli_epi32(states[3], 16));
  __m256i count01 = _mm256_setzero_si256(), count23 = _mm256_setzero_si256();
  for (int j = 0; j < n_; j += 4) {
#pragma GCC unroll 4
    for (int i = j; i < j + 4; ++i) {
      const __m256i upper = _mm256_set1_epi16(upperHigh_[i]);
      count01 = _mm256_sub_epi16(count01, _mm256_cmpgt_epi16(high01, upper));
      count23 = _mm256_sub_epi16(count23, _mm256_cmpgt_epi16(high23, upper));
    }
  }
  // The packing interleaved the rows by 128-bit lane; unpacking restores them.
  const __m256i zero = _mm256_setzero_si256();
  counts[0] = _mm256_unpacklo_epi16(count01, zero);
  counts[1] = _mm256_unpackhi_epi16(count01, zero);
  counts[2] = _mm256_unpacklo_epi16(count23, zero);
  counts[3] = _mm256_unpackhi_epi16(count23, zero);
  if (allClear()) [[likely]] return true;

  for (__m256i& count : counts) count = _mm256_setzero_si256();
  for (int j = 0; j < n_; ++j) {
    const __m256i upper = _mm256_set1_epi32(upper_[j]);
    for (int row = 0; row < Rows; ++row)
      counts[row] = _mm256_sub_epi32(counts[row], _mm256_cmpgt_epi32(states[row], upper));
  }
  return allClear();
}

// The chance test of mutation, prepared once per mutation rate.
const ChanceThreshold& MutationTest(double mutationRate) {
  static double preparedRate = 0;
  static ChanceThreshold prepared = ChanceThreshold::Below(0);
  if (!(mutationRate == preparedRate)) {
    prepared = ChanceThreshold::Below(mutationRate);
    preparedRate = mutationRate;
  }
  return prepared;
}

// The traits of n offspring from their two draws each: the mutation test,
// then the second draw decides. Without mutation it is the coin (below 0.5:
// the first parent's value); with mutation it is the index draw over 2,
// which gives 1 exactly when the coin does not fall on the first parent.
// `traits` points at one trait of member 0; members lie CAgent-sized apart.
void OffspringTraits(const std::int32_t* draws, const int* first, const int* second, const std::int32_t* traits,
                     int n, std::int32_t mutationLimit, int* out) {
  constexpr int stride = sizeof(CAgent) / sizeof(std::int32_t);
  for (int k = 0; k < n; ++k) {
    const bool mutates = draws[2 * k] < mutationLimit;
    const bool toFirst = draws[2 * k + 1] < CoinThreshold;
    const int inherited = toFirst ? traits[stride * first[k]] : traits[stride * second[k]];
    out[k] = mutates ? !toFirst : inherited;
  }
}

// The trait of eight members j, 0 <= j < 64, from the bits of a trait in
// member order: bits 0 to 31 in `low`, 32 to 63 in `high`. A shift by 32 or
// more gives 0, so only one of the two halves contributes.
__attribute__((target("avx2"))) inline __m256i TraitBits(__m256i low, __m256i high, __m256i j) {
  const __m256i fromLow = _mm256_srlv_epi32(low, j);
  const __m256i fromHigh = _mm256_srlv_epi32(high, _mm256_sub_epi32(j, _mm256_set1_epi32(32)));
  return _mm256_and_si256(_mm256_or_si256(fromLow, fromHigh), _mm256_set1_epi32(1));
}

// One trait of eight offspring, as OffspringTraits gives it, from their
// sixteen draws and the parents' trait bits.
__attribute__((target("avx2"))) inline __m256i OffspringTraitAvx2(const std::int32_t* draws, __m256i first,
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

// What reproduction reads from the members: their payoffs in order, the
// smallest and largest, and (for at most 64 members) bit masks of the
// traits.
struct Parents {
  double payoffs[MaxMembers];
  double smallest, largest;
  std::uint64_t bitsA, bitsP;
};

// Bits for members k, k + 1, ...; only the first 64 members have bits.
inline std::uint64_t BitsAt(int bits, int k) { return k < 64 ? static_cast<std::uint64_t>(bits) << k : 0; }

void ReadParents(const CAgent* agents, int n, Parents& parents) {
  parents.smallest = parents.largest = agents[0].payoff;
  for (int k = 0; k < n; ++k) {
    parents.payoffs[k] = agents[k].payoff;
    parents.smallest = std::min(parents.smallest, agents[k].payoff);
    parents.largest = std::max(parents.largest, agents[k].payoff);
  }
  parents.bitsA = parents.bitsP = 0;
}

// The same, four members at a time.
__attribute__((target("avx2"))) void ReadParentsAvx2(const CAgent* agents, int n, Parents& parents) {
  __m256d smallest = _mm256_set1_pd(agents[0].payoff), largest = smallest;
  std::uint64_t bitsA = 0, bitsP = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const FourRecords records = FourRecords::Load(agents + k);
    const __m256d payoffs = records.Payoffs();
    const __m256i traits = records.TraitWords();
    _mm256_storeu_pd(parents.payoffs + k, payoffs);
    smallest = _mm256_min_pd(smallest, payoffs);
    largest = _mm256_max_pd(largest, payoffs);
    // Each trait moved to the sign bit.
    bitsA |= BitsAt(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(traits, 63))), k);
    bitsP |= BitsAt(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(traits, 31))), k);
  }
  const __m128d low = _mm_min_pd(_mm256_castpd256_pd128(smallest), _mm256_extractf128_pd(smallest, 1));
  const __m128d high = _mm_max_pd(_mm256_castpd256_pd128(largest), _mm256_extractf128_pd(largest, 1));
  parents.smallest = std::min(_mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)));
  parents.largest = std::max(_mm_cvtsd_f64(high), _mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
  for (; k < n; ++k) {
    parents.payoffs[k] = agents[k].payoff;
    parents.smallest = std::min(parents.smallest, agents[k].payoff);
    parents.largest = std::max(parents.largest, agents[k].payoff);
    bitsA |= BitsAt(agents[k].traitA & 1, k);
    bitsP |= BitsAt(agents[k].traitP & 1, k);
  }
  parents.bitsA = bitsA;
  parents.bitsP = bitsP;
}

__attribute__((target("avx2"))) inline __m256i LoadEight(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Offspring sixteen at a time, for a group of at most 64 members whose
// parent search has bands: parents by counting bands, traits from bit masks
// of the members' traits (bit k for member k). Each offspring's traits are
// one word, as they lie in its record. The last sixteen may run past the
// group: their extra lanes read draws beyond the group's own (the block of
// upcoming states has room for them) and are never stored as members.
__attribute__((target("avx2"))) void OffspringAvx2(const ParentSearch& search, std::uint64_t bitsA, std::uint64_t bitsP,
                                                   int n, const std::int32_t* draws, std::int32_t mutationLimit,
                                                   std::uint64_t* offspring) {
  const __m256i lowA = _mm256_set1_epi32(static_cast<int>(bitsA));
  const __m256i highA = _mm256_set1_epi32(static_cast<int>(bitsA >> 32));
  const __m256i lowP = _mm256_set1_epi32(static_cast<int>(bitsP));
  const __m256i highP = _mm256_set1_epi32(static_cast<int>(bitsP >> 32));
  const __m256i limit = _mm256_set1_epi32(mutationLimit);
  const __m256i last = _mm256_set1_epi32(n - 1);
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int k = 0; k < n; k += 16) {
    // Rows: first and second parents of offspring k to k + 7, then of k + 8 to k + 15.
    const __m256i states[4] = {LoadEight(draws + k), LoadEight(draws + n + k), LoadEight(draws + k + 8),
                               LoadEight(draws + n + k + 8)};
    const __m256i beyondLow = _mm256_cmpgt_epi32(_mm256_add_epi32(laneIndex, _mm256_set1_epi32(k)), last);
    const __m256i beyondHigh = _mm256_cmpgt_epi32(_mm256_add_epi32(laneIndex, _mm256_set1_epi32(k + 8)), last);
    const __m256i ignored[4] = {beyondLow, beyondLow, beyondHigh, beyondHigh};
    __m256i parents[4];
    if (search.CountBelow(states, ignored, parents)) [[likely]] {
      for (__m256i& p : parents) p = _mm256_min_epi32(p, last);
    } else {
      alignas(32) int chosen[4][8] = {};
      for (int i = 0; i < 16 && k + i < n; ++i) {
        chosen[2 * (i / 8)][i % 8] = search.Select(draws[k + i]);
        chosen[2 * (i / 8) + 1][i % 8] = search.Select(draws[n + k + i]);
      }
      for (int row = 0; row < 4; ++row) parents[row] = _mm256_load_si256(reinterpret_cast<const __m256i*>(chosen[row]));
    }
    for (int half = 0; half < 2 && k + 8 * half < n; ++half) {
      const int first = k + 8 * half;
      const __m256i firstParents = parents[2 * half], secondParents = parents[2 * half + 1];
      const __m256i a = OffspringTraitAvx2(draws + 2 * n + 2 * first, firstParents, secondParents, lowA, highA, limit);
      const __m256i p = OffspringTraitAvx2(draws + 4 * n + 2 * first, firstParents, secondParents, lowP, highP, limit);
      // Trait words, traitA in the low half and traitP in the high half, in
      // member order: unpacking pairs them within each 128-bit lane.
      const __m256i low = _mm256_unpacklo_epi32(a, p), high = _mm256_unpackhi_epi32(a, p);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(offspring + first), _mm256_permute2x128_si256(low, high, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(offspring + first + 4), _mm256_permute2x128_si256(low, high, 0x31));
    }
  }
}
}  // namespace

void CGroup::Reproduce() {
  const int n = size;
  if (n <= 0) return;

  // Selection weights: each payoff divided by the group's payoff sum. An
  // overflowing sum or weight stays infinite to the end of its loop, so one
  // check after each loop raises it before any draw.
  Parents parents;
  if (VectorCodeEnabled()) ReadParentsAvx2(agents, n, parents);
  else ReadParents(agents, n, parents);
  const double* payoffs = parents.payoffs;
  double sum = 0;
  if (PlainSumsAreExact(parents.smallest, parents.largest, n)) {
    for (int k = 0; k < n; ++k) sum += payoffs[k];
  } else {
    for (int k = 0; k < n; ++k) sum = StoredSum(sum, payoffs[k]);
  }
  if (std::isinf(sum)) throw ArithmeticError(ArithmeticFault::Overflow);
  if (sum == 0) (void)Divide(payoffs[0], sum);  // raises
  double weights[MaxMembers];
  const bool finite = StoredQuotients(payoffs, n, sum, weights);
  // The weights are stored in the members with their offspring's traits at
  // the end; a run that ends early stores them at once.
  auto storeWeights = [&] {
    for (int k = 0; k < n; ++k) agents[k].payoff = weights[k];
  };
  if (!finite) {
    storeWeights();
    throw ArithmeticError(ArithmeticFault::Overflow);
  }

  // 6n draws: n first parents, n second parents, then two per offspring trait,
  // traitA of every offspring before traitP.
  const std::int32_t* draws = TakeRandomStates(6 * n);
  // The weights keep the payoffs' order, so the smallest and largest payoff
  // give the smallest and largest weight.
  const double smallest = parents.smallest, largest = parents.largest;
  const bool plainTotals =
      smallest > 0 && PlainSumsAreExact(static_cast<double>(static_cast<long double>(smallest) / sum),
                                        static_cast<double>(static_cast<long double>(largest) / sum), n);
  const ParentSearch search(weights, n, plainTotals);
  const std::int32_t mutationLimit = static_cast<std::int32_t>(MutationTest(mutationRate).limit());
  // The offspring's trait words; room for the vector path's last sixteen,
  // which may run past the group.
  std::uint64_t offspring[MaxMembers + 16];
  if (VectorCodeEnabled() && search.banded() && n <= 64) {
    OffspringAvx2(search, parents.bitsA, parents.bitsP, n, draws, mutationLimit, offspring);
  } else {
    // Member by member: all first parents, then all second ones. Every
    // parent trait is read before any offspring trait is written.
    int parents[2 * MaxMembers];
    for (int k = 0; k < 2 * n; ++k) {
      parents[k] = search.Select(draws[k]);
      if (parents[k] < 0) [[unlikely]] {
        GiveBackRandomStates(6 * n - (k + 1));
        storeWeights();
        throw ArithmeticError(ArithmeticFault::Overflow);
      }
    }
    int offspringA[MaxMembers], offspringP[MaxMembers];
    OffspringTraits(draws + 2 * n, parents, parents + n, &agents[0].traitA, n, mutationLimit, offspringA);
    OffspringTraits(draws + 4 * n, parents, parents + n, &agents[0].traitP, n, mutationLimit, offspringP);
    for (int k = 0; k < n; ++k)
      offspring[k] = std::uint64_t{static_cast<std::uint32_t>(offspringP[k])} << 32 | static_cast<std::uint32_t>(offspringA[k]);
  }
  // Traits and weight are the first two words of a record.
  static_assert(offsetof(CAgent, traitA) == 0 && offsetof(CAgent, traitP) == 4 && offsetof(CAgent, payoff) == 8);
  for (int k = 0; k < n; ++k) {
    std::memcpy(reinterpret_cast<char*>(&agents[k]), &offspring[k], sizeof offspring[k]);
    agents[k].payoff = weights[k];
  }
}
