#include "model/arithmetic.h"

#include <immintrin.h>

#include "model/vector_code.h"

namespace {
const char* MessageOf(ArithmeticFault fault) {
  switch (fault) {
    case ArithmeticFault::InvalidOperation: return "Invalid floating point operation";
    case ArithmeticFault::DivisionByZero: return "Floating point division by zero";
    case ArithmeticFault::Overflow: return "Floating point overflow";
  }
  return "";
}
}  // namespace

ArithmeticError::ArithmeticError(ArithmeticFault fault) : std::runtime_error(MessageOf(fault)), fault_(fault) {}

namespace {
inline double StoredQuotient(double a, double b) { return static_cast<double>(static_cast<long double>(a) / b); }

bool StoredQuotientsPortable(const double* a, int n, double b, double* out) {
  bool finite = true;
  for (int k = 0; k < n; ++k) {
    out[k] = StoredQuotient(a[k], b);
    finite &= !std::isinf(out[k]);
  }
  return finite;
}

// The extended quotient rounded to double differs from the double quotient
// q = a / b only when the exact quotient lies within half an extended unit
// of a midpoint between q and its neighbour, half a double unit u from q
// (for q not a power of two). The remainder r = a - q b, which a fused
// multiply-add gives exactly, places the exact quotient at q + r / b; where
// |r| < |b| u / 2 (1 - 2^-10), with u = 2^(e - 52) for q in [2^e, 2^(e+1)),
// it lies far closer to q than that, and q is the stored quotient. Operands
// and quotients far from the ends of the exponent range keep every step
// exact; all others, and the one quotient in about a thousand that lies
// near a midpoint, are divided in extended precision.
__attribute__((target("avx2,fma"))) bool StoredQuotientsAvx2(const double* a, int n, double b, double* out) {
  const double magnitude = std::fabs(b);
  if (!(magnitude >= 0x1p-900 && magnitude <= 0x1p900)) return StoredQuotientsPortable(a, n, b, out);
  const __m256d divisor = _mm256_set1_pd(b);
  const __m256d exponentBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000));
  const __m256d fractionBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x000fffffffffffff));
  const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d halfUnitScale = _mm256_set1_pd(magnitude * 0x1p-53 * (1 - 0x1p-10));
  const __m256d smallest = _mm256_set1_pd(0x1p-900), largest = _mm256_set1_pd(0x1p900);
  bool finite = true;
  int k = 0;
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
  return StoredQuotientsPortable(a + k, n - k, b, out + k) && finite;
}
}  // namespace

bool StoredQuotients(const double* a, int n, double b, double* out) {
  return VectorCodeEnabled() ? StoredQuotientsAvx2(a, n, b, out) : StoredQuotientsPortable(a, n, b, out);
}
