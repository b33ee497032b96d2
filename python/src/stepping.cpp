// The stepwise simulation of a notebook: a Simulation advanced a few
// generations at a time, its series growing with it, its parameters
// changed between advances, copied and pickled with its generator's state.
#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>

#include "bindings.h"
#include "conversions.h"
#include "errors.h"
#include "model/arithmetic.h"
#include "packing.h"
#include "run/simulation.h"
#include "series_arrays.h"
#include "signals.h"

namespace {
// What a pickled stepper's bytes are tagged with, and the form's version.
constexpr std::string_view PickleTag = "parochial_altruism.Simulation";
// State() writes this number and FromState() hands it to its reader, so a change to the order or
// type of what is packed needs another one.
constexpr std::uint32_t PickleVersion = 2;

// A generation's counts that no population has.
bool Impossible(std::int32_t wars, std::int32_t a, std::int32_t p, std::int32_t pa, std::int32_t members,
                int groups) {
  // Carriers of A or P or both number a + p - pa, which cannot exceed the members: with 10
  // members, a = 6, p = 5 and pa = 0 would make 11. Since pa counts agents that carry both, it
  // cannot exceed the smaller of a and p.
  return members < 1 || members > MaxGroups * MaxMembers || a < 0 || p < 0 || pa < 0 || a > members ||
         p > members || pa > std::min(a, p) || a + p - pa > members || wars < 0 || wars > groups;
}

// Pairs a simulation with the series of the generations it has run. The two stay in step: entry i
// of the series is generation i, so the series is unnumbered and its size equals the simulation's
// generation. Methods that touch either of them hold a Busy for their whole duration.
class Stepper {
 public:
  // The series starts without room, and the first generation advanced makes Grow() allocate it.
  Stepper(const RunParameters& parameters, std::int32_t seed, std::string seedOrigin)
      : simulation_(parameters, RandomSource(seed)),
        seed_(seed),
        seedOrigin_(std::move(seedOrigin)),
        series_(std::make_shared<SeriesArrays>(0, false)) {}
  Stepper(Simulation simulation, std::int32_t seed, std::string seedOrigin, std::shared_ptr<SeriesArrays> series)
      : simulation_(std::move(simulation)), seed_(seed), seedOrigin_(std::move(seedOrigin)), series_(std::move(series)) {}

  // A copy that goes on exactly as this one would, with a series of its own.
  std::unique_ptr<Stepper> Copy() {
    const Busy busy(*this);
    // The copied series has room for exactly what it holds, so the copy's next generation
    // allocates anew and the two never write to the same memory.
    return std::make_unique<Stepper>(simulation_, seed_, seedOrigin_,
                                     std::make_shared<SeriesArrays>(*series_, series_->size()));
  }

  void Advance(const py::handle& count) {
    const Busy busy(*this);
    // The upper bound keeps the generation number within an int: at generation 10, at most INT_MAX
    // - 10 more are accepted.
    const std::int64_t k = CountOf(count, "generations", 0, INT_MAX - simulation_.generation());
    // A simulation that has failed raises its fault again here, even when asked for 0 generations.
    if (simulation_.failed()) throw ArithmeticError(*simulation_.fault());
    SignalWatch watch;
    // Carries a fault out of the block below, to be raised once the interpreter lock is held
    // again. Generations appended before the fault stay in the series.
    std::optional<ArithmeticError> fault;
    {
      const py::gil_scoped_release released;
      // The watch is asked before a step, never between a step and its Append(), so an interrupt
      // leaves the simulation and its series at the same generation.
      for (std::int64_t i = 0; i < k && !watch.Raised(); ++i) {
        // Room is made before the step: if the allocation throws, the simulation has not moved
        // ahead of its series.
        if (series_->size() == series_->capacity()) Grow(k - i);
        try {
          const GenerationReport r = simulation_.Step();
          series_->Append(r.generation, r.counts.altruists, r.counts.parochial, r.counts.parochialAltruists,
                          r.members, r.wars);
        } catch (const ArithmeticError& e) {
          fault = e;
          break;
        }
      }
    }
    // Throw() needs the interpreter lock, which is held again from the end of the block above.
    if (watch.raised()) watch.Throw();
    if (fault) throw *fault;
  }

