// A run's series in memory as numpy arrays share it without a copy: the
// generations kept, the fractions fA, fP and fPA, and the integers: the
// groups at war, the agents that carry A, P and both, and the population.
// Every fraction is its count divided by the population, computed once,
// here, in double precision: the same value that a series.nc read with
// numpy or xarray gives, bit for bit.
//
// The engine appends to the arrays; those handed to Python cover what was
// appended before they were made, and own a reference to the arrays, so
// they stay valid after whatever made them is gone.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "series/run_series.h"

namespace py = pybind11;

class SeriesArrays {
 public:
  // The integer columns, in their order in Arrays()'s block.
  enum Column { Wars, A, P, PA, Members, Columns };

  // Room for `capacity` generations, taken from the system as it is used.
  // `numbered`: the generations kept are stored too (otherwise they are 0,
  // 1, 2, ...). Throws std::bad_alloc.
  SeriesArrays(std::int64_t capacity, bool numbered);
  // Room for `capacity` generations, holding a copy of what `from` holds.
  SeriesArrays(const SeriesArrays& from, std::int64_t capacity);
  // A run's series, as its recorder kept it.
  explicit SeriesArrays(const RunSeries& series);

  std::int64_t size() const { return size_; }
  std::int64_t capacity() const { return capacity_; }
  bool numbered() const { return generations_ != nullptr; }

  // Appends a generation; there must be room for it.
  void Append(std::int64_t generation, int a, int p, int pa, int members, int wars) {
    if (generations_) generations_[size_] = generation;
    const double population = members;
    fractions_[size_] = a / population;
    fractions_[capacity_ + size_] = p / population;
    fractions_[2 * capacity_ + size_] = pa / population;
    const std::int32_t values[Columns] = {wars, a, p, pa, members};
    for (int c = 0; c < Columns; ++c) integers_[c * capacity_ + size_] = values[c];
    ++size_;
  }

  std::int64_t Generation(std::int64_t i) const { return generations_ ? generations_[i] : i; }
  std::int32_t At(Column column, std::int64_t i) const { return integers_[column * capacity_ + i]; }

  // Read-only arrays over the first `size` generations, each owning a
  // reference to the arrays: (generations or None, fractions of shape
  // (3, size): fA, fP, fPA; integers of shape (5, size): wars, A, P, PA,
  // members).
  static py::tuple Arrays(const std::shared_ptr<SeriesArrays>& arrays, std::int64_t size);

 private:
  std::int64_t capacity_ = 0, size_ = 0;
  std::unique_ptr<double[]> fractions_;        // fA, fP and fPA, `capacity_` each
  std::unique_ptr<std::int32_t[]> integers_;   // the Columns, `capacity_` each
  std::unique_ptr<std::int64_t[]> generations_;
};
