// Selection inside a group: members earn their share of the public good,
// then the group is replaced by offspring of parents drawn in proportion to
// payoff, with mutation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "model/group.h"
#include "model/random.h"
#include "model/vector_code.h"
#include "model/stored_sum.h"

void CGroup::AccruePayoffs() {
  // Every member receives the same share fA * B of the public good; only
  // altruists pay the cost. The terms are added in this order in extended
  // precision and the result is stored.
  const long double share = static_cast<long double>(fA) * benefit;
  const long double costOf[2] = {cost, 0};  // by traitA: altruists pay, others subtract nothing
  auto accrued = [&](double payoff, int traitA) {
    long double payoffNow = static_cast<long double>(payoff) + baseline;
    payoffNow += share;
    payoffNow -= costOf[traitA];
    return static_cast<double>(payoffNow);
  };
  // A group's payoffs take very few values before this stage (0, and the
  // one exchange gain of its tolerant members), so the result for each value
  // and traitA is computed once and reused: the same doubles, fewer
  // extended-precision sums.
  const double fromZero[2] = {accrued(0, 0), accrued(0, 1)};
  double seen = 0;
  double fromSeen[2] = {fromZero[0], fromZero[1]};
  for (int i = 0; i < size; ++i) {
    CAgent& member = agents[i];
    const double payoff = member.payoff;
    const int a = member.traitA;
    if (payoff != 0 && payoff != seen) [[unlikely]] {
      seen = payoff;
      fromSeen[0] = accrued(payoff, 0);
      fromSeen[1] = accrued(payoff, 1);
    }
    member.payoff = payoff == 0 ? fromZero[a] : fromSeen[a];
    if (std::isinf(member.payoff)) [[unlikely]] throw ArithmeticError(ArithmeticFault::Overflow);
  }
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
// compares the state with these whole numbers, starting from a table over
// the states in 64 buckets; only a state inside a band (a few in 2^31) is
// compared with the totals themselves. Either way the selected member is
// exactly the one the scan from member 0 would select.
class ParentSearch {
 public:
  // `plainSums`: the weights are positive and their running totals exact
  // in double additions (PlainSumsAreExact).
  ParentSearch(const CAgent* agents, int n, bool plainSums) : n_(n) {
    double total = 0;
    reachable_ = n;
    if (plainSums) {
      for (int j = 0; j < n; ++j) totals_[j] = total += agents[j].payoff;
      totals_[n] = INFINITY;
      banded_ = true;
      BuildBands();
      return;
    }
    bool monotone = true;
    for (int j = 0; j < n; ++j) {
      const double next = StoredSum(total, agents[j].payoff);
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
      // Buckets rarely hold more than one band: one step without a branch,
      // then a scan that almost never moves.
      int j = bucketStart_[state >> BucketBits];
      j += upper_[j] < state;
      while (upper_[j] < state) ++j;
      if (state < lower_[j]) [[likely]] return std::min(j, n_ - 1);
    }
    return Scan(StoredDraw(state));
  }

 private:
  static constexpr int BucketBits = 25;
  static constexpr int Buckets = 1 << (31 - BucketBits);

  int Scan(double r) const {
    int j = 0;
    while (totals_[j] < r) ++j;
    if (j < reachable_) return j;
    return reachable_ < n_ ? -1 : n_ - 1;
  }

  void BuildBands() {
    constexpr long long lastState = RandomModulus - 1;
    int counts[Buckets + 1] = {};
    for (int j = 0; j < n_; ++j) {
      // Totals are not negative here.
      const long long crossing = static_cast<long long>(totals_[j] * static_cast<double>(RandomModulus));
      lower_[j] = static_cast<std::int32_t>(std::max(crossing - 2, 0LL));
      upper_[j] = static_cast<std::int32_t>(std::min(crossing + 3, lastState));
      ++counts[(upper_[j] >> BucketBits) + 1];  // bands wholly below the buckets after upper's
    }
    // Past the last band every state selects the last member.
    lower_[n_] = upper_[n_] = std::numeric_limits<std::int32_t>::max();
    int below = 0;
    for (int b = 0; b < Buckets; ++b) {
      below += counts[b];
      bucketStart_[b] = static_cast<std::uint8_t>(below);
    }
  }

  double totals_[MaxMembers + 1];
  std::int32_t lower_[MaxMembers + 1];
  std::int32_t upper_[MaxMembers + 1];
  std::uint8_t bucketStart_[Buckets];
  int n_;
  int reachable_;  // totals_[0 .. reachable_) are finite
  bool banded_;    // the totals never decrease and all are finite
};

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

// The same, eight offspring at a time.
__attribute__((target("avx2"))) void OffspringTraitsAvx2(const std::int32_t* draws, const int* first,
                                                         const int* second, const std::int32_t* traits, int n,
                                                         std::int32_t mutationLimit, int* out) {
  constexpr int stride = sizeof(CAgent) / sizeof(std::int32_t);
  const __m256i limit = _mm256_set1_epi32(mutationLimit);
  const __m256i coin = _mm256_set1_epi32(CoinThreshold);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i scale = _mm256_set1_epi32(stride);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    // Sixteen draws, test and decider alternating, split into two rows of eight.
    const __m256 low = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 2 * k)));
    const __m256 high = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 2 * k + 8)));
    const __m256i tests = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88)), 0xD8);
    const __m256i deciders = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8);
    const __m256i mutates = _mm256_cmpgt_epi32(limit, tests);
    const __m256i toFirst = _mm256_cmpgt_epi32(coin, deciders);
    const __m256i firstIndex = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + k)), scale);
    const __m256i secondIndex = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + k)), scale);
    const __m256i fromFirst = _mm256_i32gather_epi32(reinterpret_cast<const int*>(traits), firstIndex, 4);
    const __m256i fromSecond = _mm256_i32gather_epi32(reinterpret_cast<const int*>(traits), secondIndex, 4);
    const __m256i inherited = _mm256_blendv_epi8(fromSecond, fromFirst, toFirst);
    const __m256i mutated = _mm256_andnot_si256(toFirst, one);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_blendv_epi8(inherited, mutated, mutates));
  }
  OffspringTraits(draws + 2 * k, first + k, second + k, traits, n - k, mutationLimit, out + k);
}
}  // namespace

