/*
 * Holds a run's series in plain blocks and lends them to numpy. The three fractions share one
 * block as rows of capacity_ values, of which the first size_ are filled, so offsets and strides
 * follow the capacity and not the size. A block is never resized: growing means copying into a new
 * store, and arrays made earlier keep the old one alive.
 */
#include "series_store.h"

#include <algorithm>
#include <cstring>

namespace {
// Left uninitialised: the system provides the pages of a large block as
// they are first written, so a store takes the memory of what it holds.
template <typename T>
std::unique_ptr<T[]> Block(std::int64_t count) {
  // At least one element, so that a store of capacity 0 still has a valid pointer to give to
  // numpy.
  return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(std::max<std::int64_t>(count, 1))]);
}

// Makes an array read-only: its memory belongs to the engine's store.
void Freeze(py::array& array) { py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_; }
}  // namespace

SeriesStore::SeriesStore(std::int64_t capacity, bool numbered)
    : capacity_(capacity),
      frequencies_(Block<double>(3 * capacity)),
      wars_(Block<std::int32_t>(capacity)),
      generations_(numbered ? Block<std::int64_t>(capacity) : nullptr) {}

SeriesStore::SeriesStore(const SeriesStore& from, std::int64_t size, std::int64_t capacity)
    : SeriesStore(capacity, from.numbered()) {
  size_ = size;
  // Row by row, because the rows start elsewhere when the capacity differs: from 4 to 8, the
  // second row moves from index 4 to 8. The size must fit both stores.
  for (int k = 0; k < 3; ++k)
    std::memcpy(&frequencies_[k * capacity_], &from.frequencies_[k * from.capacity_], sizeof(double) * size);
  std::memcpy(wars_.get(), from.wars_.get(), sizeof(std::int32_t) * size);
  if (generations_) std::memcpy(generations_.get(), from.generations_.get(), sizeof(std::int64_t) * size);
}

void SeriesStore::Assign(const double* fractions, const std::int32_t* wars, std::int64_t size) {
  size_ = size;
  // The source rows are packed, `size` apart, and size must not exceed the capacity. Generation
  // numbers are not set.
  for (int k = 0; k < 3; ++k) std::memcpy(&frequencies_[k * capacity_], fractions + k * size, sizeof(double) * size);
  std::memcpy(wars_.get(), wars, sizeof(std::int32_t) * size);
}

py::tuple SeriesStore::Arrays(const std::shared_ptr<SeriesStore>& store, std::int64_t size) {
  // Each array refers to this capsule, whose own shared_ptr is deleted with the last of them.
  const py::capsule owner(new std::shared_ptr<SeriesStore>(store),
                          [](void* p) { delete static_cast<std::shared_ptr<SeriesStore>*>(p); });
  const auto n = static_cast<py::ssize_t>(size);
  const auto row = static_cast<py::ssize_t>(sizeof(double) * store->capacity_);
  py::array fractions = py::array_t<double>({py::ssize_t{3}, n}, {row, py::ssize_t{sizeof(double)}},
                                            store->frequencies_.get(), owner);
  py::array wars = py::array_t<std::int32_t>({n}, {py::ssize_t{sizeof(std::int32_t)}}, store->wars_.get(), owner);
  Freeze(fractions);
  Freeze(wars);
  py::object generations = py::none();
  if (store->generations_) {
    py::array numbers =
        py::array_t<std::int64_t>({n}, {py::ssize_t{sizeof(std::int64_t)}}, store->generations_.get(), owner);
    Freeze(numbers);
    generations = numbers;
  }
  return py::make_tuple(generations, fractions, wars);
}
