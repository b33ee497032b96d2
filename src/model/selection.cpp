// Selection inside a group: members earn their share of the public good,
// then the group is replaced by offspring of parents drawn in proportion to
// payoff, with mutation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "model/group.h"
#include "model/random.h"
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
// member a draw selects can only grow with the draw's state, and it changes
// only where the state crosses one of the totals. A table over the states,
// in buckets of 2^21, then holds the member for every bucket that no such
// crossing can fall in; a draw in one of the few other buckets is compared
// with the totals as above. Either way the selected member is exactly the
// one the scan from member 0 would select.
class ParentSearch {
 public:
  ParentSearch(const CAgent* agents, int n) : n_(n) {
    double total = 0;
    reachable_ = n;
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
    tabled_ = monotone && reachable_ == n;
    if (tabled_) BuildTable();
  }

  // The member that a draw selects, or -1 when the running total overflows
  // before it reaches the draw.
  int Select(std::int32_t state) const {
    if (tabled_) [[likely]] {
      const int member = table_[state >> BucketBits];
      if (member != Undecided) [[likely]] return member;
    }
    return Scan(StoredDraw(state));
  }

 private:
  static constexpr int BucketBits = 21;
  static constexpr int Buckets = 1 << (31 - BucketBits);
  static constexpr std::uint8_t Undecided = 0xff;  // above any member index
  static constexpr int FillBlock = 64;

  int Scan(double r) const {
    int j = 0;
    while (totals_[j] < r) ++j;
    if (j < reachable_) return j;
    return reachable_ < n_ ? -1 : n_ - 1;
  }

  void BuildTable() {
    // The draw of state t has the value t / (2^31 - 1) within a relative
    // 2^-63, rounded to double: it passes the total x between the states
    // x * (2^31 - 1) - 2 and + 3 at the widest. Buckets that such a band
    // touches are left undecided; every other bucket lies wholly between
    // two crossings, and the member it selects is the number of totals
    // crossed below it (the last member past them all).
    int next = 0;  // first bucket not yet filled
    for (int j = 0; j < n_; ++j) {
      const double crossing = totals_[j] * static_cast<double>(RandomModulus);
      const long long low = std::clamp<long long>(static_cast<long long>(crossing) - 2, 0, RandomModulus);
      const long long high = std::clamp<long long>(static_cast<long long>(crossing) + 3, 0, RandomModulus);
      const int first = static_cast<int>(low >> BucketBits), last = static_cast<int>(high >> BucketBits);
      Fill(next, first, static_cast<std::uint8_t>(j));
      table_[first] = Undecided;  // a band spans one bucket or two
      table_[last] = Undecided;
      next = std::max(next, last + 1);
    }
    Fill(next, Buckets, static_cast<std::uint8_t>(n_ - 1));
  }

  // Sets table_[from .. to) to the value. Short runs, the usual ones, are
  // written as one fixed block that may run past `to`: every bucket from
  // `from` on is written again later, in order, so the excess never stays.
  void Fill(int from, int to, std::uint8_t value) {
    if (to <= from) return;
    const __m128i block = _mm_set1_epi8(static_cast<char>(value));
    for (int b = from; b < to; b += FillBlock)
      for (int i = 0; i < FillBlock; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(table_ + b + i), block);
  }

  double totals_[MaxMembers + 1];
  std::uint8_t table_[Buckets + FillBlock];
  int n_;
  int reachable_;  // totals_[0 .. reachable_) are finite
  bool tabled_;    // the totals never decrease and all are finite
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

// One offspring trait from its two draws: the mutation test, then either a
// fresh random value or the coin between the two parents' values.
inline int OffspringTrait(std::int32_t test, std::int32_t second, int fromFirst, int fromSecond,
                          const ChanceThreshold& mutation) {
  if (mutation.Passes(test)) [[unlikely]] return IndexOfState(second, 2);
  return second < CoinThreshold ? fromFirst : fromSecond;
}
}  // namespace

void CGroup::Reproduce() {
  const int n = size;
  if (n <= 0) return;

  // Selection weights: each payoff divided by the group's payoff sum. An
  // overflowing sum or weight stays infinite to the end of its loop, so one
  // check after each loop raises it before any draw.
  double sum = 0;
  for (int k = 0; k < n; ++k) sum = StoredSum(sum, agents[k].payoff);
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
  const ParentSearch search(agents, n);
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
  const ChanceThreshold& mutation = MutationTest(mutationRate);
  const std::int32_t* traitDraws = draws + 2 * n;
  int offspring[MaxMembers];
  for (int k = 0; k < n; ++k)
    offspring[k] = OffspringTrait(traitDraws[2 * k], traitDraws[2 * k + 1], agents[first[k]].traitA,
                                  agents[second[k]].traitA, mutation);
  for (int k = 0; k < n; ++k) agents[k].traitA = offspring[k];
  traitDraws += 2 * n;
  for (int k = 0; k < n; ++k)
    offspring[k] = OffspringTrait(traitDraws[2 * k], traitDraws[2 * k + 1], agents[first[k]].traitP,
                                  agents[second[k]].traitP, mutation);
  for (int k = 0; k < n; ++k) agents[k].traitP = offspring[k];
}
