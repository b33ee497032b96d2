// The selection weights of a group: each payoff divided by the payoff sum.
//
// Matches SelectionWeights (selection.cpp): every sum and quotient formed in
// extended precision and rounded to double, with the same arithmetic errors.
//
// The payoffs are read four records at a time (records.h), with their
// smallest and largest value. Where the sum's operands provably lie close
// enough for double additions to be exact (stored_sum.h), the sum is a
// plain double sum. The quotients are double divisions, four at a time,
// each checked for being the rounded extended quotient:
//
//   payoffs:   x0   x1   x2   x3
//   q = x / s: q0   q1   q2   q3      double quotients
//   r = x - qs: r0  r1   r2   r3      exact remainders (vector.h)
//   safe:      |r| far below half a unit of q, operands in the normal range
//
// An unsafe lane (about one in a thousand) is divided in extended precision.
#include <algorithm>
#include <cmath>

#include "model/kernels/kernels.h"
#include "model/kernels/records.h"
#include "model/kernels/stored_sum.h"

namespace {
inline double StoredQuotient(double a, double b) { return static_cast<double>(static_cast<Extended>(a) / b); }

// The extended quotient rounded to double differs from the double quotient
// q = a / b only when the exact quotient lies within half an extended unit
// of a midpoint between q and its neighbour, half a double unit u from q
// (for q not a power of two). The remainder r = a - q b, which
// ExactRemainder gives exactly, places the exact quotient at q + r / b;
// where |r| < |b| u / 2 (1 - 2^-10), with u = 2^(e - 52) for q in
// [2^e, 2^(e+1)), it lies far closer to q than that, and q is the stored
// quotient. Operands and quotients far from the ends of the exponent range
// keep every step exact; all others are divided in extended precision.
//
// Four quotients x / b at a time, and the lanes whose quotient passed the
// check, for a divisor b in [2^-900, 2^900].
class FourQuotients {
 public:
  PA_VECTOR_INLINE explicit FourQuotients(double b)
      : divisor_(vec::Split(b)), halfUnitScale_(vec::Broadcast(std::fabs(b) * 0x1p-53 * (1 - 0x1p-10))) {}

  PA_VECTOR_INLINE vec::I64 Divide(const double* x4, double* q4) const {
    using namespace vec;
    const U64 exponentBits = Broadcast<std::uint64_t>(0x7ff0000000000000u);
    const U64 fractionBits = Broadcast<std::uint64_t>(0x000fffffffffffffu);
    const U64 magnitudeBits = Broadcast<std::uint64_t>(0x7fffffffffffffffu);
    const F64 smallest = Broadcast(0x1p-900), largest = Broadcast(0x1p900);
    const F64 x = Load<double>(x4);
    const F64 q = x / divisor_.value;
    const F64 r = ExactRemainder(x, q, divisor_);
    const F64 unit = Bits<double>(Bits<std::uint64_t>(q) & exponentBits);  // 2^e
    const F64 size = Bits<double>(Bits<std::uint64_t>(x) & magnitudeBits);
    I64 safe = Bits<double>(Bits<std::uint64_t>(r) & magnitudeBits) < unit * halfUnitScale_;
    safe &= (unit >= smallest) & (unit <= largest) & (size >= smallest) & (size <= largest);
    safe &= (Bits<std::uint64_t>(q) & fractionBits) != Zero<std::uint64_t>();
    Store(q4, q);
    return safe;
  }

 private:
  vec::SplitDivisor divisor_;
  vec::F64 halfUnitScale_;
};

// The stored quotients a[k] / b, four at a time (where the extended type
// is in software, the last one to three among them too); returns whether
// every quotient is finite.
PA_KERNEL bool StoredQuotients(const double* a, int n, double b, double* out) {
  using namespace vec;
  bool finite = true;
  int k = 0;
  const double magnitude = std::fabs(b);
  if (magnitude >= 0x1p-900 && magnitude <= 0x1p900) {
    const FourQuotients quotients(b);
    // Lanes that failed the check, for each group of four.
    I64 unsafe[MaxMembers / 4 + 1];
    I64 anyUnsafe = Zero<std::int64_t>();
    for (; k + 4 <= n; k += 4) {
      unsafe[k / 4] = ~quotients.Divide(a + k, out + k);
      anyUnsafe |= unsafe[k / 4];
    }
    if (!ExtendedIsHardware && k < n) {
      // The last one to three, with copies of the last in the lanes past
      // the end (where the x87 divides, its division is as quick).
      double x4[4], q4[4];
      for (int lane = 0; lane < 4; ++lane) x4[lane] = a[std::min(k + lane, n - 1)];
      unsafe[k / 4] = ~quotients.Divide(x4, q4);
      for (int lane = 0; k + lane < n; ++lane) out[k + lane] = q4[lane];
      anyUnsafe |= unsafe[k / 4];
      k = n;
    }
    // A safe quotient is finite; the others are checked as they are formed.
    if (AnyLane(anyUnsafe)) [[unlikely]] {
      for (int j = 0; j < k; ++j) {
        if (unsafe[j / 4][j % 4] != 0) {
          out[j] = StoredQuotient(a[j], b);
          finite &= !std::isinf(out[j]);
        }
      }
    }
  }
  for (; k < n; ++k) {
    out[k] = StoredQuotient(a[k], b);
    finite &= !std::isinf(out[k]);
  }
  return finite;
}
}  // namespace

PA_KERNEL void CheckedSelectionWeights(const CAgent* agents, int n, double* weights) {
  using namespace vec;
  double payoffs[MaxMembers];
  F64 smallestLanes = Broadcast(agents[0].payoff), largestLanes = smallestLanes;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const F64 swapped = FourRecords::Load(agents + k).Payoffs();  // members 1, 0, 3, 2
    Store(payoffs + k, InBlocks<1, 0>(swapped, swapped));
    smallestLanes = Min(smallestLanes, swapped);
    largestLanes = Max(largestLanes, swapped);
  }
  double smallest = MinLanes(smallestLanes);
  double largest = MaxLanes(largestLanes);
  for (; k < n; ++k) {
    payoffs[k] = agents[k].payoff;
    smallest = std::min(smallest, payoffs[k]);
    largest = std::max(largest, payoffs[k]);
  }

  double sum = 0;
  if (PlainSumsAreExact(smallest, largest, n)) {
    for (int j = 0; j < n; ++j) sum += payoffs[j];
  } else {
    // An overflowing sum stays infinite to the end of the loop.
    for (int j = 0; j < n; ++j) sum = StoredSum(sum, payoffs[j]);
  }
  if (std::isinf(sum)) throw ArithmeticError(ArithmeticFault::Overflow);
  if (sum == 0) (void)Divide(payoffs[0], sum);  // raises
  if (!StoredQuotients(payoffs, n, sum, weights)) throw ArithmeticError(ArithmeticFault::Overflow);
}
