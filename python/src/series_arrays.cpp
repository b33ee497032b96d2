/*
 * Holds series in blocks laid out column after column, with `capacity_` entries between the starts
 * of two columns, and hands them to numpy as strided views. One constructor allocates the blocks,
 * and the other two delegate to it and then fill them, by copying another series or through
 * Append(). Arrays() wraps the same memory without copying, so it must outlive the views, and a
 * shared reference takes care of that.
 */
#include "series_arrays.h"

#include <algorithm>
#include <cstring>

namespace {
// Left uninitialised: the system provides the pages of a large block as
// they are first written, so the arrays take the memory of what they hold.
template <typename T>
std::unique_ptr<T[]> Block(std::int64_t count) {
  return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(std::max<std::int64_t>(count, 1))]);
}

// Makes an array read-only: its memory belongs to the engine.
void Freeze(py::array& array) { py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_; }
}  // namespace

SeriesArrays::SeriesArrays(std::int64_t capacity, bool numbered)
    : capacity_(capacity),
      fractions_(Block<double>(3 * capacity)),
      integers_(Block<std::int32_t>(Columns * capacity)),
      generations_(numbered ? Block<std::int64_t>(capacity) : nullptr) {}

SeriesArrays::SeriesArrays(const SeriesArrays& from, std::int64_t capacity)
    : SeriesArrays(capacity, from.numbered()) {
  size_ = from.size_;
  // Column by column, because the columns' starts move with the capacity: from capacity 4 to 8,
  // column 1 goes from entry 4 to entry 8. The new capacity must be at least `from.size_`.
  for (int k = 0; k < 3; ++k)
    std::memcpy(&fractions_[k * capacity_], &from.fractions_[k * from.capacity_], sizeof(double) * size_);
  for (int c = 0; c < Columns; ++c)
    std::memcpy(&integers_[c * capacity_], &from.integers_[c * from.capacity_], sizeof(std::int32_t) * size_);
  if (generations_) std::memcpy(generations_.get(), from.generations_.get(), sizeof(std::int64_t) * size_);
}

// When `every()` is 1 the generations are not stored, and Generation() returns the index itself.
SeriesArrays::SeriesArrays(const RunSeries& series) : SeriesArrays(series.Kept(), series.grid.every() != 1) {
  for (std::int64_t k = 0; k < series.Kept(); ++k)
    Append(series.grid.Generation(k), series.a[k], series.p[k], series.pa[k], series.members, series.wars[k]);
}

py::tuple SeriesArrays::Arrays(const std::shared_ptr<SeriesArrays>& arrays, std::int64_t size) {
  // The capsule holds a heap copy of the shared pointer, and each array keeps the capsule alive.
  const py::capsule owner(new std::shared_ptr<SeriesArrays>(arrays),
                          [](void* p) { delete static_cast<std::shared_ptr<SeriesArrays>*>(p); });
  const auto n = static_cast<py::ssize_t>(size);
  // Rows are a whole capacity apart, though just `size` entries of each are shown.
  const auto row = [&](std::size_t bytes) { return static_cast<py::ssize_t>(bytes * arrays->capacity_); };
  py::array fractions = py::array_t<double>({py::ssize_t{3}, n}, {row(sizeof(double)), py::ssize_t{sizeof(double)}},
                                            arrays->fractions_.get(), owner);
  py::array integers =
      py::array_t<std::int32_t>({py::ssize_t{Columns}, n}, {row(sizeof(std::int32_t)), py::ssize_t{sizeof(std::int32_t)}},
                                arrays->integers_.get(), owner);
  Freeze(fractions);
  Freeze(integers);
  py::object generations = py::none();
  if (arrays->generations_) {
    py::array numbers =
        py::array_t<std::int64_t>({n}, {py::ssize_t{sizeof(std::int64_t)}}, arrays->generations_.get(), owner);
    Freeze(numbers);
    generations = numbers;
  }
  return py::make_tuple(generations, fractions, integers);
}
