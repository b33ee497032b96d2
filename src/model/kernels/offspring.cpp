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
#include <algorithm>
#include <cmath>
#include <limits>

#include "model/kernels/kernels.h"
#include "model/kernels/records.h"
#include "model/kernels/stored_sum.h"

namespace {
using namespace vec;

// States below the crossing and above it whose decision needs the totals.
constexpr int BandBelowCrossing = 0;
constexpr int BandAboveCrossing = 0;
constexpr std::int32_t LastState = RandomModulus - 1;
// Offspring per pass: two rows of eight for the first parents, two for the
// second ones.
constexpr int Lanes = I32::Lanes;
constexpr int OffspringPerPass = 2 * Lanes;
// Groups whose traits fit a 64-bit mask.
constexpr int MaxBitMaskMembers = 64;
// Bands built at a time: two vectors of crossings.
constexpr int BandsPerStep = 2 * Lanes;

inline double StoredDraw(std::int32_t state) { return static_cast<double>(DrawValue(state)); }

class ParentBands {
 public:
  // False when the kernel does not serve these weights.
  PA_KERNEL bool Build(const double* weights, int n) {
    n_ = n;
    // The smallest and largest weight, four lanes at a time.
    F64 smallestLanes = Broadcast(weights[0]), largestLanes = smallestLanes;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const F64 four = Load<double>(weights + k);
      smallestLanes = Min(smallestLanes, four);
      largestLanes = Max(largestLanes, four);
    }
    double smallest = MinLanes(smallestLanes);
    double largest = MaxLanes(largestLanes);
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

  // For four vectors of states: the number of members whose crossing lies
  // below each state, where that decides every state. A state then lies in
  // no band and selects the member of that index, or the last member if it
  // is n.
  struct Counts {
    I32 a, b, c, d;
  };
  PA_KERNEL bool CountBelow(I32 a, I32 b, I32 c, I32 d, Counts& counts) const;
  // The parents of offspring k to k + 15 (those below n), the first parents
  // in rows 0 and 2 and the second ones in rows 1 and 3, from all 31 bits
  // of the states and, for states in a band, from the totals.
  PA_KERNEL void ChooseParents(const std::int32_t* draws, int k, std::int32_t (&parents)[4][Lanes]) const;

