// A run's time series as a study keeps it: at the generations of a grid,
// the numbers of agents that carry A, P and both, and the groups at war;
// and the compact file that holds one run's series.
//
// The population is constant within a run, so these counts are the run's
// exact state: the log's fractions are the counts divided by the
// population (`members`).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/group.h"
#include "run/run_observer.h"

// A count of agents. However members move between groups, a run never has
// more agents than its groups can hold, which a 16-bit count holds.
using SeriesCount = std::int16_t;
static_assert(MaxGroups * MaxMembers <= INT16_MAX, "a run's population must fit in a 16-bit count");
// The groups at war in a generation; at most every group.
using SeriesWars = std::int8_t;
static_assert(MaxGroups <= INT8_MAX, "the groups at war must fit in an 8-bit integer");

// The generations kept from a run of `planned` generations (numbered 0 to
// planned - 1) when every `every`-th is kept: 0, every, 2 every, ... and
// the last planned generation, planned - 1, whether or not it falls on a
// multiple. `every` = 0 keeps none, and so does a run of no generations.
//
// A run that ends early (an arithmetic error, or a stop) keeps the grid's
// generations that it completed, and no others: the grid is always that of
// the complete run, so that every run of a study has its values at the same
// generations and an early end only leaves the rest of the grid empty. The
// last generation it completed is kept only when it lies on the grid.
class SeriesGrid {
 public:
  SeriesGrid() = default;
  // Throws std::invalid_argument for a negative number.
  SeriesGrid(std::int64_t planned, std::int64_t every);

  std::int64_t planned() const { return planned_; }
  std::int64_t every() const { return every_; }
  // The generations a complete run keeps.
  std::int64_t size() const { return size_; }
  // The index-th kept generation, 0 <= index < size().
  std::int64_t Generation(std::int64_t index) const;
  bool Keeps(std::int64_t generation) const;
  // The kept generations of a run that completed `generationsRun`
  // generations, 0 to generationsRun - 1: those below generationsRun.
  std::int64_t KeptOf(std::int64_t generationsRun) const;
  // Every kept generation, in order.
  std::vector<std::int64_t> Generations() const;

  friend bool operator==(const SeriesGrid&, const SeriesGrid&) = default;

 private:
  std::int64_t planned_ = 0, every_ = 0;
  std::int64_t size_ = 0;
};

// The most generations a run's series keeps. A run's series is held in
// memory while the run goes on (7 bytes a generation), and series.nc's
// writer holds a block of runs' rows (about 112 bytes a generation), so
// the commands refuse a spacing that keeps more, and name the smallest
// one that fits.
inline constexpr std::int64_t MaxKeptGenerations = 1000000;
// The smallest spacing (every) at which a run of `planned` generations
// keeps at most MaxKeptGenerations: 1 up to that many generations.
std::int64_t SmallestSpacing(std::int64_t planned);

// One run's series: the counts and wars at the grid's first Kept()
// generations. Each vector holds Kept() values.
struct RunSeries {
  SeriesGrid grid;
  std::int32_t members = 0;         // the run's population
  std::int64_t generationsRun = 0;  // the generations it completed
  std::vector<SeriesCount> a, p, pa;
  std::vector<SeriesWars> wars;

  std::int64_t Kept() const { return static_cast<std::int64_t>(a.size()); }
  friend bool operator==(const RunSeries&, const RunSeries&) = default;
};

// The agents of a population of `members` that a population-wide fraction
// stands for: the fraction times the population, to the nearest integer.
// The fraction is the count divided by the population to within a few
// units in its last place, so this is the count exactly.
int CountOf(double fraction, std::int32_t members);

// Gathers a run's series as the run goes on: told every completed
// generation, from 0 and in order, it keeps those on the grid. Memory: the
// grid's values of one run, reserved at the start.
class SeriesRecorder {
 public:
  // Throws std::invalid_argument for a population below 1 or above what a
  // SeriesCount holds.
  SeriesRecorder(SeriesGrid grid, std::int32_t members);

  // A completed generation. Throws std::logic_error when it is not the one
  // after the last, or lies beyond the planned generations, and
  // std::invalid_argument for counts that no population of `members`
  // agents has (each from 0 to members, PA at most A and at most P, A and P
  // together covering at most members) or wars outside 0 to 127.
  void Record(std::int64_t generation, int a, int p, int pa, int wars);
  // The same from the log's fractions, by CountOf.
  void Record(std::int64_t generation, const Frequencies& f, int wars);

  const RunSeries& series() const { return series_; }
  RunSeries Take() { return std::move(series_); }

 private:
  RunSeries series_;
};

// A per-run series file that cannot be read. The message says what is
// wrong, to follow the file's name and a colon: "empty", "truncated: ...",
// "damaged: ...", "another run's series: ...", and so on.
class SeriesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The per-run file of a series, tagged with `identity` (the study passes
// the run's own name, so that a file in the wrong place is caught).
//
// Layout, integers little-endian:
//   8 bytes  "PASERIES"
//   u32      format version (1)
//   u32      identity's length n, then its n bytes
//   i32      members
//   i64      planned generations, i64 every, i64 generations run
//   i64      kept generations k
//   u64      the payload's length before and after compression
//   ...      the payload, compressed with zlib: for each of A, P and PA its
//            k counts as differences from the one before (the first from
//            0), each zigzag-coded into a base-128 varint; then the k wars,
//            a byte each
//   u32      CRC-32 of every byte before it
// The counts of successive generations differ by a few agents, so their
// differences take a byte each before zlib (Huffman coding alone); a
// default run's 50,000 generations take about 2.2 bytes each.
std::string EncodeRunSeries(const RunSeries& series, std::string_view identity);

// What a per-run file's header says of its series.
struct RunSeriesHeader {
  SeriesGrid grid;
  std::int32_t members = 0;
  std::int64_t generationsRun = 0;
  std::int64_t kept = 0;  // the grid's generations it holds
};

// Checks a per-run file as DecodeRunSeries does, but for its payload:
// every byte against the checksum (so any truncation, extension or
// changed byte), the format, the identity and the header; but the payload
// is not decompressed, nor its counts checked. A tenth or less of a full
// decode's time, for the checks that are made often. Throws
// SeriesFileError with the reason.
RunSeriesHeader CheckRunSeriesFile(std::string_view bytes, std::string_view identity);

// The largest per-run file of a series of `kept` generations tagged with
// an identity of `identityLength` bytes, for reading one back with a
// bound.
std::uint64_t MaxRunSeriesFileBytes(std::int64_t kept, std::size_t identityLength);

// Reads a per-run file back, checking all of it: what a file of the
// format starts with, the version, the lengths against the file's size
// (a truncated or extended file), the checksum (any changed byte), the
// identity, and the series itself (the grid, the number of values, each
// count possible in the population). Throws SeriesFileError with the
// reason.
RunSeries DecodeRunSeries(std::string_view bytes, std::string_view identity);
