#include "model/random.h"

#include <algorithm>
#include <cassert>
#include <cmath>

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

constexpr int Lanes = 16;  // independent strides computed side by side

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

__attribute__((target_clones("avx2", "default")))
void FillBlock(std::int32_t origin, std::int32_t* states) {
  for (int i = 0; i < Lanes; ++i) states[i] = static_cast<std::int32_t>(MulMod(static_cast<std::uint32_t>(origin), powers.first[i]));
  for (int i = Lanes; i < BlockSize; ++i)
    states[i] = static_cast<std::int32_t>(MulMod(static_cast<std::uint32_t>(states[i - Lanes]), powers.stride));
}
}  // namespace

void random_detail::Refill() {
  const std::int32_t last = RandomState();
  upcoming.drawsBeforeBlock += static_cast<std::uint64_t>(upcoming.next);
  upcoming.origin = last;
  FillBlock(last, upcoming.states);
  upcoming.next = 0;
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
  assert(states.size() <= static_cast<std::size_t>(BlockSize));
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
