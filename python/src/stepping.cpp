// The stepwise simulation of a notebook: a Simulation advanced a few
// generations at a time, its series growing with it, its parameters
// changed between advances, copied and pickled with its generator's state.
#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "bindings.h"
#include "conversions.h"
#include "errors.h"
#include "model/arithmetic.h"
#include "run/simulation.h"
#include "series_store.h"
#include "signals.h"

namespace {
// The form of a pickled stepper's state; changed whenever the state is.
constexpr int PickleVersion = 1;

// Owns a simulation and the series of every generation it has run, which grow together in Advance.
// The public calls take Busy first, except seed(), whose value never changes after construction,
// and the static FromState, which builds a new object.
class Stepper {
 public:
  // The store starts without room and the first Advance makes some. It is not numbered, because
  // every generation is kept and the index alone tells which one it is.
  Stepper(const RunParameters& parameters, std::int32_t seed)
      : simulation_(parameters, RandomSource(seed)), seed_(seed), series_(std::make_shared<SeriesStore>(0, false)) {}
  // Takes over a simulation and a series that already belong together, as Copy and FromState
  // supply them.
  Stepper(Simulation simulation, std::int32_t seed, std::shared_ptr<SeriesStore> series)
      : simulation_(std::move(simulation)), seed_(seed), series_(std::move(series)) {}

  // A copy that goes on exactly as this one would, with a series of its own.
  std::unique_ptr<Stepper> Copy() {
    // The copied store has just the room for what it holds, so the copy's next Advance begins by
    // growing it.
    const Busy busy(*this);
    return std::make_unique<Stepper>(simulation_, seed_,
                                     std::make_shared<SeriesStore>(*series_, series_->size(), series_->size()));
  }

  void Advance(const py::handle& count) {
    // Held to the end of the call, also while the interpreter lock is released, which is when
    // other Python threads could get in.
    const Busy busy(*this);
    // The upper limit keeps the generation number within an int: at generation 2147483000 at most
    // 647 more are accepted. A count of 0 runs nothing.
    const std::int64_t k = CountOf(count, "generations", 0, INT_MAX - simulation_.generation());
    // A simulation that has failed does not go on: each later call raises the same fault again.
    if (simulation_.failed()) throw ArithmeticError(*simulation_.fault());
    SignalWatch watch;
    std::optional<ArithmeticError> fault;
    {
      const py::gil_scoped_release released;
      // Asked before each step, so an interrupt falls between generations. Those already run stay
      // in the series, and a later call goes on from there.
      for (std::int64_t i = 0; i < k && !watch.Raised(); ++i) {
        if (series_->size() == series_->capacity()) Grow(k - i);
        try {
          const GenerationReport report = simulation_.Step();
          // Reached only when the step has succeeded, so a generation that failed leaves no entry.
          series_->Append(report.generation, report.frequencies, report.wars);
        } catch (const ArithmeticError& e) {
          // Kept and thrown after the block, with the lock held again. The generations before the
          // fault remain readable.
          fault = e;
          break;
        }
      }
    }
    if (watch.raised()) watch.Throw();
    if (fault) throw *fault;
  }

  py::tuple Arrays() {
    const Busy busy(*this);
    // The arrays end at the present size. Later generations are written behind that part or into a
    // new store, so arrays already handed out do not change.
    return SeriesStore::Arrays(series_, series_->size());
  }
  int generation() {
    const Busy busy(*this);
    return simulation_.generation();
  }
  std::int32_t seed() const { return seed_; }
  std::uint64_t draws() {
    const Busy busy(*this);
    return simulation_.draws();
  }
  std::int32_t state() {
    const Busy busy(*this);
    return simulation_.state();
  }
  std::string status() {
    const Busy busy(*this);
    // The text stays "running" until a fault, also between advances; after one it is the fault's
    // own message.
    if (!simulation_.failed()) return "running";
    return ArithmeticError(*simulation_.fault()).what();
  }
  py::dict Parameters() {
    const Busy busy(*this);
    return ParameterDict(simulation_.parameters());
  }

