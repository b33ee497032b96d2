/*
 * Sizes a run's slots and phase histogram once, at construction, and finds the slot and generation
 * range that Add() then reuses until a generation falls outside it.
 */
#include "figures/run_recorder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace figures {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();
// Minima start at the top and maxima at the bottom, so the first generation added replaces both
// without a special case.
constexpr RunRecorder::Slot EmptySlot{Infinity,
                                      -Infinity,
                                      Infinity,
                                      -Infinity,
                                      Infinity,
                                      -Infinity,
                                      std::numeric_limits<int>::max(),
                                      std::numeric_limits<int>::min()};

}  // namespace

RunRecorder::RunRecorder(int totalGenerations, int columns) : totalGenerations_(totalGenerations), columns_(columns) {
  // These checks also keep SeekSlot() from dividing by zero: both the total and the slot count are
  // at least 1.
  if (totalGenerations < 1) {
    throw std::invalid_argument("a run figure needs at least one generation, not " + std::to_string(totalGenerations));
  }
  if (columns < MinColumns || columns > MaxColumns) {
    throw std::invalid_argument("a run figure's panel is " + std::to_string(MinColumns) + " to " +
                                std::to_string(MaxColumns) + " columns wide, not " + std::to_string(columns));
  }
  slots_.assign(static_cast<std::size_t>(std::min(totalGenerations, columns)), EmptySlot);
  phase_.assign(static_cast<std::size_t>(PhaseBins) * PhaseBins, 0);
}

bool RunRecorder::SeekSlot(int generation) noexcept {
  // Rejected before any member changes, so the current slot stays valid for the next Add().
  if (generation < 0 || generation >= totalGenerations_) return false;
  // Generation g belongs to slot floor(g n / G), and slot s holds the
  // generations from ceil(s G / n) up to, not including, ceil((s + 1) G / n).
  const std::int64_t n = static_cast<std::int64_t>(slots_.size());
  const std::int64_t total = totalGenerations_;
  const std::int64_t s = generation * n / total;
  slot_ = static_cast<int>(s);
  // Adding n - 1 rounds the division up. With 250 generations in 100 slots, generation 7 gives
  // slot 2, which runs from 5 up to, not including, 8.
  slotBegin_ = static_cast<int>((s * total + n - 1) / n);
  slotEnd_ = static_cast<int>(((s + 1) * total + n - 1) / n);
  return true;
}

}  // namespace figures
