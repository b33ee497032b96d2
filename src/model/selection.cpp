// Selection inside a group: members earn their share of the public good,
// then the group is replaced by offspring of parents drawn in proportion to
// payoff, with mutation.
#include "model/selection.h"

#include <algorithm>
#include <cmath>

#include "model/kernels/kernels.h"

// A reproduction takes all its draws at once.
static_assert(6 * MaxMembers <= RandomSource::MaxTaken);

PayoffTerms PayoffTermsOf(const CGroup& group) {
  return {group.baseline, static_cast<Extended>(group.fA) * group.benefit, group.cost};
}

// Every member's payoff grows by the baseline, then by the share fA * B that
// every member receives; altruists then pay the cost. The terms are added
// in this order in extended precision, and the result is stored.
bool AccrueMembers(CAgent* agents, int size, const PayoffTerms& terms) {
  bool overflow = false;
  for (int i = 0; i < size; ++i) {
    Extended payoff = agents[i].payoff + terms.baseline;
    payoff += terms.share;
    if (agents[i].traitA == 0) payoff -= terms.cost;
    agents[i].payoff = static_cast<double>(payoff);
    overflow |= std::isinf(agents[i].payoff);
  }
  return overflow;
}

void CGroup::AccruePayoffs(KernelSet kernels) {
  const PayoffTerms terms = PayoffTermsOf(*this);
  const bool overflow = Uses(kernels, Kernel::Payoffs, size) ? AccruePayoffsByValue(agents, size, terms)
                                                       : AccrueMembers(agents, size, terms);
  if (overflow) [[unlikely]] throw ArithmeticError(ArithmeticFault::Overflow);
}

void SelectionWeights(const CAgent* agents, int n, double* weights) {
  double sum = 0;
  for (int k = 0; k < n; ++k) sum = StoreDouble(sum + static_cast<Extended>(agents[k].payoff));
  // With a sum of 0 the first division raises.
  for (int k = 0; k < n; ++k) weights[k] = StoreDouble(Divide(agents[k].payoff, sum));
}

namespace {
// The choice of a parent: a draw r, stored as a double, selects the first
// member at which the running total of the weights, accumulated from member
// 0 in slot order and stored after every addition, reaches r. The running
// totals are the same for every draw, so they are formed once.
class ParentChoice {
 public:
  ParentChoice(const double* weights, int n) : n_(n), reachable_(n) {
    double total = 0;
    for (int j = 0; j < n; ++j) {
      const double next = static_cast<double>(total + static_cast<Extended>(weights[j]));
      if (std::isinf(next)) {
        // A search that gets this far overflows; one that stops before never sees it.
        reachable_ = j;
        break;
      }
      nondecreasing_ &= next >= total;
      totals_[j] = total = next;
    }
  }

  // The member that the draw of this state selects: the last member if the
  // totals never reach the draw (weights of both signs), or -1 if a total
  // overflows before one does.
  int Select(std::int32_t state) const {
    const double r = static_cast<double>(DrawValue(state));
    int j = 0;
    if (nondecreasing_) {
      // The first total that reaches r, found by bisection.
      j = static_cast<int>(std::lower_bound(totals_, totals_ + reachable_, r) - totals_);
    } else {
      while (j < reachable_ && totals_[j] < r) ++j;
    }
    if (j < reachable_) return j;
    return reachable_ < n_ ? -1 : n_ - 1;
  }

 private:
  double totals_[MaxMembers];
  int n_;
  int reachable_;  // totals_[0 .. reachable_) are finite
  bool nondecreasing_ = true;
};

// One offspring trait from its two draws: the mutation test, then either
// the coin between the two parents' values (below 0.5: the first parent's)
// or, for a mutation, the index draw over 2.
std::int32_t OffspringTrait(const std::int32_t* twoDraws, std::int32_t fromFirst, std::int32_t fromSecond,
                            std::int32_t mutationLimit) {
  const bool mutates = twoDraws[0] < mutationLimit;
  if (mutates) return IndexOfState(twoDraws[1], 2);
  return twoDraws[1] < CoinThreshold ? fromFirst : fromSecond;
}
}  // namespace

int BreedOffspring(const CAgent* agents, const double* weights, int n, const std::int32_t* draws,
                   std::int32_t mutationLimit, OffspringTraits* offspring) {
  // Steps 3 and 4: all first parents, then all second ones.
  const ParentChoice choice(weights, n);
  int first[MaxMembers], second[MaxMembers];
  for (int k = 0; k < n; ++k)
    if ((first[k] = choice.Select(draws[k])) < 0) return k;
  for (int k = 0; k < n; ++k)
    if ((second[k] = choice.Select(draws[n + k])) < 0) return n + k;
  // Steps 5 to 8: every parent trait is read before any offspring trait is
  // written, traitA of every offspring before traitP.
  const std::int32_t* drawsA = draws + 2 * n;
  const std::int32_t* drawsP = draws + 4 * n;
  for (int k = 0; k < n; ++k)
    offspring[k].traitA = OffspringTrait(drawsA + 2 * k, agents[first[k]].traitA, agents[second[k]].traitA, mutationLimit);
  for (int k = 0; k < n; ++k)
    offspring[k].traitP = OffspringTrait(drawsP + 2 * k, agents[first[k]].traitP, agents[second[k]].traitP, mutationLimit);
  return -1;
}

void CGroup::Reproduce(RandomSource& random, KernelSet kernels) {
  const int n = size;
  if (n <= 0) return;  // an empty group takes no draws

  double weights[MaxMembers];
  if (Uses(kernels, Kernel::Weights, n)) CheckedSelectionWeights(agents, n, weights);
  else SelectionWeights(agents, n, weights);

  const std::int32_t* draws = random.TakeStates(6 * n);
  const std::int32_t mutationLimit = static_cast<std::int32_t>(mutationTest.limit());
  OffspringTraits offspring[MaxMembers + 16];  // room for the kernel's last sixteen
  if (!(Uses(kernels, Kernel::Offspring, n) && BreedOffspringByCounting(agents, weights, n, draws, mutationLimit, offspring))) {
    const int failed = BreedOffspring(agents, weights, n, draws, mutationLimit, offspring);
    if (failed >= 0) [[unlikely]] {
      random.GiveBackStates(6 * n - (failed + 1));
      throw ArithmeticError(ArithmeticFault::Overflow);
    }
  }

  // Offspring k takes slot k; the record keeps its selection weight.
  for (int k = 0; k < n; ++k) {
    agents[k].traitA = offspring[k].traitA;
    agents[k].traitP = offspring[k].traitP;
    agents[k].payoff = weights[k];
  }
}
