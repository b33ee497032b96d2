// The public-good payoffs of a group, four members at a time.
//
// Matches AccrueMembers (selection.cpp), for traits of 0 or 1.
//
// A group's payoffs take very few values before this stage: 0, and the one
// exchange gain of its tolerant members. So the accrued payoff is computed
// once per value and traitA, in extended precision exactly as the scalar
// version computes it, and then only looked up: results[payoff is not 0]
// [traitA]. Four records at a time (see records_avx2.h) while every payoff
// is ±0 or the last new value seen:
//
//   payoffs:  p0  p1  p2  p3     zero?  seen?          (lane masks)
//   traitA:   a0  a1  a2  a3     moved to the sign bit, it selects
//   accrued:  results[p != 0][a] per lane, written back into the records
//
// A new value sends its four members through the scalar lookup, which
// computes and remembers it.
#include <cmath>
#include <cstring>

#include "model/kernels/kernels.h"
#include "model/kernels/records_avx2.h"

namespace {
class Accrual {
  PayoffTerms terms_;

  double Of(double payoff, int traitA) const {
    Extended accrued = payoff + terms_.baseline;
    accrued += terms_.share;
    if (traitA == 0) accrued -= terms_.cost;
    return static_cast<double>(accrued);
  }

 public:
  explicit Accrual(const PayoffTerms& terms)
      : terms_(terms), result{{Of(0, 0), Of(0, 1)}, {Of(0, 0), Of(0, 1)}} {}

  // One member; returns whether its payoff overflowed.
  bool Accrue(CAgent& member) {
    std::uint64_t bits;
    std::memcpy(&bits, &member.payoff, sizeof bits);
    const bool nonzero = (bits << 1) != 0;
    if (nonzero & (bits != seen)) [[unlikely]] {
      seen = bits;
      result[1][0] = Of(member.payoff, 0);
      result[1][1] = Of(member.payoff, 1);
    }
    const double* row = nonzero ? result[1] : result[0];
    member.payoff = row[member.traitA];
    return std::isinf(member.payoff);
  }

  double result[2][2];     // by [payoff is not 0][traitA]
  std::uint64_t seen = 0;  // bits of the last new payoff (+0 before any)
};
}  // namespace

__attribute__((target("avx2"))) bool AccruePayoffsAvx2(CAgent* agents, int size, const PayoffTerms& terms) {
  Accrual accrual(terms);
  bool overflow = false;
  __m256d infinite = _mm256_setzero_pd();
  int i = 0;
  for (; i + 4 <= size; i += 4) {
    const FourRecords records = FourRecords::Load(agents + i);
    const __m256i payoffs = _mm256_castpd_si256(records.Payoffs());
    const __m256i zero = _mm256_cmpeq_epi64(_mm256_slli_epi64(payoffs, 1), _mm256_setzero_si256());
    const __m256i seen = _mm256_cmpeq_epi64(payoffs, _mm256_set1_epi64x(static_cast<long long>(accrual.seen)));
    if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(zero, seen))) != 0xf) [[unlikely]] {
      for (int k = i; k < i + 4; ++k) overflow |= accrual.Accrue(agents[k]);
      continue;
    }
    // traitA moved to the sign bit selects.
    const __m256d otherwise = _mm256_castsi256_pd(_mm256_slli_epi64(records.TraitWords(), 63));
    const __m256d fromZero =
        _mm256_blendv_pd(_mm256_set1_pd(accrual.result[0][0]), _mm256_set1_pd(accrual.result[0][1]), otherwise);
    const __m256d fromSeen =
        _mm256_blendv_pd(_mm256_set1_pd(accrual.result[1][0]), _mm256_set1_pd(accrual.result[1][1]), otherwise);
    const __m256d accrued = _mm256_blendv_pd(fromSeen, fromZero, _mm256_castsi256_pd(zero));
    infinite = _mm256_or_pd(infinite, _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), accrued),
                                                    _mm256_set1_pd(INFINITY), _CMP_EQ_OQ));
    records.StoreWithPayoffs(agents + i, accrued);
  }
  for (; i < size; ++i) overflow |= accrual.Accrue(agents[i]);
  return overflow || _mm256_movemask_pd(infinite) != 0;
}
