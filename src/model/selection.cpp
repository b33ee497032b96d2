// Selection inside a group: members earn their share of the public good,
// then the group is replaced by offspring of parents drawn in proportion to
// payoff, with mutation.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/group.h"
#include "model/random.h"
#include "model/stored_sum.h"

void CGroup::AccruePayoffs() {
  // Every member receives the same share fA * B of the public good; only
  // altruists pay the cost. The terms are added in this order in extended
  // precision and the result is stored.
  const long double share = static_cast<long double>(fA) * benefit;
  const long double costOf[2] = {cost, 0};  // by traitA: altruists pay, others subtract nothing
  for (int i = 0; i < size; ++i) {
    CAgent& member = agents[i];
    long double payoffNow = static_cast<long double>(member.payoff) + baseline;
    payoffNow += share;
    payoffNow -= costOf[member.traitA];
    member.payoff = StoreDouble(payoffNow);
  }
}

namespace {
// The choice of a parent. A draw r selects the first member at which the
// running total of the weights, accumulated from member 0 in slot order and
// stored as a double after every addition, reaches r; if the total never
// does (weights of both signs), the last member.
//
// The running totals are the same for every draw, so they are accumulated
// once. When they never decrease (weights of one sign, the usual case), a
// table over the draw's value gives for each 1/64th of (0, 1) the first
// member whose total reaches that bucket's lower edge; the search starts
// there and selects exactly the member the scan from member 0 would.
class ParentSearch {
 public:
  ParentSearch(const CAgent* agents, int n) : n_(n) {
    double total = 0;
    reachable_ = n;
    monotone_ = true;
    for (int j = 0; j < n; ++j) {
      const double next = StoredSum(total, agents[j].payoff);
      if (std::isinf(next)) {
        // A search that gets this far overflows; one that stops before never sees it.
        reachable_ = j;
        break;
      }
      monotone_ &= next >= total;
      total = next;
      totals_[j] = total;
    }
    totals_[reachable_] = INFINITY;  // stops every scan
    if (monotone_) BuildBuckets();
  }

  // The member that a draw with value r selects, or -1 when the running
  // total overflows before it reaches r.
  int Select(double r) const {
    int j = monotone_ ? bucketStart_[static_cast<int>(r * Buckets)] : 0;
    while (totals_[j] < r) ++j;
    if (j < reachable_) [[likely]] return j;
    return reachable_ < n_ ? -1 : n_ - 1;
  }

 private:
  static constexpr int Buckets = 64;

  void BuildBuckets() {
    // bucketStart_[b] = how many totals lie below b / 64: each total x
    // counts from bucket floor(64 x) + 1 on. Totals are not negative here.
    int counts[Buckets + 2] = {};
    for (int j = 0; j < reachable_; ++j) {
      const double scaled = std::min(totals_[j] * Buckets, static_cast<double>(Buckets));
      ++counts[static_cast<int>(scaled) + 1];
    }
    int below = 0;
    for (int b = 0; b < Buckets; ++b) {
      below += counts[b];
      bucketStart_[b] = static_cast<std::uint8_t>(below);
    }
  }

  double totals_[MaxMembers + 1];
  std::uint8_t bucketStart_[Buckets];
  int n_;
  int reachable_;  // totals_[0 .. reachable_) are finite
  bool monotone_;  // the totals never decrease
};

// A draw's value as the parent search stores it: rounded to double.
inline double StoredDraw(std::int32_t state) { return static_cast<double>(DrawValue(state)); }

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
    parents[k] = search.Select(StoredDraw(draws[k]));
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
