// Runs from Python: one run on the caller's thread, many on a pool of
// threads, their results, and their series written as a series.nc file.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "bindings.h"
#include "conversions.h"
#include "errors.h"
#include "recorded_run.h"
#include "series/series_netcdf.h"
#include "signals.h"
#include "study/seeds.h"
#include "version/version.h"

namespace {
// The keys are what Python code reads, so renaming one changes what summary() gives its callers.
py::dict SummaryOf(const RunRecord& r) {
  py::dict summary;
  summary["status"] = r.status;
  summary["generations_run"] = r.generationsRun;
  summary["mean_fA"] = r.meanA;
  summary["mean_fP"] = r.meanP;
  summary["mean_fPA"] = r.meanPA;
  summary["mean_wars"] = r.meanWars;
  summary["war_share"] = r.warShare;
  summary["final_fA"] = r.finalA;
  summary["final_fP"] = r.finalP;
  summary["final_fPA"] = r.finalPA;
  return summary;
}

// The step recordEvery is taken unchecked: Run and RunMany put it through CountOf with a minimum
// of 1 before they come here.
RunRequest RequestOf(const py::dict& parameters, const py::handle& seed, std::int64_t recordEvery) {
  RunRequest request;
  // In the batch command's order: the seed, then the model's options.
  request.seed = SeedOf(seed);
  request.parameters = CheckedOptions(OptionTexts(parameters));
  request.recordEvery = recordEvery;
  return request;
}

// Everything that needs Python objects happens before the lock is released or after it is held
// again; between the two only the engine runs. Errors met during the run are kept in the watch or
// the log and raised at the end, so a run that was interrupted or lost its log is never returned
// as a result.
std::unique_ptr<RecordedRun> Run(const py::dict& parameters, const py::handle& seed, const py::handle& recordEvery,
                                 const py::handle& logPath) {
  const RunRequest request = RequestOf(parameters, seed, CountOf(recordEvery, "record_every", 1));
  // The room for the series is taken before the log is opened, so a request too large for memory
  // leaves the log file alone as well.
  auto run = std::make_unique<RecordedRun>(request);
  // Checked before the log is touched, as the batch command does: bad
  // input writes nothing.
  std::optional<LogStream> log;
  if (!logPath.is_none()) {
    const std::string path = logPath.cast<std::string>();
    log.emplace();
    // A path of "-" stands for standard output and not for a file of that name.
    if (path == "-") log->OpenStandardOutput();
    else if (!log->Open(path)) ThrowPython(PyExc_OSError, "cannot write the log " + log->failure());
  }
  // Declared outside the block below, so that the exception it keeps outlives the released lock
  // and can be raised once the lock is back.
  SignalWatch watch;
  // Nothing sets this flag: a single run ends early only through the watch or through its log.
  const std::atomic<bool> never{false};
  {
    // Other Python threads can run while the engine works. The watch takes the lock back for a
    // moment whenever it asks for signals.
    const py::gil_scoped_release released;
    run->Execute(never, &watch, log ? &*log : nullptr);
    if (log) log->Close();
  }
  // A signal's exception goes before a log failure when both happened.
  if (watch.raised()) watch.Throw();
  if (log && log->failed()) ThrowPython(PyExc_OSError, "cannot write the log " + log->failure());
  return run;
}

// Every request, on `jobs` threads; the results in the requests' order.
std::vector<std::unique_ptr<RecordedRun>> RunMany(const py::list& requests, const py::handle& recordEvery,
                                                  const py::handle& jobsGiven, const py::object& progress) {
  const std::int64_t every = CountOf(recordEvery, "record_every", 1);
  std::vector<RunRequest> checked;
  // The Python objects are read and checked here, under the lock, before a thread starts. One bad
  // request therefore fails the whole call with nothing run, and the threads only ever read plain
  // C++ values.
  for (const py::handle& item : requests) {
    const auto pair = item.cast<py::tuple>();
    if (pair.size() != 2) throw py::value_error("a request is a pair of parameters and a seed");
    checked.push_back(RequestOf(pair[0].cast<py::dict>(), pair[1], every));
  }
  // hardware_concurrency may return 0 when the number is unknown, which becomes one thread.
  const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::int64_t jobs = jobsGiven.is_none() ? cores : CountOf(jobsGiven, "jobs", 1, 4096);
  // More threads than requests would find nothing to do: 8 jobs for 3 requests become 3. An empty
  // list still gets one thread, which returns at once, and the result is an empty vector.
  jobs = std::clamp<std::int64_t>(jobs, 1, std::max<std::size_t>(checked.size(), 1));

  // Sized before the threads start and never resized, so each thread can store into its own slot
  // without a lock.
  std::vector<std::unique_ptr<RecordedRun>> runs(checked.size());
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  // Each thread repeats this until the requests run out or stop is set. Threads take the next
  // request when they are free, so long and short runs share the pool evenly, while the index
  // keeps the results in order.
  const auto work = [&] {
    while (!stop.load()) {
      // fetch_add gives an index to one thread only. Each thread goes once past the end before it
      // returns.
      const std::size_t i = next.fetch_add(1);
      if (i >= checked.size()) return;
      try {
        auto run = std::make_unique<RecordedRun>(checked[i]);
        // No watch is passed: these threads do not hold the interpreter lock, and the calling
        // thread asks for signals in RunOnThreads.
        run->Execute(stop);
        runs[i] = std::move(run);
      } catch (...) {
        // The other threads end their runs at the next generation and take no further request. The
        // exception itself goes on to RunOnThreads, which raises it in the caller once they have
        // ended.
        stop = true;
        throw;
      }
      // Counted after the result is stored, so progress never runs ahead of the finished runs.
      ++done;
    }
  };
  std::size_t shown = 0;
  // Runs on the calling thread with the lock held, so it may call Python. It reports the increase
  // since the last call: when done goes from 2 to 5, progress gets 3. RunOnThreads calls it once
  // more after the last thread has ended, so the steps add up to the number of requests.
  const auto tick = [&] {
    const std::size_t now = done.load();
    if (progress.is_none() || now == shown) return;
    progress(now - shown);
    shown = now;
  };
  // Returns normally only when no thread failed and nothing was stopped, so no slot of runs is
  // left empty below.
  RunOnThreads(static_cast<int>(jobs), work, stop, tick);
  return runs;
}

// For each run, the other replicates whose streams overlap its own and the
// most draws it shares with one of them, as the study's runs.csv has them:
// each replicate's stream as long as its longest run.
std::pair<std::vector<std::string>, std::vector<std::uint64_t>> SharedStreams(
    const std::vector<std::uint64_t>& replicates, const std::vector<std::uint64_t>& draws) {
  if (replicates.size() != draws.size()) throw py::value_error("one replicate and one count of draws per run");
  std::uint64_t count = 0;
  // The extents are indexed by replicate number, so there is one more than the highest number.
  // Replicates 0, 0 and 3 give four extents, and those of 1 and 2 stay 0.
  for (const std::uint64_t r : replicates) count = std::max(count, r + 1);
  std::vector<std::uint64_t> extents(count, 0);
  // Runs of one replicate start from the same state, so the longest covers the others: draws of
  // 100 and 250 give an extent of 250.
  for (std::size_t i = 0; i < replicates.size(); ++i)
    extents[replicates[i]] = std::max(extents[replicates[i]], draws[i]);
  std::map<std::uint64_t, std::vector<std::uint64_t>> partners;
  for (const ReplicateOverlap& o : OverlappingReplicates(extents)) {
    // An overlap is listed once, so it is entered for both replicates; otherwise only one of them
    // would name the other.
    partners[o.first].push_back(o.second);
    partners[o.second].push_back(o.first);
  }
  std::vector<std::string> with(replicates.size());
  std::vector<std::uint64_t> shared(replicates.size(), 0);
  for (std::size_t i = 0; i < replicates.size(); ++i) {
    const auto found = partners.find(replicates[i]);
    // Without a partner the text stays empty and the shared draws stay 0.
    if (found == partners.end()) continue;
    for (const std::uint64_t other : found->second) {
      // Partners 3 and 7 give "3;7".
      if (!with[i].empty()) with[i] += ';';
      with[i] += std::to_string(other);
      // This run counts with its own draws but the partner with its longest stream. Runs of one
      // replicate therefore name the same partners, while a shorter run can share fewer draws with
      // them.
      shared[i] = std::max(shared[i], SharedDraws(ReplicatePosition(replicates[i]), draws[i],
                                                  ReplicatePosition(other), extents[other]));
    }
  }
  return {with, shared};
}

// The runs' series as a series.nc file, in the layout of a study's: the
// counts of A, P and PA (the fractions times the population, which gives
// them exactly), the wars, and per run its point, replicate, start state,
// parameters, status and generations run.
void WriteSeries(const std::string& path, const std::vector<const RecordedRun*>& runs,
                 const std::vector<std::int64_t>& points, const std::vector<std::int64_t>& replicates,
                 const std::string& title, const std::string& description) {
  // Checked first, because the three vectors are read with one index below, and before the writer
  // is given the path.
  if (points.size() != runs.size() || replicates.size() != runs.size())
    throw py::value_error("one point and one replicate per run");
  SeriesFileLayout layout;
  layout.title = title;
  layout.study = description;
  layout.source = std::string("parochial_altruism (Python) ") + ProgramVersion();
  layout.runs = runs.size();
  std::vector<SeriesGrid> grids;
  for (const RecordedRun* run : runs) grids.push_back(run->grid());
  // One set of generations serves the whole file, so it is made from the grids of all the runs.
  layout.generations = GridGenerations(grids);
  using Type = RunVariable::Type;
  // The order of these variables is the order in which the values of each run are listed below. A
  // variable added here needs its value at the same place there.
  layout.runVariables = {{"point", Type::Integer, "point of the parameter sets", ""},
                         {"replicate", Type::Integer, "replicate of the point", ""},
                         {"start_state", Type::Integer, "generator's state at the start", ""}};
  for (const Parameter& p : ParameterTable())
    if (p.IsOption())
      layout.runVariables.push_back({KeywordOf(p.name), p.kind == ParameterKind::Integer ? Type::Integer : Type::Double,
                                     std::string(p.help), ""});
  layout.runVariables.push_back({"status", Type::Text, "how the run ended", ""});
  layout.runVariables.push_back({"generations_run", Type::Integer, "generations completed", ""});

  // From here on no Python object is touched, so other threads can run during the writing.
  const py::gil_scoped_release released;
  SeriesNetcdfWriter writer(path, layout);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RecordedRun& run = *runs[i];
    const RunParameters& parameters = run.request().parameters;
    // First point, replicate and start state, then the options by the same loop and test as in the
    // layout, then status and generations run.
    std::vector<RunValue> values = {points[i], replicates[i], std::int64_t{run.request().seed}};
    for (const Parameter& p : ParameterTable()) {
      if (!p.IsOption()) continue;
      if (p.kind == ParameterKind::Integer) values.emplace_back(static_cast<std::int64_t>(p.get(parameters)));
      else values.emplace_back(p.get(parameters));
    }
    values.emplace_back(run.record().status);
    values.emplace_back(run.record().generationsRun);

    RunSeries series;
    series.grid = run.grid();
    // The population turns a fraction back into a count: with 20 groups of 26 there are 520
    // members, and a fraction of 0.25 gives 130.
    series.members = parameters.numGroups * parameters.groupSize;
    series.generationsRun = run.record().generationsRun;
    const SeriesStore& store = *run.series();
    // Goes over the generations kept, which are fewer than those run when the grid is coarser than
    // one.
    for (std::int64_t k = 0; k < store.size(); ++k) {
      const Frequencies f = store.FrequenciesAt(k);
      series.a.push_back(static_cast<SeriesCount>(CountOf(f.fA, series.members)));
      series.p.push_back(static_cast<SeriesCount>(CountOf(f.fP, series.members)));
      series.pa.push_back(static_cast<SeriesCount>(CountOf(f.fPA, series.members)));
      series.wars.push_back(static_cast<SeriesWars>(store.WarsAt(k)));
    }
    writer.AddRun(static_cast<std::int64_t>(i), values, series);
  }
  // Reached only when every run has been added; an exception on the way leaves without it.
  writer.Finish();
}
}  // namespace

