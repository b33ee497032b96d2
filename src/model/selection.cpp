// Selection inside a group: members earn their share of the public good,
// then the group is replaced by offspring of parents drawn in proportion to
// payoff, with mutation.
#include <algorithm>

#include "model/group.h"
#include "model/random.h"

void CGroup::AccruePayoffs() {
  // Every member receives the same share fA * B of the public good; only
  // altruists pay the cost. The terms are added in this order in extended
  // precision and the result is stored.
  const long double share = static_cast<long double>(fA) * benefit;
  for (int i = 0; i < size; ++i) {
    CAgent& member = agents[i];
    long double payoffNow = static_cast<long double>(member.payoff) + baseline;
    payoffNow += share;
    if (member.traitA == 0) payoffNow -= cost;
    member.payoff = StoreDouble(payoffNow);
  }
}

namespace {
// The choice of a parent: a draw r selects the first member at which the
// running total of the weights, accumulated from member 0 in slot order,
// reaches r. The running totals are the same for every draw, so they are
// accumulated once here, each rounded to double as the search stores it.
class ParentSearch {
 public:
  ParentSearch(const CAgent* agents, int n) : n_(n) {
    double total = 0;
    reachable_ = n;
    monotone_ = true;
    for (int j = 0; j < n; ++j) {
      const double next = static_cast<double>(static_cast<long double>(total) + agents[j].payoff);
      if (std::isinf(next)) {
        // A search that gets this far overflows; one that stops before never sees it.
        reachable_ = j;
        break;
      }
      monotone_ = monotone_ && next >= total;
      total = next;
      totals_[j] = total;
    }
  }

  // The member that the draw r selects. With weights of both signs the
  // total may still be below r after the last member; the search then stops
  // at the last member.
  int Select(double r) const {
    int j;
    if (monotone_) {
      j = static_cast<int>(std::lower_bound(totals_, totals_ + reachable_, r) - totals_);
    } else {
      j = 0;
      while (j < reachable_ && totals_[j] < r) ++j;
    }
    if (j < reachable_) return j;
    if (reachable_ < n_) throw ArithmeticError(ArithmeticFault::Overflow);
    return n_ - 1;
  }

 private:
  double totals_[MaxMembers];
  int n_;
  int reachable_;   // totals_[0 .. reachable_) are finite
  bool monotone_;   // the totals never decrease
};

// One offspring trait: the mutation test, then either the coin between the
// two parents' values or a fresh random value. Always two draws.
inline int OffspringTrait(int first, int second, const ChanceThreshold& mutation) {
  if (mutation.Draw()) [[unlikely]] return DrawIndex(2);
  return DrawCoin() ? first : second;
}
}  // namespace

void CGroup::Reproduce() {
  const int n = size;
  if (n <= 0) return;

  // Selection weights: each payoff divided by the group's payoff sum.
  double sum = 0;
  for (int k = 0; k < n; ++k) sum = StoreDouble(static_cast<long double>(sum) + agents[k].payoff);
  for (int k = 0; k < n; ++k) agents[k].payoff = StoreDouble(Divide(agents[k].payoff, sum));

  const ParentSearch search(agents, n);
  int firstParent[MaxMembers], secondParent[MaxMembers];
  for (int k = 0; k < n; ++k) firstParent[k] = search.Select(static_cast<double>(RandomUniform()));
  for (int k = 0; k < n; ++k) secondParent[k] = search.Select(static_cast<double>(RandomUniform()));

  // Every parent trait is read before any offspring trait is written.
  const ChanceThreshold mutation = ChanceThreshold::Below(mutationRate);
  int offspring[MaxMembers];
  for (int k = 0; k < n; ++k)
    offspring[k] = OffspringTrait(agents[firstParent[k]].traitA, agents[secondParent[k]].traitA, mutation);
  for (int k = 0; k < n; ++k) agents[k].traitA = offspring[k];
  for (int k = 0; k < n; ++k)
    offspring[k] = OffspringTrait(agents[firstParent[k]].traitP, agents[secondParent[k]].traitP, mutation);
  for (int k = 0; k < n; ++k) agents[k].traitP = offspring[k];
}