  // The given options are laid over the present ones and the whole set is checked, so options not
  // named keep their values. When a check fails, the simulation is left as it was.
  void Set(const py::dict& given) {
    const Busy busy(*this);
    const RunParameters parameters = CheckedOptions(OptionTexts(given, TextsOf(simulation_.parameters())));
    if (parameters.numGroups != simulation_.parameters().numGroups)
      ThrowParameterError("--groups: the number of groups cannot change during a run (" +
                              std::to_string(simulation_.parameters().numGroups) + " to " +
                              std::to_string(parameters.numGroups) + "); start a new simulation instead",
                          "groups");
    simulation_.SetParameters(parameters);
  }

  py::dict Frequencies() {
    const Busy busy(*this);
    // The leading colons name the type, which this method's own name hides inside the class.
    const ::Frequencies f = simulation_.CurrentFrequencies();
    py::dict frequencies;
    frequencies["fA"] = f.fA;
    frequencies["fP"] = f.fP;
    frequencies["fPA"] = f.fPA;
    return frequencies;
  }

  py::dict Groups() {
    const Busy busy(*this);
    // One entry per group, turned into columns of equal length in which index g is the same group.
    const std::vector<GroupCensus> groups = simulation_.Groups();
    const auto n = static_cast<py::ssize_t>(groups.size());
    py::array_t<std::int64_t> size(n), a(n), p(n), pa(n);
    for (py::ssize_t g = 0; g < n; ++g) {
      size.mutable_at(g) = groups[g].size;
      a.mutable_at(g) = groups[g].counts.altruists;
      p.mutable_at(g) = groups[g].counts.parochial;
      pa.mutable_at(g) = groups[g].counts.parochialAltruists;
    }
    py::dict columns;
    columns["size"] = size;
    columns["A"] = a;
    columns["P"] = p;
    columns["PA"] = pa;
    return columns;
  }

  // The state: the simulation saved as bytes, the start state, and the
  // series so far as the bytes of its fractions and wars.
  py::tuple State() {
    const Busy busy(*this);
    // The fractions are written as three rows of n with no gaps, whatever the capacity, which is
    // the form Assign reads. With n = 4, the second row's value for generation 2 is number 6 and
    // starts at byte 48.
    const std::int64_t n = series_->size();
    std::string fractions(static_cast<std::size_t>(n) * 3 * sizeof(double), '\0');
    std::string wars(static_cast<std::size_t>(n) * sizeof(std::int32_t), '\0');
    for (std::int64_t i = 0; i < n; ++i) {
      const ::Frequencies f = series_->FrequenciesAt(i);
      const double values[3] = {f.fA, f.fP, f.fPA};
      for (int k = 0; k < 3; ++k) std::memcpy(&fractions[(k * n + i) * sizeof(double)], &values[k], sizeof(double));
      const std::int32_t w = series_->WarsAt(i);
      std::memcpy(&wars[i * sizeof(std::int32_t)], &w, sizeof w);
    }
    return py::make_tuple(PickleVersion, py::bytes(simulation_.Save()), seed_, py::bytes(fractions), py::bytes(wars));
  }

