// The selection weights of a group: each payoff divided by the payoff sum.
//
// Matches SelectionWeights (selection.cpp): every sum and quotient formed in
// extended precision and rounded to double, with the same arithmetic errors.
//
// The payoffs are read four records at a time (records_avx2.h), with their
// smallest and largest value. Where the sum's operands provably lie close
// enough for double additions to be exact (stored_sum.h), the sum is a
// plain double sum. The quotients are double divisions, four at a time,
// each checked for being the rounded extended quotient:
//
//   payoffs:   x0   x1   x2   x3
//   q = x / s: q0   q1   q2   q3      double quotients
//   r = x - qs: r0  r1   r2   r3      exact remainders (fused multiply-add)
//   safe:      |r| far below half a unit of q, operands in the normal range
//
// An unsafe lane (about one in a thousand) is divided in extended precision.
#include <cmath>

#include "model/kernels/kernels.h"
#include "model/kernels/records_avx2.h"
#include "model/kernels/stored_sum.h"

namespace {
inline double StoredQuotient(double a, double b) { return static_cast<double>(static_cast<Extended>(a) / b); }

// The extended quotient rounded to double differs from the double quotient
// q = a / b only when the exact quotient lies within half an extended unit
// of a midpoint between q and its neighbour, half a double unit u from q
// (for q not a power of two). The remainder r = a - q b, which a fused
// multiply-add gives exactly, places the exact quotient at q + r / b; where
// |r| < |b| u / 2 (1 - 2^-10), with u = 2^(e - 52) for q in [2^e, 2^(e+1)),
// it lies far closer to q than that, and q is the stored quotient. Operands
// and quotients far from the ends of the exponent range keep every step
// exact; all others are divided in extended precision. Returns whether
// every quotient is finite.
__attribute__((target("avx2,fma"))) bool StoredQuotients(const double* a, int n, double b, double* out) {
  bool finite = true;
  int k = 0;
  const double magnitude = std::fabs(b);
  if (magnitude >= 0x1p-900 && magnitude <= 0x1p900) {
    const __m256d divisor = _mm256_set1_pd(b);
    const __m256d exponentBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000));
    const __m256d fractionBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x000fffffffffffff));
    const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d halfUnitScale = _mm256_set1_pd(magnitude * 0x1p-53 * (1 - 0x1p-10));
    const __m256d smallest = _mm256_set1_pd(0x1p-900), largest = _mm256_set1_pd(0x1p900);
    for (; k + 4 <= n; k += 4) {
      const __m256d x = _mm256_loadu_pd(a + k);
      const __m256d q = _mm256_div_pd(x, divisor);
      const __m256d r = _mm256_fnmadd_pd(q, divisor, x);
      const __m256d unit = _mm256_and_pd(q, exponentBits);  // 2^e
      const __m256d size = _mm256_and_pd(x, magnitudeBits);
      __m256d safe = _mm256_cmp_pd(_mm256_and_pd(r, magnitudeBits), _mm256_mul_pd(unit, halfUnitScale), _CMP_LT_OQ);
      safe = _mm256_and_pd(safe, _mm256_cmp_pd(unit, smallest, _CMP_GE_OQ));
      safe = _mm256_and_pd(safe, _mm256_cmp_pd(unit, largest, _CMP_LE_OQ));
      safe = _mm256_and_pd(safe, _mm256_cmp_pd(size, smallest, _CMP_GE_OQ));
      safe = _mm256_and_pd(safe, _mm256_cmp_pd(size, largest, _CMP_LE_OQ));
      safe = _mm256_andnot_pd(_mm256_cmp_pd(_mm256_and_pd(q, fractionBits), _mm256_setzero_pd(), _CMP_EQ_OQ), safe);
      _mm256_storeu_pd(out + k, q);
      // A safe quotient is finite; the others are checked as they are formed.
      const int unsafe = ~_mm256_movemask_pd(safe) & 0xf;
      if (unsafe != 0) [[unlikely]] {
        for (int lane = 0; lane < 4; ++lane) {
          if (unsafe >> lane & 1) {
            out[k + lane] = StoredQuotient(a[k + lane], b);
            finite &= !std::isinf(out[k + lane]);
          }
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

__attribute__((target("avx2,fma"))) void SelectionWeightsAvx2(const CAgent* agents, int n, double* weights) {
  double payoffs[MaxMembers];
  __m256d smallestLanes = _mm256_set1_pd(agents[0].payoff), largestLanes = smallestLanes;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d four = FourRecords::Load(agents + k).Payoffs();
    _mm256_storeu_pd(payoffs + k, four);
    smallestLanes = _mm256_min_pd(smallestLanes, four);
    largestLanes = _mm256_max_pd(largestLanes, four);
  }
  const __m128d low = _mm_min_pd(_mm256_castpd256_pd128(smallestLanes), _mm256_extractf128_pd(smallestLanes, 1));
  const __m128d high = _mm_max_pd(_mm256_castpd256_pd128(largestLanes), _mm256_extractf128_pd(largestLanes, 1));
  double smallest = std::min(_mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)));
  double largest = std::max(_mm_cvtsd_f64(high), _mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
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
