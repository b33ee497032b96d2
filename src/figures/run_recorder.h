// One run's series, collected for its figure while the run goes on.
//
// The recorder's memory is fixed when it is made and does not grow with the
// number of generations: the time series is kept as one slot per column of
// the figure's panel, holding the smallest and largest value of each series
// over the generations that fall into that column, and the phase diagram as
// a histogram of visits of PhaseBins x PhaseBins cells. A run of no more
// generations than the panel has columns gets one slot per generation, which
// then holds that generation's values.
//
// Add() is meant for the inner loop of a run: it allocates nothing, takes a
// few nanoseconds and never throws.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace figures {

class RunRecorder {
 public:
  // The panel's width in columns (units of the figure) when none is given.
  static constexpr int DefaultColumns = 1000;
  static constexpr int MinColumns = 100;
  static constexpr int MaxColumns = 8000;
  // Cells of the phase diagram along each axis.
  static constexpr int PhaseBins = 100;

  // The extremes of each series over the generations of one slot. A slot
  // that has had no generation yet is empty: its minima are above its maxima.
  struct Slot {
    double minA, maxA;
    double minP, maxP;
    double minPA, maxPA;
    int minWars, maxWars;

    bool Empty() const { return minA > maxA; }
  };

  // A recorder for a run of `totalGenerations` generations (at least 1)
  // drawn on a panel `columns` wide (MinColumns to MaxColumns). Throws
  // std::invalid_argument for values outside those ranges.
  explicit RunRecorder(int totalGenerations, int columns = DefaultColumns);

  // Records generation `generation` (0 to TotalGenerations() - 1; any other
  // is ignored). Frequencies are taken in [0, 1]: a value outside is drawn
  // at the nearer end, and one that is not a number at 0. Generations may
  // come in any order, but in order of generation is the fast way.
  void Add(int generation, double fA, double fP, double fPA, int wars) noexcept;

  int TotalGenerations() const { return totalGenerations_; }
  int Columns() const { return columns_; }

  // min(TotalGenerations(), Columns()) slots, slot s holding generations
  // g with floor(g x slots / TotalGenerations()) == s.
  std::span<const Slot> Slots() const { return slots_; }

  // Visits of each phase cell: row-major, row = bin of fP, column = bin of
  // fA, bin 0 holding the values from 0 and bin PhaseBins - 1 those up to 1.
  std::span<const std::uint32_t> PhaseCells() const { return phase_; }
  static int PhaseBin(double f) noexcept {
    const int bin = static_cast<int>(f * PhaseBins);
    return bin < PhaseBins ? bin : PhaseBins - 1;
  }

  // Calls of Add() that recorded a generation, and the latest generation
  // recorded (-1 before the first).
  std::int64_t RecordedGenerations() const { return recorded_; }
  int LastGeneration() const { return lastGeneration_; }

 private:
  // Points the current slot at the one holding `generation`; false for a
  // generation outside the run.
  bool SeekSlot(int generation) noexcept;
  // Two comparisons that compile to a max and a min without branches; a NaN
  // fails the first and becomes 0.
  static double Unit(double f) noexcept {
    f = f > 0.0 ? f : 0.0;
    return f < 1.0 ? f : 1.0;
  }

  int totalGenerations_;
  int columns_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> phase_;
  // The current slot and the generations it holds: [slotBegin_, slotEnd_).
  int slot_ = 0;
  int slotBegin_ = 0;
  int slotEnd_ = 0;
  std::int64_t recorded_ = 0;
  int lastGeneration_ = -1;
};

inline void RunRecorder::Add(int generation, double fA, double fP, double fPA, int wars) noexcept {
  if (generation < slotBegin_ || generation >= slotEnd_) [[unlikely]] {
    if (!SeekSlot(generation)) return;
  }
  fA = Unit(fA);
  fP = Unit(fP);
  fPA = Unit(fPA);
  Slot& s = slots_[static_cast<std::size_t>(slot_)];
  s.minA = fA < s.minA ? fA : s.minA;
  s.maxA = fA > s.maxA ? fA : s.maxA;
  s.minP = fP < s.minP ? fP : s.minP;
  s.maxP = fP > s.maxP ? fP : s.maxP;
  s.minPA = fPA < s.minPA ? fPA : s.minPA;
  s.maxPA = fPA > s.maxPA ? fPA : s.maxPA;
  s.minWars = wars < s.minWars ? wars : s.minWars;
  s.maxWars = wars > s.maxWars ? wars : s.maxWars;
  ++phase_[static_cast<std::size_t>(PhaseBin(fP) * PhaseBins + PhaseBin(fA))];
  ++recorded_;
  lastGeneration_ = generation > lastGeneration_ ? generation : lastGeneration_;
}

}  // namespace figures
