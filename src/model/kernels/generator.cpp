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
#include "model/kernels/kernels.h"
#include "model/kernels/vector.h"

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

// One stride step of eight states: the 64-bit products, folded, put back
// in their lanes; min(r, r - m) over unsigned lanes is the conditional
// subtraction of the modulus.
PA_VECTOR_INLINE vec::U32 StrideStep(vec::U32 x) {
  vec::Products p = vec::MultiplyWide(x, powers.stride);
  p.first = (p.first & RandomModulus) + (p.first >> 31);  // folded residues, below 2^32
  p.second = (p.second & RandomModulus) + (p.second >> 31);
  const vec::U32 r = vec::Join(p);
  return vec::Min(r, r - static_cast<std::uint32_t>(RandomModulus));
}

std::int32_t StateAfter(std::int32_t state, std::uint32_t power) {
  return static_cast<std::int32_t>(MultiplyModulo(static_cast<std::uint32_t>(state), power));
}
}  // namespace

PA_KERNEL void FillStatesStrided(std::int32_t origin, std::int32_t* states, int count) {
  for (int i = 0; i < Strides; ++i) states[i] = StateAfter(origin, powers.first[i]);
  using vec::U32;
  U32 a = vec::Load<std::uint32_t>(states), b = vec::Load<std::uint32_t>(states + 8);
  U32 c = vec::Load<std::uint32_t>(states + 16), d = vec::Load<std::uint32_t>(states + 24);
  int i = Strides;
  for (; i + Strides <= count; i += Strides) {
    a = StrideStep(a);
    b = StrideStep(b);
    c = StrideStep(c);
    d = StrideStep(d);
    vec::Store(states + i, a);
    vec::Store(states + i + 8, b);
    vec::Store(states + i + 16, c);
    vec::Store(states + i + 24, d);
  }
  for (; i < count; ++i) states[i] = StateAfter(states[i - Strides], powers.stride);
}