  py::tuple Arrays() {
    const Busy busy(*this);
    // Later generations are written past the entries these arrays cover, or into a new block after
    // Grow(), so what Python already holds does not change.
    return SeriesArrays::Arrays(series_, series_->size());
  }
  int generation() {
    const Busy busy(*this);
    return simulation_.generation();
  }
  // The seed and its origin are not changed after construction, so they can be read without a
  // Busy, even during an advance.
  std::int32_t seed() const { return seed_; }
  const std::string& seedOrigin() const { return seedOrigin_; }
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
    if (!simulation_.failed()) return "running";
    return ArithmeticError(*simulation_.fault()).what();
  }
  py::dict Parameters() {
    const Busy busy(*this);
    return ParameterDict(simulation_.parameters());
  }

  void Set(const py::dict& given) {
    const Busy busy(*this);
    // The given options are checked together with the current parameters before anything is set,
    // so a refused one leaves the simulation as it was.
    const RunParameters parameters = CheckedOptions(OptionTexts(given, TextsOf(simulation_.parameters())));
    if (parameters.numGroups != simulation_.parameters().numGroups)
      ThrowParameterError("--groups: the number of groups cannot change during a run (" +
                              std::to_string(simulation_.parameters().numGroups) + " to " +
                              std::to_string(parameters.numGroups) + "); start a new simulation instead",
                          "groups");
    simulation_.SetParameters(parameters);
  }

  // The population now: each fraction its count over the members.
  py::dict Frequencies() {
    const Busy busy(*this);
    int a = 0, p = 0, pa = 0, members = 0;
    // Counts are summed before dividing, so that large groups weigh more: 1 carrier among 2 and 1
    // among 8 give 2 / 10 = 0.2, not the mean of 0.5 and 0.125.
    for (const GroupCensus& group : simulation_.Groups()) {
      a += group.counts.altruists;
      p += group.counts.parochial;
      pa += group.counts.parochialAltruists;
      members += group.size;
    }
    // A double, since dividing two ints would cut the fractions to 0 or 1. SeriesArrays::Append()
    // divides in the same way, so the values agree with the last entry of the series.
    const double population = members;
    py::dict frequencies;
    frequencies["fA"] = a / population;
    frequencies["fP"] = p / population;
    frequencies["fPA"] = pa / population;
    return frequencies;
  }

