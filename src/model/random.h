// The random source of the simulation: the minimal standard Lehmer
// generator x' = 48271 x mod (2^31 - 1).
//
// Every decision of a run is a draw from this sequence, so the order of the
// draws is part of the model's behaviour. A draw is the new state t, read as
// the extended-precision value t * (1 / (2^31 - 1)). The three ways the
// model turns a draw into a decision are the index draw, the coin flip and
// the chance test below.
//
// A RandomSource is a value: each run draws from the one it is given, and
// two sources never share anything. A copy draws the same sequence as the
// source it was copied from, from where that one stood. Upcoming states are
// computed ahead in blocks rather than one step after the other (by the
// generator's kernel when the source's kernel set holds it); the sequence is
// the same, but a run no longer waits on the latency of every single step.
// The state a source reports is always the one of the last draw taken.
#pragma once

#include <cstdint>
#include <span>

#include "model/extended.h"

#include "model/kernels/kernel_set.h"

inline constexpr std::int32_t RandomModulus = 2147483647;   // 2^31 - 1, prime
inline constexpr std::int32_t RandomMultiplier = 48271;
// 1 / (2^31 - 1) held with a 64-bit significand.
inline constexpr Extended RandomScale = Extended(1) / 2147483647;

// The value of a draw with state t, strictly between 0 and 1.
inline Extended DrawValue(std::int32_t t) { return t * RandomScale; }

// Index draw over n: the draw's value times n truncated toward zero; 0 for
// n = 0. t * n / (2^31 - 1) is never within 1 / (2^31 - 1) of an integer, so
// the integer quotient equals the truncated extended product exactly. For a
// product p = q (2^31 - 1) + r below 2^62, p + (p >> 31) + 1 lies in
// [q 2^31, q 2^31 + 2^31), so shifting it gives the quotient q.
inline int IndexOfState(std::int32_t t, int n) {
  const std::uint64_t p = static_cast<std::uint64_t>(t) * static_cast<std::uint64_t>(n);
  return static_cast<int>((p + (p >> 31) + 1) >> 31);
}

// Coin flip: the first outcome when the draw is below 0.5, that is when
// t < 2^30, since (2^31 - 1) / 2 lies halfway between two states.
inline constexpr std::int32_t CoinThreshold = 1 << 30;

// x * c mod (2^31 - 1) for 0 < x, c < 2^31 - 1. Since 2^31 = 1 modulo the
// modulus, folding the product's high bits onto its low ones keeps the
// residue; one fold leaves a value below twice the modulus, never equal to
// it, and one subtraction finishes.
inline constexpr std::uint32_t MultiplyModulo(std::uint64_t x, std::uint64_t c) {
  constexpr std::uint64_t modulus = RandomModulus;
  std::uint64_t p = x * c;
  p = (p & modulus) + (p >> 31);
  return static_cast<std::uint32_t>(p >= modulus ? p - modulus : p);
}

// One step of the generator: the state that follows `state`.
inline std::int32_t NextGeneratorState(std::int32_t state) {
  return static_cast<std::int32_t>(MultiplyModulo(static_cast<std::uint32_t>(state), RandomMultiplier));
}

// The `count` states that follow `origin`, one generator step after
// another: how a random source computes its states ahead.
void FillStates(std::int32_t origin, std::int32_t* states, int count);

class RandomSource {
 public:
  // States computed ahead at a time.
  static constexpr int BlockSize = 4096;
  // The most draws a stage may take at once: a whole generation's
  // reproduction of a group or emigration of the population fits.
  static constexpr int MaxTaken = BlockSize / 2;

  // A source whose first draw follows `state` (1 ... 2^31 - 2), computing
  // its states ahead with the generator's kernel if `kernels` holds it and
  // the processor runs it.
  explicit RandomSource(std::int32_t state = 1, KernelSet kernels = RunnableKernels());
  // A source that has taken `drawsTaken` draws, the last of which left
  // it at `state`: it goes on exactly as the source it stands for would.
  static RandomSource Resumed(std::int32_t state, std::uint64_t drawsTaken, KernelSet kernels = RunnableKernels());

  // The kernels the source may use: it computes its states ahead with the
  // generator's kernel when the set holds it. A change applies from the
  // next block on; the states are the same either way.
  KernelSet kernels() const { return kernels_; }
  void SetKernels(KernelSet kernels);

  // One draw: its state t, 1 <= t <= 2^31 - 2.
  std::int32_t NextState() {
    if (next_ == end_) [[unlikely]] Reserve(1);
    return states_[next_++];
  }
  // Takes `count` draws at once (at most MaxTaken) and returns their
  // states, in order. The pointer is valid until the next draw is taken.
  // For stages that know how many draws they take; GiveBackStates returns
  // the last ones untaken when a stage ends early. Vector code may read up
  // to 16 values past the last state taken, and must not use them.
  const std::int32_t* TakeStates(int count) {
    if (end_ - next_ < count) [[unlikely]] Reserve(count);
    const std::int32_t* states = states_ + next_;
    next_ += count;
    return states;
  }
  void GiveBackStates(int count) { next_ -= count; }

  // One draw: a value strictly between 0 and 1, in extended precision.
  Extended RandomUniform() { return DrawValue(NextState()); }
  // Index draw over n (1 draw).
  int DrawIndex(int n) { return IndexOfState(NextState(), n); }
  // Coin flip: true for the first outcome (1 draw).
  bool DrawCoin() { return NextState() < CoinThreshold; }
  // Chance test: true when the draw is below p; the draw is taken whatever p is.
  bool DrawBelow(double p) { return RandomUniform() < p; }

  // The state after the last draw (the starting state before any draw).
  std::int32_t State() const { return next_ > 0 ? states_[next_ - 1] : origin_; }
  // Draws taken since the source was made.
  std::uint64_t DrawCount() const { return drawsBeforeBlock_ + static_cast<std::uint64_t>(next_); }

  // Makes the next draws return exactly these states, then continues the
  // sequence from the last of them. A seam for tests that replay a stage
  // against a chosen list of draws; at most MaxTaken states.
  void Script(std::span<const std::int32_t> states);

 private:
  // Makes at least `count` states available from next_ on.
  void Reserve(int count);

  alignas(64) std::int32_t states_[BlockSize + 16] = {};  // room for vector reads past the states taken
  int next_ = 0;                         // index of the next state to hand out
  int end_ = 0;                          // states_[next_ .. end_) are still to come
  std::int32_t origin_;                  // the state that precedes states_[0]
  std::uint64_t drawsBeforeBlock_ = 0;
  KernelSet kernels_;                    // of which only the generator's counts
};

// A chance test with a fixed probability, prepared once for many draws: a
// draw passes when its state lies below the first state whose value is not
// below p (or at most p, for an inclusive test). Draw values grow with the
// state, so this decides every draw exactly as the floating comparison does.
class ChanceThreshold {
 public:
  static ChanceThreshold Below(Extended p);  // draw < p
  static ChanceThreshold AtMost(double p);   // draw <= p
  bool Passes(std::int32_t t) const { return t < limit_; }
  bool Draw(RandomSource& random) const { return Passes(random.NextState()); }
  // The first state that does not pass (2^31 - 1 when every state passes).
  std::int64_t limit() const { return limit_; }

 private:
  explicit ChanceThreshold(std::int64_t limit) : limit_(limit) {}
  std::int64_t limit_;
};
