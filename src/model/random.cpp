#include "model/random.h"
#include "model/vector_code.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <immintrin.h>

namespace random_detail {
Upcoming upcoming{{}, 0, 0, 1, 0};
}  // namespace random_detail

namespace {
using random_detail::BlockSize;
using random_detail::upcoming;

constexpr std::uint64_t Modulus = RandomModulus;

// x * c mod (2^31 - 1) for 0 < x, c < 2^31 - 1: since 2^31 = 1 modulo the
// modulus, folding the high bits onto the low ones keeps the residue; one
// fold leaves a value below twice the modulus, never equal to it.
constexpr std::uint32_t MulMod(std::uint64_t x, std::uint64_t c) {
  std::uint64_t p = x * c;
  p = (p & Modulus) + (p >> 31);
  return static_cast<std::uint32_t>(p >= Modulus ? p - Modulus : p);
}

constexpr int Lanes = 32;  // independent strides computed side by side

struct Powers {
  std::uint32_t first[Lanes];  // multiplier^1 ... multiplier^Lanes
  std::uint32_t stride;        // multiplier^Lanes
};
constexpr Powers MakePowers() {
  Powers p{};
  std::uint32_t a = 1;
  for (int i = 0; i < Lanes; ++i) {
    a = MulMod(a, RandomMultiplier);
    p.first[i] = a;
  }
  p.stride = a;
  return p;
}
constexpr Powers powers = MakePowers();

// Computes count >= Lanes states after `origin`: the first Lanes from the
// origin, each later one from the state Lanes places before it.
void FillStatesScalar(std::int32_t origin, std::int32_t* states, int count) {
  for (int i = 0; i < Lanes; ++i) states[i] = static_cast<std::int32_t>(MulMod(static_cast<std::uint32_t>(origin), powers.first[i]));
  for (int i = Lanes; i < count; ++i)
    states[i] = static_cast<std::int32_t>(MulMod(static_cast<std::uint32_t>(states[i - Lanes]), powers.stride));
}

// The same with eight states to a vector: the even and odd 32-bit elements
// are multiplied separately into 64-bit products, folded, and put back
// together; min(r, r - m) over unsigned 32-bit elements is the conditional
// subtraction of the modulus. The four vectors of the strides stay in
// registers, so that four independent steps are under way at once.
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

__attribute__((target("avx2"))) void FillStatesAvx2(std::int32_t origin, std::int32_t* states, int count) {
  static_assert(Lanes == 32);
  FillStatesScalar(origin, states, Lanes);
  auto* vectors = reinterpret_cast<__m256i*>(states);
  __m256i a = _mm256_loadu_si256(vectors), b = _mm256_loadu_si256(vectors + 1);
  __m256i c = _mm256_loadu_si256(vectors + 2), d = _mm256_loadu_si256(vectors + 3);
  int i = Lanes;
  for (; i + Lanes <= count; i += Lanes) {
    a = StrideStep(a);
    b = StrideStep(b);
    c = StrideStep(c);
    d = StrideStep(d);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i + 8), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i + 16), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + i + 24), d);
  }
  for (; i < count; ++i)
    states[i] = static_cast<std::int32_t>(MulMod(static_cast<std::uint32_t>(states[i - Lanes]), powers.stride));
}

void FillStates(std::int32_t origin, std::int32_t* states, int count) {
  if (VectorCodeEnabled()) FillStatesAvx2(origin, states, count);
  else FillStatesScalar(origin, states, count);
}
}  // namespace

void random_detail::Refill() { Reserve(1); }

void random_detail::Reserve([[maybe_unused]] int count) {
  assert(count <= BlockSize / 2);
  // Keep the states still to come (scripted ones, or the tail of the
  // block), move them to the front and compute the ones after them.
  const std::int32_t before = RandomState();
  const int kept = upcoming.end - upcoming.next;
  std::copy(upcoming.states + upcoming.next, upcoming.states + upcoming.end, upcoming.states);
  upcoming.drawsBeforeBlock += static_cast<std::uint64_t>(upcoming.next);
  upcoming.origin = before;
  upcoming.next = 0;
  const std::int32_t last = kept > 0 ? upcoming.states[kept - 1] : before;
  FillStates(last, upcoming.states + kept, BlockSize - kept);
  upcoming.end = BlockSize;
}

std::int32_t RandomState() {
  return upcoming.next > 0 ? upcoming.states[upcoming.next - 1] : upcoming.origin;
}

std::uint64_t RandomDrawCount() {
  return upcoming.drawsBeforeBlock + static_cast<std::uint64_t>(upcoming.next);
}

namespace {
// Forgets the upcoming states; the sequence goes on from `origin`.
void Restart(std::int32_t origin, int end) {
  upcoming.drawsBeforeBlock += static_cast<std::uint64_t>(upcoming.next);
  upcoming.origin = origin;
  upcoming.next = 0;
  upcoming.end = end;
}
}  // namespace

void SetRandomState(std::int32_t state) {
  assert(state >= 1 && state < RandomModulus);
  Restart(state, 0);
}

void ScriptRandomStates(std::span<const std::int32_t> states) {
  assert(states.size() <= static_cast<std::size_t>(BlockSize / 2));
  Restart(RandomState(), static_cast<int>(states.size()));
  std::copy(states.begin(), states.end(), upcoming.states);
}

std::int32_t LehmerStep(std::int32_t state) {
  constexpr std::int32_t quotient = 44488, remainder = 3399;
  const std::int32_t hi = state / quotient, lo = state % quotient;
  std::int32_t t = RandomMultiplier * lo - remainder * hi;
  if (t <= 0) t += RandomModulus;
  return t;
}

std::int32_t StateForValue(long double u) {
  long double t = std::nearbyintl(u * RandomModulus);
  return static_cast<std::int32_t>(std::clamp<long double>(t, 1, RandomModulus - 1));
}

namespace {
// The first state in 1 ... 2^31 - 2 that does not pass, or 2^31 - 1 when all
// pass; pass(t) must hold for a prefix of the states. The draw values are
// t / (2^31 - 1) within rounding, so the answer lies next to p * (2^31 - 1)
// and a few steps from that estimate find it.
template <typename Pass>
std::int64_t FirstFailing(double p, Pass pass) {
  const long double estimate = std::ceil(static_cast<long double>(p) * RandomModulus);
  std::int64_t t = static_cast<std::int64_t>(std::clamp<long double>(estimate, 1, RandomModulus));
  while (t > 1 && !pass(static_cast<std::int32_t>(t - 1))) --t;
  while (t < RandomModulus && pass(static_cast<std::int32_t>(t))) ++t;
  return t;
}
}  // namespace

ChanceThreshold ChanceThreshold::Below(double p) {
  if (std::isnan(p)) return ChanceThreshold(1);
  return ChanceThreshold(FirstFailing(p, [p](std::int32_t t) { return DrawValue(t) < p; }));
}

ChanceThreshold ChanceThreshold::AtMost(double p) {
  if (std::isnan(p)) return ChanceThreshold(1);
  return ChanceThreshold(FirstFailing(p, [p](std::int32_t t) { return DrawValue(t) <= p; }));
}