  py::dict Groups() {
    const Busy busy(*this);
    const std::vector<GroupCensus> groups = simulation_.Groups();
    const auto n = static_cast<py::ssize_t>(groups.size());
    // The four columns are aligned: index g is the same group in each.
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

  // The state as bytes under one digest: where the seed came from, the
  // seed, the simulation saved, and the series so far.
  py::bytes State() {
    const Busy busy(*this);
    Packer out(PickleTag, PickleVersion);
    // FromState() reads these back in the same order, so the two must change together.
    out.Text(seedOrigin_).Number(seed_).Text(simulation_.Save());
    const std::int64_t n = series_->size();
    out.Number(n);
    // Column by column: with n = 3, the first three numbers are the wars of generations 0 to 2 and
    // the next three their counts of A.
    for (int c = 0; c < SeriesArrays::Columns; ++c)
      for (std::int64_t i = 0; i < n; ++i) out.Number(series_->At(static_cast<SeriesArrays::Column>(c), i));
    return py::bytes(std::move(out).Finish());
  }

  // Rebuilds a stepper from what State() packed, checking each part before relying on it. Nothing
  // is returned until the whole has passed, so a refused state leaves no half-restored object.
  static std::unique_ptr<Stepper> FromState(const py::object& state) {
    if (!PyBytes_Check(state.ptr())) throw PickleError("not a pickled simulation: its state is no bytes");
    Unpacker in(py::reinterpret_borrow<py::bytes>(state), PickleTag, PickleVersion, "simulation");
    std::string origin(in.Text());
    if (origin != "given" && origin != "entropy") in.Fail("an unknown origin of its seed");
    const auto seed = in.Number<std::int32_t>();
    if (seed < 1 || seed > LargestSeed) in.Fail("a seed out of range");
    // Optional, so that it can be built inside the try block and used after it.
    std::optional<Simulation> simulation;
    try {
      simulation.emplace(Simulation::Restore(in.Text()));
    } catch (const SavedSimulationError& e) {
      in.Fail(e.what());
    }
    // The checks of a new simulation's parameters.
    const OptionsCheck check = CheckOptions(TextsOf(simulation->parameters()));
    if (!check.parameters) in.Fail("a parameter refused: " + check.message);
    const auto n = in.Number<std::int64_t>();
    // Compared before anything of size n is allocated, so a wrong count cannot ask for an
    // arbitrary amount of memory. It also secures that index and generation coincide.
    if (n != simulation->generation()) in.Fail("its series does not hold its " + std::to_string(simulation->generation()) + " generations");
    std::vector<std::int32_t> columns(static_cast<std::size_t>(n) * SeriesArrays::Columns);
    for (std::int32_t& value : columns) value = in.Number<std::int32_t>();
    in.End();
    auto series = std::make_shared<SeriesArrays>(n, false);
    const int groups = simulation->parameters().numGroups;
    for (std::int64_t i = 0; i < n; ++i) {
      // Finds column c of generation i in the flat list: with n = 3, column 1 of generation 2 is
      // at 1 * 3 + 2 = 5. Columns are numbered as in SeriesArrays::Column, with the wars first,
      // whereas Append() takes them last.
      const auto at = [&](int c) { return columns[static_cast<std::size_t>(c * n + i)]; };
      if (Impossible(at(0), at(1), at(2), at(3), at(4), groups))
        in.Fail("generation " + std::to_string(i) + " of its series has counts that no population has");
      series->Append(i, at(1), at(2), at(3), at(4), at(0));
    }
    // The last entry must match the restored groups in everything but the wars, which a census
    // does not give. Before the first generation there is no entry to compare.
    if (n > 0) {
      int a = 0, p = 0, pa = 0, members = 0;
      for (const GroupCensus& group : simulation->Groups()) {
        a += group.counts.altruists;
        p += group.counts.parochial;
        pa += group.counts.parochialAltruists;
        members += group.size;
      }
      const std::int64_t last = n - 1;
      if (series->At(SeriesArrays::A, last) != a || series->At(SeriesArrays::P, last) != p ||
          series->At(SeriesArrays::PA, last) != pa || series->At(SeriesArrays::Members, last) != members)
        in.Fail("its series ends with another population than its own");
    }
    return std::make_unique<Stepper>(std::move(*simulation), seed, std::move(origin), std::move(series));
  }

 private:
  // One call at a time: another thread that calls while this one advances
  // is refused rather than kept waiting for the interpreter lock it holds.
  class Busy {
   public:
    // Waiting here could deadlock: the caller would hold the interpreter lock that Advance() needs
    // to finish. The mutex is not recursive, so a method that holds a Busy must not call another
    // that takes one.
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
    // From an empty series, 100 to come give room for 100, while 5 million give 1048576, then
    // 2097152, then 4194304 as doubling takes over. One at a time starts at the minimum of 16 and
    // doubles, so copying stays cheap per generation.
    const std::int64_t capacity = std::max(2 * series_->capacity(), size + std::min<std::int64_t>(toCome, 1 << 20));
    // The old block is replaced, not resized: arrays handed out earlier keep their reference to it
    // and stay valid.
    series_ = std::make_shared<SeriesArrays>(*series_, std::max<std::int64_t>(capacity, 16));
  }

  Simulation simulation_;
  std::int32_t seed_;
  std::string seedOrigin_;
  std::shared_ptr<SeriesArrays> series_;
  // Held through Busy, also while Advance() runs with the interpreter lock released, when other
  // Python threads can call in.
  std::mutex busy_;
};
}  // namespace

void BindStepping(py::module_& m) {
  py::class_<Stepper>(m, "Stepper", "The engine of parochial_altruism.Simulation.")
      .def(py::init([](const py::dict& parameters, const py::handle& seed, const std::string& origin) {
             const std::int32_t state = SeedOf(seed);
             const RunParameters checked = CheckedOptions(OptionTexts(parameters));
             // The same two origins that FromState() accepts, so a stepper made here can be
             // unpickled.
             if (origin != "given" && origin != "entropy") throw py::value_error("a seed's origin is given or entropy");
             return std::make_unique<Stepper>(checked, state, origin);
           }),
           py::arg("parameters"), py::arg("seed"), py::arg("seed_origin"))
      .def("copy", &Stepper::Copy)
      .def("advance", &Stepper::Advance, py::arg("generations"))
      .def("arrays", &Stepper::Arrays)
      .def_property_readonly("generation", &Stepper::generation)
      .def_property_readonly("seed", &Stepper::seed)
      .def_property_readonly("seed_origin", &Stepper::seedOrigin)
      .def_property_readonly("draws", &Stepper::draws)
      .def_property_readonly("state", &Stepper::state)
      .def_property_readonly("status", &Stepper::status)
      .def("parameters", &Stepper::Parameters)
      .def("set", &Stepper::Set, py::arg("parameters"))
      .def("frequencies", &Stepper::Frequencies)
      .def("groups", &Stepper::Groups)
      .def(py::pickle([](Stepper& s) { return py::object(s.State()); },
                      [](const py::object& state) { return Stepper::FromState(state); }));
}