  // Each part is tested before it is used: first the types, then the version, then the lengths
  // against the restored simulation. The object is built only at the end, so a refused state
  // leaves nothing behind.
  static std::unique_ptr<Stepper> FromState(const py::tuple& state) {
    const auto refuse = [](const std::string& why) { ThrowPython(PyExc_ValueError, "not a pickled simulation: " + why); };
    if (state.size() != 5 || !PyLong_Check(state[0].ptr()) || !PyBytes_Check(state[1].ptr()) ||
        !PyLong_Check(state[2].ptr()) || !PyBytes_Check(state[3].ptr()) || !PyBytes_Check(state[4].ptr()))
      refuse("its state has another form");
    if (state[0].cast<py::int_>().cast<long long>() != PickleVersion)
      refuse("it was pickled by another version of the package");
    Simulation simulation = Simulation::Restore(state[1].cast<std::string>());
    const std::int32_t seed = SeedOf(state[2]);
    const std::string fractions = state[3].cast<std::string>(), wars = state[4].cast<std::string>();
    const auto n = static_cast<std::int64_t>(simulation.generation());
    // The series must have one entry per generation of the simulation: 10 generations need 240
    // bytes of fractions and 40 of wars. Without this test the copies below could run past their
    // vectors.
    if (fractions.size() != static_cast<std::size_t>(n) * 3 * sizeof(double) ||
        wars.size() != static_cast<std::size_t>(n) * sizeof(std::int32_t))
      refuse("its series does not hold its " + std::to_string(n) + " generations");
    auto series = std::make_shared<SeriesStore>(n, false);
    // Assign takes pointers to numbers, so the bytes are first copied into vectors of the right
    // types.
    std::vector<double> values(static_cast<std::size_t>(n) * 3);
    std::vector<std::int32_t> counts(static_cast<std::size_t>(n));
    std::memcpy(values.data(), fractions.data(), fractions.size());
    std::memcpy(counts.data(), wars.data(), wars.size());
    series->Assign(values.data(), counts.data(), n);
    return std::make_unique<Stepper>(std::move(simulation), seed, std::move(series));
  }

 private:
  // One call at a time: another thread that calls while this one advances
  // is refused rather than kept waiting for the interpreter lock it holds.
  class Busy {
   public:
    // Tries once and throws instead of waiting. A caller that waited here would hold the
    // interpreter lock, which the advancing thread needs for its signal checks and to finish, and
    // neither could go on.
    explicit Busy(Stepper& stepper) : lock_(stepper.busy_, std::try_to_lock) {
      if (!lock_.owns_lock()) throw std::runtime_error("the simulation is busy advancing in another thread");
    }

   private:
    std::unique_lock<std::mutex> lock_;
  };

  // Room for more generations: twice as many, or as many more as are still
  // to come (within a bound, so that memory grows with the generations run).
  void Grow(std::int64_t toCome) {
    const std::int64_t size = series_->size();
    // At 1000 generations with a full store of 1000, 10 to come give room for 2000, and 5000000 to
    // come give 1049576. Doubling keeps the copying small over many short advances.
    const std::int64_t capacity = std::max(2 * series_->capacity(), size + std::min<std::int64_t>(toCome, 1 << 20));
    // A new store replaces the old one, which lives on as long as arrays refer to it. The minimum
    // of 16 spares the first single steps a copy each.
    series_ = std::make_shared<SeriesStore>(*series_, size, std::max<std::int64_t>(capacity, 16));
  }

  Simulation simulation_;
  std::int32_t seed_;
  std::shared_ptr<SeriesStore> series_;
  // Guards simulation_ and series_, including the replacement of the store in Grow.
  std::mutex busy_;
};
}  // namespace

void BindStepping(py::module_& m) {
  py::class_<Stepper>(m, "Stepper", "The engine of parochial_altruism.Simulation.")
      .def(py::init([](const py::dict& parameters, const py::handle& seed) {
             // The seed is checked before the options, so when both are bad the seed's error is
             // the one raised.
             const std::int32_t state = SeedOf(seed);
             const RunParameters checked = CheckedOptions(OptionTexts(parameters));
             return std::make_unique<Stepper>(checked, state);
           }),
           py::arg("parameters"), py::arg("seed"))
      .def("copy", &Stepper::Copy)
      .def("advance", &Stepper::Advance, py::arg("generations"))
      .def("arrays", &Stepper::Arrays)
      .def_property_readonly("generation", &Stepper::generation)
      .def_property_readonly("seed", &Stepper::seed)
      .def_property_readonly("draws", &Stepper::draws)
      .def_property_readonly("state", &Stepper::state)
      .def_property_readonly("status", &Stepper::status)
      .def("parameters", &Stepper::Parameters)
      .def("set", &Stepper::Set, py::arg("parameters"))
      .def("frequencies", &Stepper::Frequencies)
      .def("groups", &Stepper::Groups)
      .def(py::pickle([](Stepper& s) { return s.State(); },
                      [](const py::tuple& state) { return Stepper::FromState(state); }));
}