 private:
  PA_KERNEL void BuildBands() {
    // The crossings, clamped to the last state: totals of one sign add up
    // to 1 within rounding, so only the last can reach it. Sixteen at a
    // time; the totals past the group's are 0, and their bands are
    // overwritten below.
    const int built = (n_ + BandsPerStep - 1) / BandsPerStep * BandsPerStep;
    for (int j = n_; j < built; ++j) totals_[j] = 0;
    const F64 scale = Broadcast(static_cast<double>(RandomModulus));
    const F64 last = Broadcast(static_cast<double>(LastState));
    for (int j = 0; j < built; j += BandsPerStep) {
      I32 upper[2];
      for (int half = 0; half < 2; ++half) {
        const int from = j + half * Lanes;
        const I32 crossing = TruncateToI32(Min(Load<double>(totals_ + from) * scale, last),
                                           Min(Load<double>(totals_ + from + 4) * scale, last));
        Store(lower_ + from, Max(crossing - BandBelowCrossing, Zero<std::int32_t>()));
        upper[half] = Min(crossing, Broadcast(LastState - BandAboveCrossing)) + BandAboveCrossing;
        Store(upper_ + from, upper[half]);
      }
      Store(upperHigh_ + j, Narrow(upper[0] >> 16, upper[1] >> 16));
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
static_assert(MaxBitMaskMembers + BandsPerStep <= MaxMembers, "the bands built past a group fit");

bool ParentBands::CountBelow(I32 a, I32 b, I32 c, I32 d, Counts& counts) const {
  // The high 15 bits of the states against those of the crossings, sixteen
  // states to a vector. Where a state's high bits differ from every
  // crossing's, comparing the high bits decides each comparison of the whole
  // states: the count is exact, and the state is no crossing, so it lies in
  // no band. A state whose high bits some crossing shares (about one in a
  // thousand) sends the pass to the comparison of all 31 bits.
  const I16 highAB = Pack(a >> 16, b >> 16), highCD = Pack(c >> 16, d >> 16);
  I16 countAB = Zero<std::int16_t>(), countCD = Zero<std::int16_t>(), shared = Zero<std::int16_t>();
  for (int j = 0; j < n_; j += 4) {
#pragma GCC unroll 4
    for (int i = j; i < j + 4; ++i) {
      const I16 upper = Broadcast(upperHigh_[i]);
      countAB -= highAB > upper;
      countCD -= highCD > upper;
      shared |= (highAB == upper) | (highCD == upper);
    }
  }
  const Unpacked ab = Unpack(countAB), cd = Unpack(countCD);
  counts = {ab.first, ab.second, cd.first, cd.second};
  return !AnyLane(shared);
}

[[gnu::noinline]] void ParentBands::ChooseParents(const std::int32_t* draws, int k, std::int32_t (&parents)[4][Lanes]) const {
  const int n = n_;
  for (int row = 0; row < 4; ++row) {
    const int from = k + (row / 2) * Lanes;
    const I32 states = Load<std::int32_t>(draws + (row % 2) * n + from);
    I32 count = Zero<std::int32_t>();
    for (int j = 0; j < n; ++j) count -= states > Broadcast(upper_[j]);
    Store(parents[row], count);
    for (int lane = 0; lane < Lanes && from + lane < n; ++lane) {
      // Below the band of its count, or in it.
      const std::int32_t state = states[lane];
      std::int32_t& parent = parents[row][lane];
      parent = lower_[parent] > state ? std::min(parent, n - 1) : Select(state);
    }
  }
}

// One trait of eight offspring from their sixteen draws and the parents'
// trait bits: bits 0 to 31 in `low`, 32 to 63 in `high`.
PA_VECTOR_INLINE I32 OffspringTrait(const std::int32_t* draws, I32 first, I32 second, U32 low, U32 high,
                                    I32 mutationLimit) {
  // Test and decider alternate.
  const Deinterleaved split = Deinterleave(Load<std::int32_t>(draws), Load<std::int32_t>(draws + Lanes));
  const I32 mutates = split.even < mutationLimit;
  const I32 toFirst = split.odd < Broadcast(CoinThreshold);
  const I32 inherited = BitOf(low, high, Select(toFirst, first, second));
  const I32 mutated = ~toFirst & 1;
  return Select(mutates, mutated, inherited);
}

// Bit masks of the members' traits: bit j for member j.
struct TraitMasks {
  std::uint64_t a = 0, p = 0;
};
PA_KERNEL TraitMasks ReadTraitMasks(const CAgent* agents, int n) {
  // The lanes' members' bits, moved to members k to k + 3 by one shift for
  // all lanes; a trait's bit, 0 or 1, made all zeros or all ones selects it.
  static constexpr std::uint64_t members0321[4] = {1u << 0, 1u << 3, 1u << 2, 1u << 1};
  const U64 lanesMembers = Load<std::uint64_t>(members0321);
  U64 a = Zero<std::uint64_t>(), p = Zero<std::uint64_t>();
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const U64 traits = FourRecords::Load(agents + k).TraitWordsOfMembers0321();
    const U64 bits = lanesMembers << k;
    a |= (Zero<std::uint64_t>() - (traits & 1u)) & bits;
    p |= (Zero<std::uint64_t>() - (traits >> 32 & 1u)) & bits;
  }
  TraitMasks masks{OrLanes(a), OrLanes(p)};
  for (; k < n; ++k) {
    masks.a |= static_cast<std::uint64_t>(agents[k].traitA & 1) << k;
    masks.p |= static_cast<std::uint64_t>(agents[k].traitP & 1) << k;
  }
  return masks;
}
}  // namespace

PA_KERNEL bool BreedOffspringByCounting(const CAgent* agents, const double* weights, int n, const std::int32_t* draws,
                                        std::int32_t mutationLimit, OffspringTraits* offspring) {
  static_assert(sizeof(OffspringTraits) == sizeof(std::uint64_t) && offsetof(OffspringTraits, traitP) == 4);
  if (n > MaxBitMaskMembers) return false;
  ParentBands bands;
  if (!bands.Build(weights, n)) return false;
  const TraitMasks masks = ReadTraitMasks(agents, n);

  const U32 lowA = Broadcast(static_cast<std::uint32_t>(masks.a));
  const U32 highA = Broadcast(static_cast<std::uint32_t>(masks.a >> 32));
  const U32 lowP = Broadcast(static_cast<std::uint32_t>(masks.p));
  const U32 highP = Broadcast(static_cast<std::uint32_t>(masks.p >> 32));
  const I32 limit = Broadcast(mutationLimit);
  const I32 last = Broadcast(n - 1);
  // The last pass may run past the group: its extra lanes read draws beyond
  // the group's own (the random source has room for them) and are never
  // stored as members.
  for (int k = 0; k < n; k += OffspringPerPass) {
    // First and second parents of offspring k to k + 7, then of k + 8 to k + 15.
    I32 parents[4];
    ParentBands::Counts counts;
    if (bands.CountBelow(Load<std::int32_t>(draws + k), Load<std::int32_t>(draws + n + k),
                         Load<std::int32_t>(draws + k + Lanes), Load<std::int32_t>(draws + n + k + Lanes), counts))
        [[likely]] {
      parents[0] = Min(counts.a, last);
      parents[1] = Min(counts.b, last);
      parents[2] = Min(counts.c, last);
      parents[3] = Min(counts.d, last);
    } else {
      alignas(32) std::int32_t chosen[4][Lanes];
      bands.ChooseParents(draws, k, chosen);
      for (int row = 0; row < 4; ++row) parents[row] = Load<std::int32_t>(chosen[row]);
    }
    for (int half = 0; half < 2 && k + Lanes * half < n; ++half) {
      const int first = k + Lanes * half;
      const I32 firstParents = parents[2 * half], secondParents = parents[2 * half + 1];
      const I32 a = OffspringTrait(draws + 2 * n + 2 * first, firstParents, secondParents, lowA, highA, limit);
      const I32 p = OffspringTrait(draws + 4 * n + 2 * first, firstParents, secondParents, lowP, highP, limit);
      // Trait words, traitA in the low half and traitP in the high half.
      const Interleaved words = Interleave(a, p);
      Store(offspring + first, words.first);
      Store(offspring + first + 4, words.second);
    }
  }
  return true;
}
