// A run's series in memory that numpy arrays share without a copy: the
// generations kept, the three fractions fA, fP and fPA, and the groups at
// war. The engine appends to the store; the arrays handed to Python cover
// what was appended before they were made, and own a reference to the
// store, so they stay valid after whatever made them is gone.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "run/run_observer.h"

namespace py = pybind11;

class SeriesStore {
 public:
  // Room for `capacity` generations, taken from the system as it is used.
  // `numbered`: the generations kept are stored too (otherwise they are 0,
  // 1, 2, ...). Throws std::bad_alloc.
  SeriesStore(std::int64_t capacity, bool numbered);
  // A store with room for `capacity` generations holding a copy of the
  // first `size` of `from`.
  SeriesStore(const SeriesStore& from, std::int64_t size, std::int64_t capacity);

  std::int64_t size() const { return size_; }
  std::int64_t capacity() const { return capacity_; }
  bool numbered() const { return generations_ != nullptr; }

  // Appends a generation; there must be room for it.
  void Append(std::int64_t generation, const Frequencies& f, int wars) {
    if (generations_) generations_[size_] = generation;
    frequencies_[size_] = f.fA;
    frequencies_[capacity_ + size_] = f.fP;
    frequencies_[2 * capacity_ + size_] = f.fPA;
    wars_[size_] = wars;
    ++size_;
  }

  std::int64_t Generation(std::int64_t i) const { return generations_ ? generations_[i] : i; }
  Frequencies FrequenciesAt(std::int64_t i) const {
    return {frequencies_[i], frequencies_[capacity_ + i], frequencies_[2 * capacity_ + i]};
  }
  int WarsAt(std::int64_t i) const { return wars_[i]; }

  // Replaces the contents with these arrays (a restored simulation's).
  void Assign(const double* fractions, const std::int32_t* wars, std::int64_t size);

  // Read-only arrays over the first `size` generations, each owning a
  // reference to the store: (generations or None, fractions of shape
  // (3, size), wars).
  static py::tuple Arrays(const std::shared_ptr<SeriesStore>& store, std::int64_t size);

 private:
  std::int64_t capacity_ = 0, size_ = 0;
  std::unique_ptr<double[]> frequencies_;  // fA, fP and fPA, `capacity_` each
  std::unique_ptr<std::int32_t[]> wars_;
  std::unique_ptr<std::int64_t[]> generations_;
};