void BindRuns(py::module_& m) {
  // No constructor is bound, so Python gets these objects only from run and run_many.
  py::class_<RecordedRun>(m, "RunResult", "One run's results, as the engine made them (see parochial_altruism.Run).")
      .def("arrays", [](const RecordedRun& r) { return SeriesStore::Arrays(r.series(), r.series()->size()); },
           "(generations or None, fractions of shape (3, n), wars): read-only arrays over the engine's buffers")
      .def_property_readonly("seed", [](const RecordedRun& r) { return r.request().seed; })
      .def_property_readonly("record_every", [](const RecordedRun& r) { return r.request().recordEvery; })
      .def_property_readonly("planned", [](const RecordedRun& r) { return r.request().parameters.totalGenerations; })
      .def_property_readonly("generations_run", [](const RecordedRun& r) { return r.record().generationsRun; })
      .def_property_readonly("status", [](const RecordedRun& r) { return r.record().status; })
      .def_property_readonly("draws", [](const RecordedRun& r) { return r.record().draws; })
      .def_property_readonly("end_state", [](const RecordedRun& r) { return r.record().endState; })
      .def_property_readonly("seconds", [](const RecordedRun& r) { return r.record().seconds; })
      .def_property_readonly("summary_from", &RecordedRun::DefaultSummaryFrom)
      .def("parameters", [](const RecordedRun& r) { return ParameterDict(r.request().parameters); })
      .def("summary", [](const RecordedRun& r, const py::handle& from) {
        std::optional<std::int64_t> first;
        if (!from.is_none()) {
          // The last generation allowed is planned - 1, so 1000 generations allow 0 to 999. Taking
          // at least 1 keeps the range valid, as 0 to 0, for a run of no generations.
          const std::int64_t planned = std::max<std::int64_t>(r.request().parameters.totalGenerations, 1);
          first = CountOf(from, "from_generation", 0, planned - 1);
        }
        return SummaryOf(r.Summary(first));
      });

  // Checks options just as a run does, without running, and returns them as the engine holds them.
  m.def("check_parameters", [](const py::dict& given) { return ParameterDict(CheckedOptions(OptionTexts(given))); },
        py::arg("parameters"));
  m.def("run", &Run, py::arg("parameters"), py::arg("seed"), py::arg("record_every"), py::arg("log"));
  m.def("run_many", &RunMany, py::arg("requests"), py::arg("record_every"), py::arg("jobs"), py::arg("progress"));
  m.def("shared_streams", &SharedStreams, py::arg("replicates"), py::arg("draws"));
  m.def("write_series", &WriteSeries, py::arg("path"), py::arg("runs"), py::arg("points"), py::arg("replicates"),
        py::arg("title"), py::arg("description"));
  m.def("replicate_seeds", [](const py::handle& count) {
    // Beyond 2^30 replicates, start states repeat.
    const std::int64_t n = CountOf(count, "n", 0, std::int64_t{1} << 30);
    py::array_t<std::int64_t> seeds(static_cast<py::ssize_t>(n));
    // The array is new and no other thread has seen it, so it can be filled through this pointer
    // with the lock released.
    std::int64_t* states = seeds.mutable_data();
    {
      const py::gil_scoped_release released;
      for (std::int64_t r = 0; r < n; ++r) states[r] = ReplicateStartState(static_cast<std::uint64_t>(r));
    }
    return seeds;
  }, py::arg("n"));
}
