// Four member records at a time, for the selection kernels.
//
// A record is three 64-bit words, [traitA traitP] [payoff] [killed], so four
// records are twelve words, read as three vectors. The payoffs (w1, w4, w7,
// w10) and the trait words (w0, w3, w6, w9) each lie in different lanes of
// them:
//
//            lane 0  lane 1  lane 2  lane 3
//   first:    w0      w1      w2      w3
//   second:   w4      w5      w6      w7
//   third:    w8      w9      w10     w11
//
// Two blends and a permutation put each set in member order, and the
// inverse puts new payoffs back in their places.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "model/group.h"

struct FourRecords {
  __m256d first, second, third;

  __attribute__((target("avx2"))) static FourRecords Load(const CAgent* agents) {
    static_assert(sizeof(CAgent) == 3 * sizeof(double) && offsetof(CAgent, payoff) == sizeof(double));
    const auto* words = reinterpret_cast<const double*>(agents);
    return {_mm256_loadu_pd(words), _mm256_loadu_pd(words + 4), _mm256_loadu_pd(words + 8)};
  }
  // w4 w1 w10 w7, then swapped in pairs: w1 w4 w7 w10.
  __attribute__((target("avx2"))) __m256d Payoffs() const {
    return _mm256_permute4x64_pd(_mm256_blend_pd(_mm256_blend_pd(first, second, 0x9), third, 0x4), 0xB1);
  }
  // w0 w9 w6 w3, then lanes 0 3 2 1: w0 w3 w6 w9. traitA in bit 0 of each
  // word, traitP in bit 32.
  __attribute__((target("avx2"))) __m256i TraitWords() const {
    return _mm256_castpd_si256(
        _mm256_permute4x64_pd(_mm256_blend_pd(_mm256_blend_pd(first, second, 0x4), third, 0x2), 0x6C));
  }
  // Writes the four records back with these payoffs (members 0 to 3).
  __attribute__((target("avx2"))) void StoreWithPayoffs(CAgent* agents, __m256d payoffs) const {
    auto* words = reinterpret_cast<double*>(agents);
    const __m256d placed = _mm256_permute4x64_pd(payoffs, 0xB1);  // members 1, 0, 3, 2
    _mm256_storeu_pd(words, _mm256_blend_pd(first, placed, 0x2));
    _mm256_storeu_pd(words + 4, _mm256_blend_pd(second, placed, 0x9));
    _mm256_storeu_pd(words + 8, _mm256_blend_pd(third, placed, 0x4));
  }
};
