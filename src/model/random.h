// The one random source of the simulation: the minimal standard Lehmer
// generator x' = 48271 x mod (2^31 - 1), with one process-wide state.
//
// Every decision of a run is a draw from this sequence, so the order of the
// draws is part of the model's behaviour. A draw is the new state t, read as
// the extended-precision value t * (1 / (2^31 - 1)). The three ways the
// model turns a draw into a decision are the index draw, the coin flip and
// the chance test below.
//
// Upcoming states are computed ahead in blocks, several independent strides
// at once, rather than one step after the other: the sequence is the same,
// but the program no longer waits on the latency of every single step. The
// state the model sees is always the one of the last draw it took.
#pragma once

#include <cstdint>
#include <span>

inline constexpr std::int32_t RandomModulus = 2147483647;   // 2^31 - 1, prime
inline constexpr std::int32_t RandomMultiplier = 48271;
// 1 / (2^31 - 1) held with a 64-bit significand.
inline constexpr long double RandomScale = 1.0L / 2147483647.0L;

namespace random_detail {
inline constexpr int BlockSize = 4096;
struct Upcoming {
  std::int32_t states[BlockSize + 16];  // room for vector reads past the states taken
  int next;             // index of the next state to hand out
  int end;              // states[next .. end) are still to come
  std::int32_t origin;  // the state that precedes states[0]
  std::uint64_t drawsBeforeBlock;
};
extern Upcoming upcoming;
void Refill();
void Reserve(int count);
}  // namespace random_detail

// Takes one draw and returns its state t, 1 <= t <= 2^31 - 2.
inline std::int32_t NextRandomState() {
  using namespace random_detail;
  if (upcoming.next == upcoming.end) [[unlikely]] Refill();
  return upcoming.states[upcoming.next++];
}

// Takes `count` draws at once (at most 2048) and returns their states, in
// order. The pointer is valid until the next draw is taken. For stages that
// know how many draws they take; `GiveBackRandomStates` returns the last
// ones untaken when a stage ends early. Vector code may read up to 16
// values past the last state taken, and must not use them.
inline const std::int32_t* TakeRandomStates(int count) {
  using namespace random_detail;
  if (upcoming.end - upcoming.next < count) [[unlikely]] Reserve(count);
  const std::int32_t* states = upcoming.states + upcoming.next;
  upcoming.next += count;
  return states;
}
inline void GiveBackRandomStates(int count) { random_detail::upcoming.next -= count; }

// The value of a draw with state t, strictly between 0 and 1.
inline long double DrawValue(std::int32_t t) { return t * RandomScale; }

// One draw: a value strictly between 0 and 1, in extended precision.
inline long double RandomUniform() { return DrawValue(NextRandomState()); }

// Index draw over n: RandomUniform() * n truncated toward zero; 0 for n = 0.
// t * n / (2^31 - 1) is never within 1 / (2^31 - 1) of an integer, so the
// integer quotient equals the truncated extended product exactly. For a
// product p = q (2^31 - 1) + r below 2^62, p + (p >> 31) + 1 lies in
// [q 2^31, q 2^31 + 2^31), so shifting it gives the quotient q.
inline int IndexOfState(std::int32_t t, int n) {
  const std::uint64_t p = static_cast<std::uint64_t>(t) * static_cast<std::uint64_t>(n);
  return static_cast<int>((p + (p >> 31) + 1) >> 31);
}
inline int DrawIndex(int n) { return IndexOfState(NextRandomState(), n); }

// Coin flip: true (the first outcome) when the draw is below 0.5, that is
// when t < 2^30, since (2^31 - 1) / 2 lies halfway between two states.
inline constexpr std::int32_t CoinThreshold = 1 << 30;
inline bool DrawCoin() { return NextRandomState() < CoinThreshold; }

// Chance test: true when the draw is below p. The draw is taken whatever p is.
inline bool DrawBelow(double p) { return RandomUniform() < p; }

// A chance test with a fixed probability, prepared once for many draws: a
// draw passes when its state lies below the first state whose value is not
// below p (or at most p, for an inclusive test). Draw values grow with the
// state, so this decides every draw exactly as the floating comparison does.
class ChanceThreshold {
 public:
  static ChanceThreshold Below(double p);    // draw < p
  static ChanceThreshold AtMost(double p);   // draw <= p
  bool Passes(std::int32_t t) const { return t < limit_; }
  bool Draw() const { return Passes(NextRandomState()); }
  std::int64_t limit() const { return limit_; }

 private:
  explicit ChanceThreshold(std::int64_t limit) : limit_(limit) {}
  std::int64_t limit_;
};

// The state after the last draw (1 at start-up).
std::int32_t RandomState();
// Number of draws taken since start-up.
std::uint64_t RandomDrawCount();
// Continues the sequence from the given state (1 ... 2^31 - 2). The program
// never calls this; tests and benchmarks use it to start from a known point.
void SetRandomState(std::int32_t state);
// Makes the next draws return exactly these states, then continues the
// sequence from the last of them. A seam for tests that replay a stage
// against a chosen list of draws; at most half a block (2048) of states.
void ScriptRandomStates(std::span<const std::int32_t> states);

// One step of the generator by Schrage's method, the reference definition.
std::int32_t LehmerStep(std::int32_t state);
// The state closest to a wanted draw value, for tests that script draws.
std::int32_t StateForValue(long double u);
