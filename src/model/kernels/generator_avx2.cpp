// The block generator, 32 independent strides at a time.
//
// Matches FillStates (random.cpp): the states that follow the origin, one
// generator step after another.
//
// State i + 32 is state i times 48271^32 (mod 2^31 - 1), so once the first
// 32 states are known every later one depends only on the state 32 places
// before it. Four vectors of eight strides each are stepped side by side:
//
//   a: states i+0  .. i+7     b: i+8  .. i+15     c: i+16 .. i+23     d: i+24 .. i+31
//        | x 48271^32 mod m         |                   |                   |
//   a': states i+32 .. i+39   b': i+40 .. i+47   c': i+48 .. i+55   d': i+56 .. i+63
#include <immintrin.h>

#include "model/kernels/kernels.h"

namespace {
constexpr int Strides = 32;
static_assert(Strides == 4 * 8, "four vectors of eight 32-bit lanes");

struct Powers {
  std::uint32_t first[Strides];  // multiplier^1 ... multiplier^Strides
  std::uint32_t stride;          // multiplier^Strides
};
constexpr Powers MakePowers() {
  Powers p{};
  std::uint32_t a = 1;
  for (int i = 0; i < Strides; ++i) {
    a = MultiplyModulo(a, RandomMultiplier);
    p.first[i] = a;
  }
  p.stride = a;
  return p;
}
constexpr Powers powers = MakePowers();

// One stride step of eight states: the even and odd 32-bit lanes are
// multiplied separately into 64-bit products, folded, and put back
// together; min(r, r - m) over unsigned lanes is the conditional
// subtraction of the modulus.
__attribute__((target("avx2"))) inline __m256i StrideStep(__m256i x) {
  const __m256i stride = _mm256_set1_epi64x(powers.stride);
  const __m256i modulus64 = _mm256_set1_epi64x(RandomModulus);
  const __m256i evenProduct = _mm256_mul_epu32(x, stride);
  const __m256i oddProduct = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), stride);
  // Folded residues, below 2^32, in the low halves.
  const __m256i even = _mm256_add_epi64(_mm256_and_si256(evenProduct, modulus64), _mm256_srli_epi64(evenProduct, 31));
  const __m256i odd = _mm256_add_epi64(_mm256_and_si256(oddProduct, modulus64), _mm256_srli_epi64(oddProduct, 31));
  const __m256i r = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  return _mm256_min_epu32(r, _mm256_sub_epi32(r, _mm256_set1_epi32(RandomModulus)));
}

std::int32_t StateAfter(std::int32_t state, std::uint32_t power) {
  return static_cast<std::int32_t>(MultiplyModulo(static_cast<std::uint32_t>(state), power));
}
}  // namespace

__attribute__((target("avx2"))) void FillStatesAvx2(std::int32_t origin, std::int32_t* states, int count) {
  for (int i = 0; i < Strides; ++i) states[i] = StateAfter(origin, powers.first[i]);
  auto* vectors = reinterpret_cast<__m256i*>(states);
  __m256i a = _mm256_loadu_si256(vectors), b = _mm256_loadu_si256(vectors + 1);
  __m256i c = _mm256_loadu_si256(vectors + 2), d = _mm256_loadu_si256(vectors + 3);
  int i = Strides;
  for (; i + Strides <= count; i += Strides) {
    a = StrideStep(a);
    b = StrideStep(b);
    c = StrideStep(c);
    d = StrideStep(d);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i + 8), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i + 16), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i + 24), d);
  }
  for (; i < count; ++i) states[i] = StateAfter(states[i - Strides], powers.stride);
}