void CGroup::Reproduce() {
  const int n = size;
  if (n <= 0) return;

  // Selection weights: each payoff divided by the group's payoff sum. An
  // overflowing sum or weight stays infinite to the end of its loop, so one
  // check after each loop raises it before any draw.
  double smallest = agents[0].payoff, largest = smallest;
  for (int k = 1; k < n; ++k) {
    smallest = std::min(smallest, agents[k].payoff);
    largest = std::max(largest, agents[k].payoff);
  }
  double sum = 0;
  if (PlainSumsAreExact(smallest, largest, n)) {
    for (int k = 0; k < n; ++k) sum += agents[k].payoff;
  } else {
    for (int k = 0; k < n; ++k) sum = StoredSum(sum, agents[k].payoff);
  }
  if (std::isinf(sum)) throw ArithmeticError(ArithmeticFault::Overflow);
  if (sum == 0) (void)Divide(agents[0].payoff, sum);  // raises
  bool overflow = false;
  for (int k = 0; k < n; ++k) {
    agents[k].payoff = static_cast<double>(static_cast<long double>(agents[k].payoff) / sum);
    overflow |= std::isinf(agents[k].payoff);
  }
  if (overflow) throw ArithmeticError(ArithmeticFault::Overflow);

  // 6n draws: n first parents, n second parents, then two per offspring trait,
  // traitA of every offspring before traitP.
  const std::int32_t* draws = TakeRandomStates(6 * n);
  // The weights keep the payoffs' order, so the smallest and largest payoff
  // give the smallest and largest weight.
  const bool plainTotals =
      smallest > 0 && PlainSumsAreExact(static_cast<double>(static_cast<long double>(smallest) / sum),
                                        static_cast<double>(static_cast<long double>(largest) / sum), n);
  const ParentSearch search(agents, n, plainTotals);
  int parents[2 * MaxMembers];
  for (int k = 0; k < 2 * n; ++k) {
    parents[k] = search.Select(draws[k]);
    if (parents[k] < 0) [[unlikely]] {
      GiveBackRandomStates(6 * n - (k + 1));
      throw ArithmeticError(ArithmeticFault::Overflow);
    }
  }
  const int* first = parents;
  const int* second = parents + n;

  // Every parent trait is read before any offspring trait is written.
  const auto offspringTraits = VectorCodeEnabled() ? OffspringTraitsAvx2 : OffspringTraits;
  const std::int32_t mutationLimit = static_cast<std::int32_t>(MutationTest(mutationRate).limit());
  int offspringA[MaxMembers], offspringP[MaxMembers];
  offspringTraits(draws + 2 * n, first, second, &agents[0].traitA, n, mutationLimit, offspringA);
  offspringTraits(draws + 4 * n, first, second, &agents[0].traitP, n, mutationLimit, offspringP);
  for (int k = 0; k < n; ++k) {
    agents[k].traitA = offspringA[k];
    agents[k].traitP = offspringP[k];
  }
}
