// The public-good payoffs of a group, four members at a time.
//
// Matches AccrueMembers (selection.cpp), for traits of 0 or 1.
//
// A group's payoffs take very few values before this stage: 0, and the one
// exchange gain of its tolerant members. So the accrued payoff is computed
// once per value and traitA, in extended precision exactly as the scalar
// version computes it, and then only looked up: results[payoff is not 0]
// [traitA]. Four records at a time (see records.h) while every payoff is
// ±0 or the last new value seen:
//
//   payoffs:  p1  p0  p3  p2     zero?  seen?          (lane masks)
//   traitA:   a1  a0  a3  a2     bit 0 of the trait words, it selects
//   accrued:  results[p != 0][a] per lane, written back into the records
//
// A new value sends its four members through the scalar lookup, which
// computes and remembers it.
#include <cmath>
#include <cstring>

#include "model/kernels/kernels.h"
#include "model/kernels/records.h"

namespace {
class Accrual {
  PayoffTerms terms_;

  // The accrued payoffs of one payoff for traitA 0 and 1: the members
  // without A pay the cost from the sum that both form alike, so that sum
  // is formed once (every extended operation is a call where the type is
  // in software).
  void Row(double payoff, double (&row)[2]) const {
    Extended accrued = payoff + terms_.baseline;
    accrued += terms_.share;
    row[1] = static_cast<double>(accrued);
    row[0] = static_cast<double>(accrued - terms_.cost);
  }

 public:
  // Both rows start as those of a zero payoff.
  explicit Accrual(const PayoffTerms& terms) : terms_(terms) {
    Row(0, result[0]);
    result[1][0] = result[0][0];
    result[1][1] = result[0][1];
  }

  // One member; returns whether its payoff overflowed.
  bool Accrue(CAgent& member) {
    std::uint64_t bits;
    std::memcpy(&bits, &member.payoff, sizeof bits);
    const bool nonzero = (bits << 1) != 0;
    if (nonzero & (bits != seen)) [[unlikely]] {
      seen = bits;
      Row(member.payoff, result[1]);
    }
    const double* row = nonzero ? result[1] : result[0];
    member.payoff = row[member.traitA];
    return std::isinf(member.payoff);
  }

  double result[2][2];     // by [payoff is not 0][traitA]
  std::uint64_t seen = 0;  // bits of the last new payoff (+0 before any)
};
}  // namespace

PA_KERNEL bool AccruePayoffsByValue(CAgent* agents, int size, const PayoffTerms& terms) {
  using namespace vec;
  Accrual accrual(terms);
  bool overflow = false;
  I64 infinite = Zero<std::int64_t>();
  int i = 0;
  for (; i + 4 <= size; i += 4) {
    const FourRecords records = FourRecords::Load(agents + i);
    const U64 payoffs = Bits<std::uint64_t>(records.Payoffs());
    const I64 zero = (payoffs << 1) == Zero<std::uint64_t>();
    const I64 seen = payoffs == Broadcast(accrual.seen);
    if (AnyLane(~(zero | seen))) [[unlikely]] {
      for (int k = i; k < i + 4; ++k) overflow |= accrual.Accrue(agents[k]);
      continue;
    }
    const I64 altruist = (records.TraitWords() & 1u) == Zero<std::uint64_t>();
    const F64 fromZero = Select(altruist, Broadcast(accrual.result[0][0]), Broadcast(accrual.result[0][1]));
    const F64 fromSeen = Select(altruist, Broadcast(accrual.result[1][0]), Broadcast(accrual.result[1][1]));
    const F64 accrued = Select(zero, fromZero, fromSeen);
    // Infinite: the magnitude's bits are those of infinity.
    const U64 magnitude = Bits<std::uint64_t>(accrued) & 0x7fffffffffffffffu;
    infinite |= magnitude == Broadcast<std::uint64_t>(0x7ff0000000000000u);
    records.StoreWithPayoffs(agents + i, accrued);
  }
  for (; i < size; ++i) overflow |= accrual.Accrue(agents[i]);
  return overflow || AnyLane(infinite);
}
