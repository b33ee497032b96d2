#include "model/random.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "model/kernels/kernels.h"

void FillStates(std::int32_t origin, std::int32_t* states, int count) {
  std::int32_t state = origin;
  for (int i = 0; i < count; ++i) states[i] = state = NextGeneratorState(state);
}

RandomSource::RandomSource(std::int32_t state, KernelSet kernels)
    : origin_(state), kernels_(RunnableKernels(kernels)) {
  assert(state >= 1 && state < RandomModulus);
}

RandomSource RandomSource::Resumed(std::int32_t state, std::uint64_t drawsTaken, KernelSet kernels) {
  RandomSource source(state, kernels);
  source.drawsBeforeBlock_ = drawsTaken;
  return source;
}

void RandomSource::SetKernels(KernelSet kernels) { kernels_ = RunnableKernels(kernels); }

void RandomSource::Reserve([[maybe_unused]] int count) {
  assert(count <= MaxTaken);
  // Keep the states still to come (scripted ones, or the tail of the
  // block), move them to the front and compute the ones after them.
  const std::int32_t before = State();
  const int kept = end_ - next_;
  std::copy(states_ + next_, states_ + end_, states_);
  drawsBeforeBlock_ += static_cast<std::uint64_t>(next_);
  origin_ = before;
  next_ = 0;
  const std::int32_t last = kept > 0 ? states_[kept - 1] : before;
  if (Uses(kernels_, Kernel::Generator)) FillStatesStrided(last, states_ + kept, BlockSize - kept);
  else FillStates(last, states_ + kept, BlockSize - kept);
  end_ = BlockSize;
}

void RandomSource::Script(std::span<const std::int32_t> states) {
  assert(states.size() <= static_cast<std::size_t>(MaxTaken));
  // The states still to come are forgotten; the script takes their place.
  const std::int32_t before = State();
  drawsBeforeBlock_ += static_cast<std::uint64_t>(next_);
  origin_ = before;
  next_ = 0;
  end_ = static_cast<int>(states.size());
  std::copy(states.begin(), states.end(), states_);
}

namespace {
// The first state in 1 ... 2^31 - 2 that does not pass, or 2^31 - 1 when all
// pass; pass(t) must hold for a prefix of the states. The draw values are
// t / (2^31 - 1) within rounding, so the answer lies next to p * (2^31 - 1)
// and a few steps from that estimate find it.
template <typename Pass>
std::int64_t FirstFailing(Extended p, Pass pass) {
  const Extended estimate = Ceil(p * RandomModulus);
  std::int64_t t = static_cast<std::int64_t>(std::clamp<Extended>(estimate, 1, RandomModulus));
  while (t > 1 && !pass(static_cast<std::int32_t>(t - 1))) --t;
  while (t < RandomModulus && pass(static_cast<std::int32_t>(t))) ++t;
  return t;
}
}  // namespace

ChanceThreshold ChanceThreshold::Below(Extended p) {
  if (IsNaN(p)) return ChanceThreshold(1);
  return ChanceThreshold(FirstFailing(p, [p](std::int32_t t) { return DrawValue(t) < p; }));
}

ChanceThreshold ChanceThreshold::AtMost(double p) {
  if (std::isnan(p)) return ChanceThreshold(1);
  return ChanceThreshold(FirstFailing(p, [p](std::int32_t t) { return DrawValue(t) <= p; }));
}
