// Runs from Python: one run, many on the study's workers, a share of many
// for a task of an executor, their results (which pickle), and their
// series written as a series.nc file.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "bindings.h"
#include "conversions.h"
#include "errors.h"
#include "packing.h"
#include "run_result.h"
#include "series/run_variables.h"
#include "series/series_netcdf.h"
#include "signals.h"
#include "study/seeds.h"
#include "study/workers.h"
#include "version/version.h"

namespace {
// Holds the status, the generations run and the summaries. Draws, end state and seconds are left
// out, as RunResult offers them as properties of their own.
py::dict SummaryOf(const RunRecord& r) {
  py::dict summary;
  summary["status"] = TextOf(r.status);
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

// A request from Python: (parameters, seed, where the seed came from).
RunRequest RequestOf(const py::handle& item, std::int64_t recordEvery) {
  // Borrowing checks nothing, so the next condition tests for a tuple before its size or items are
  // touched. The seed's type is left to SeedOf.
  const auto triple = py::reinterpret_borrow<py::tuple>(item);
  if (!PyTuple_Check(item.ptr()) || triple.size() != 3 || !PyDict_Check(triple[0].ptr()) ||
      !PyUnicode_Check(triple[2].ptr()))
    throw py::type_error("a request is a tuple of parameters, a seed and its origin");
  RunRequest request;
  // In the batch command's order: the seed, then the model's options.
  request.seed = SeedOf(triple[1]);
  request.parameters = CheckedOptions(OptionTexts(triple[0].cast<py::dict>()));
  request.recordEvery = recordEvery;
  request.seedOrigin = triple[2].cast<std::string>();
  // The same three words as SeedOrigins in run_result.cpp. A word accepted here but not there
  // would give a run whose pickle Restore refuses.
  if (request.seedOrigin != "given" && request.seedOrigin != "entropy" && request.seedOrigin != "replicate")
    throw py::value_error("a seed's origin is given, entropy or replicate");
  return request;
}

std::vector<RunRequest> RequestsOf(const py::list& requests, const py::handle& recordEvery) {
  // The spacing is checked once for the whole list, then the requests in order. One bad request
  // raises here, before any run of the list has started.
  const std::int64_t every = CountOf(recordEvery, "record_every", 1);
  std::vector<RunRequest> checked;
  checked.reserve(requests.size());
  for (const py::handle& item : requests) checked.push_back(RequestOf(item, every));
  return checked;
}

std::shared_ptr<RunResult> Run(const py::tuple& request, const py::handle& recordEvery, const py::handle& logPath) {
  auto run = std::make_shared<RunResult>(RequestOf(request, CountOf(recordEvery, "record_every", 1)));
  // Checked before the log is touched, as the batch command does: bad
  // input writes nothing.
  std::optional<LogStream> log;
  if (!logPath.is_none()) {
    // A path of "-" means standard output; anything else is opened as a file, and a failure to
    // open raises before the run begins.
    const std::string path = logPath.cast<std::string>();  // the bytes of os.fsencode
    log.emplace();
    if (path == "-") log->OpenStandardOutput();
    else if (!log->Open(path)) ThrowPython(PyExc_OSError, "cannot write the log " + log->failure());
  }
  // The work below captures this flag, the run and the log by reference, so it must have ended
  // before this function returns.
  std::atomic<bool> stop{false};
  RunOnThreads(1, [&] {
    run->Execute(stop, log ? &*log : nullptr);
    // Closed as part of the work, so that the test of failed() further down also sees an error
    // that shows up at closing. A failed log raises, and the run's result is not returned.
    if (log) log->Close();
  }, stop, {});
  if (log && log->failed()) ThrowPython(PyExc_OSError, "cannot write the log " + log->failure());
  return run;
}

// The requests on `jobs` of the study's workers; the results in the
// requests' order. `progress(n)` is told of every n runs that ended.
std::vector<std::shared_ptr<RunResult>> RunMany(const py::list& requests, const py::handle& recordEvery,
                                                const py::handle& jobsGiven, const py::object& progress) {
  const std::vector<RunRequest> checked = RequestsOf(requests, recordEvery);
  // hardware_concurrency() may return 0 when the number is unknown; that counts as one core.
  const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::int64_t jobs = jobsGiven.is_none() ? cores : CountOf(jobsGiven, "jobs", 1, 4096);
  // No more workers than requests: 3 requests on 16 cores get 3. An empty list still gets 1, which
  // finds nothing to do and returns.
  jobs = std::clamp<std::int64_t>(jobs, 1, std::max<std::size_t>(checked.size(), 1));

  std::vector<std::shared_ptr<RunResult>> runs(checked.size());
  // `next` hands out each index once, so a slot of `runs` is written by a single worker and needs
  // no lock. `done` counts finished runs for the progress calls.
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    while (!stop.load()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= checked.size()) return;
      auto run = std::make_shared<RunResult>(checked[i]);
      run->Execute(stop);
      // A stopped run is dropped: its slot stays null and it is not counted. Other workers find
      // the flag set before they take another request.
      if (run->stopped()) return;
      runs[i] = std::move(run);
      // Counted after the result is in its slot, so progress never reports a run that is still
      // being made.
      ++done;
    }
  };
  std::string threadError;
  std::size_t shown = 0;
  // Reports the difference since the last call: with 5 done and 3 shown, progress(2) is called. It
  // calls into Python, so it must run with the interpreter lock held; the workers touch the atomic
  // counter and never `progress`.
  const auto tick = [&] {
    const std::size_t now = done.load();
    if (progress.is_none() || now == shown) return;
    progress(now - shown);
    shown = now;
  };
  // RunWorkers is itself the single piece of work given to RunOnThreads, which leaves `tick` apart
  // from the workers. Its error text is kept in a local and raised afterwards as a Python
  // exception.
  RunOnThreads(1, [&] { threadError = RunWorkers(static_cast<int>(jobs), work, stop); }, stop, tick);
  if (!threadError.empty()) ThrowPython(PyExc_RuntimeError, threadError + "; try fewer jobs");
  return runs;
}

// For each run, the other replicates whose streams overlap its own and the
// most draws it shares with one of them, as the study's runs.csv has them:
// each replicate's stream as long as its longest run.
std::pair<std::vector<std::string>, std::vector<std::uint64_t>> SharedStreams(
    const std::vector<std::uint64_t>& replicates, const std::vector<std::uint64_t>& draws) {
  if (replicates.size() != draws.size()) throw py::value_error("one replicate and one count of draws per run");
  // Sized by the highest replicate, not by the number of runs, because replicates index `extents`
  // directly. Replicates 0, 2, 2 with draws 10, 5, 8 give extents 10, 0, 8: the absent replicate 1
  // has an empty stream, and 2 takes its longest run.
  std::uint64_t count = 0;
  for (const std::uint64_t r : replicates) count = std::max(count, r + 1);
  std::vector<std::uint64_t> extents(count, 0);
  for (std::size_t i = 0; i < replicates.size(); ++i)
    extents[replicates[i]] = std::max(extents[replicates[i]], draws[i]);
  std::map<std::uint64_t, std::vector<std::uint64_t>> partners;
  for (const ReplicateOverlap& o : OverlappingReplicates(extents)) {
    // An overlap comes as one pair and is entered under both replicates, so that either one finds
    // the other.
    partners[o.first].push_back(o.second);
    partners[o.second].push_back(o.first);
  }
  std::vector<std::string> with(replicates.size());
  std::vector<std::uint64_t> shared(replicates.size(), 0);
  for (std::size_t i = 0; i < replicates.size(); ++i) {
    const auto found = partners.find(replicates[i]);
    // A run whose replicate overlaps none keeps an empty text and 0 shared draws.
    if (found == partners.end()) continue;
    for (const std::uint64_t other : found->second) {
      if (!with[i].empty()) with[i] += ';';
      with[i] += std::to_string(other);
      // The run's own draws are measured against the other replicate's longest stream. The
      // partners listed belong to the replicate, the count to the run, so a short run may list a
      // partner and share fewer draws than a longer run of the same replicate.
      shared[i] = std::max(shared[i], SharedDraws(ReplicatePosition(replicates[i]), draws[i],
                                                  ReplicatePosition(other), extents[other]));
    }
  }
  return {with, shared};
}

// The runs' series as a series.nc file, written as a study writes its own:
// the counts of A, P and PA, the wars, and the study's per-run variables.
void WriteSeries(const std::string& path, const std::vector<std::shared_ptr<RunResult>>& runs,
                 const std::vector<std::int64_t>& points, const std::vector<std::int64_t>& replicates,
                 const std::string& title, const std::string& description) {
  // These checks come before the file is opened, and the null check before the first use of a
  // run's grid.
  if (points.size() != runs.size() || replicates.size() != runs.size())
    throw py::value_error("one point and one replicate per run");
  for (const auto& run : runs)
    if (!run) throw py::type_error("runs must be run results");
  SeriesFileLayout layout;
  layout.title = title;
  layout.study = description;
  layout.source = std::string("parochial_altruism (Python) ") + ProgramVersion();
  layout.runs = runs.size();
  // One grid for all, as a study's; or, when the runs plan different
  // numbers of generations or spacings, each run on its own.
  bool oneGrid = true;
  for (const auto& run : runs) {
    // Each grid is compared with the first, and `records` becomes the longest one's size: grids of
    // 11 and 101 generations give 101.
    oneGrid = oneGrid && run->grid() == runs.front()->grid();
    layout.records = std::max(layout.records, run->grid().size());
  }
  layout.ownGrids = !oneGrid;
  // The generations are given once when the grid is common. The test for an empty list is needed
  // because front() of an empty vector is undefined.
  if (oneGrid && !runs.empty()) layout.generations = runs.front()->grid().Generations();
  layout.runVariables = RunVariables();

  // The lock is released for the rest of the function so that other Python threads can run during
  // the writing. Code below must not touch Python objects, except where the lock is taken again.
  // The vector's shared pointers keep the runs alive.
  py::gil_scoped_release released;
  SeriesNetcdfWriter writer(path, layout);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunResult& run = *runs[i];
    RunSeries series;
    {
      // The run's arrays may be made meanwhile on another thread.
      const py::gil_scoped_acquire held;
      // series() returns a copy, so the lock is held just for the copying and the run is written
      // without it.
      series = run.series();
    }
    RunDescription description;
    description.point = points[i];
    description.replicate = replicates[i];
    description.startState = run.request().seed;
    description.parameters = ParameterValues(run.request().parameters);
    description.status = run.record().status;
    description.generationsRun = run.record().generationsRun;
    writer.AddRun(static_cast<std::int64_t>(i), RunValues(description), series);
  }
  writer.Finish();
}

// Many runs with their points and replicates as bytes, and back.
constexpr std::string_view RunsTag = "parochial_altruism.Runs";
// Covers the outer layout alone: the count, then point, replicate and bytes per run. The bytes of
// a run carry a tag and version of their own.
constexpr std::uint32_t RunsVersion = 1;

py::bytes PackRuns(const std::vector<std::shared_ptr<RunResult>>& runs, const std::vector<std::int64_t>& points,
                   const std::vector<std::int64_t>& replicates) {
  if (points.size() != runs.size() || replicates.size() != runs.size())
    throw py::value_error("one point and one replicate per run");
  Packer out(RunsTag, RunsVersion);
  // The width is spelled out, because the bytes must not depend on the size of size_t.
  out.Number<std::uint64_t>(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i]) throw py::type_error("runs must be run results");
    // Each run goes in as a length and its complete saved form, with its own digest inside the
    // outer one. Save reads the series, so the interpreter lock must be held here.
    out.Number(points[i]).Number(replicates[i]).Text(runs[i]->Save());
  }
  return py::bytes(std::move(out).Finish());
}

py::tuple UnpackRuns(const py::bytes& bytes) {
  // A view into the Python object's memory; the argument keeps that alive until the function
  // returns.
  const std::string_view all = bytes;
  Unpacker in(all, RunsTag, RunsVersion, "set of runs");
  const auto count = in.Number<std::uint64_t>();
  // Each run takes far more than a byte.
  if (count > all.size()) in.Fail("more runs than it has bytes");
  // Not reserved from the count, which may be wrong: the vectors grow as runs are read, and a
  // count too high ends in a PickleError when the bytes run out.
  std::vector<std::shared_ptr<RunResult>> runs;
  std::vector<std::int64_t> points, replicates;
  for (std::uint64_t i = 0; i < count; ++i) {
    points.push_back(in.Number<std::int64_t>());
    replicates.push_back(in.Number<std::int64_t>());
    if (points.back() < 0 || replicates.back() < 0) in.Fail("a negative point or replicate");
    // Restore checks the inner tag, version and digest again and the run's values against each
    // other, so one bad run refuses the whole set.
    runs.push_back(RunResult::Restore(in.Text()));
  }
  in.End();
  return py::make_tuple(runs, points, replicates);
}
}  // namespace

// Registers RunResult and the module's functions. The class is held by shared_ptr, the same
// pointer that the functions here return and accept, so Python and C++ share one result without
// copying it. The properties read the request and the record; arrays and pickling go to the
// result's own methods. The function arguments have no defaults, so callers must pass them all,
// with None for no log, no progress or the default number of jobs.
void BindRuns(py::module_& m) {
  py::class_<RunResult, std::shared_ptr<RunResult>>(
      m, "RunResult", "One run's results, as the engine made them (see parochial_altruism.Run).")
      .def("arrays", &RunResult::Arrays,
           "(generations or None, fractions (3, n), integers (5, n)): read-only arrays over the engine's buffers")
      .def_property_readonly("seed", [](const RunResult& r) { return r.request().seed; })
      .def_property_readonly("seed_origin", [](const RunResult& r) { return r.request().seedOrigin; })
      .def_property_readonly("record_every", [](const RunResult& r) { return r.request().recordEvery; })
      .def_property_readonly("planned", [](const RunResult& r) { return r.grid().planned(); })
      .def_property_readonly("members", &RunResult::members)
      .def_property_readonly("generations_run", [](const RunResult& r) { return r.record().generationsRun; })
      .def_property_readonly("status", [](const RunResult& r) { return TextOf(r.record().status); })
      .def_property_readonly("draws", [](const RunResult& r) { return r.record().draws; })
      .def_property_readonly("end_state", [](const RunResult& r) { return r.record().endState; })
      .def_property_readonly("seconds", [](const RunResult& r) { return r.record().seconds; })
      .def_property_readonly("summary_from", &RunResult::DefaultSummaryFrom)
      .def("parameters", [](const RunResult& r) { return ParameterDict(r.request().parameters); })
      .def("summary", [](const RunResult& r, const py::handle& from) {
        // None stands for the default window, which the record already holds, so no thread is
        // started.
        if (from.is_none()) return SummaryOf(r.record());
        // At least 1, so that a run with no planned generations allows 0 to 0 instead of an upper
        // bound of -1. With 100 planned, 0 to 99 are accepted.
        const std::int64_t planned = std::max<std::int64_t>(r.grid().planned(), 1);
        const std::int64_t first = CountOf(from, "from_generation", 0, planned - 1);
        std::optional<RunRecord> summary;
        std::atomic<bool> stop{false};
        // A window other than the default makes the whole run again, so this can take as long as
        // the run did; hence the thread and the stop flag.
        RunOnThreads(1, [&] { summary = r.Summary(first, stop); }, stop, {});
        return SummaryOf(*summary);
      }, py::arg("from_generation"))
      .def(py::pickle([](const RunResult& r) { return py::object(py::bytes(r.Save())); },
                      [](const py::object& state) {
                        // Tested first because the borrow below does not check the type.
                        if (!PyBytes_Check(state.ptr())) throw PickleError("not a pickled run: its state is no bytes");
                        return std::shared_ptr<RunResult>(RunResult::Restore(py::reinterpret_borrow<py::bytes>(state)));
                      }));

  // Runs nothing: it gives the parameters back as the checks read them, or raises as a run with
  // them would.
  m.def("check_parameters", [](const py::dict& given) { return ParameterDict(CheckedOptions(OptionTexts(given))); },
        py::arg("parameters"));
  m.def("run", &Run, py::arg("request"), py::arg("record_every"), py::arg("log"));
  m.def("run_many", &RunMany, py::arg("requests"), py::arg("record_every"), py::arg("jobs"), py::arg("progress"));
  m.def("shared_streams", &SharedStreams, py::arg("replicates"), py::arg("draws"));
  m.def("write_series", &WriteSeries, py::arg("path"), py::arg("runs"), py::arg("points"), py::arg("replicates"),
        py::arg("title"), py::arg("description"));
  m.def("pack_runs", &PackRuns, py::arg("runs"), py::arg("points"), py::arg("replicates"));
  m.def("unpack_runs", &UnpackRuns, py::arg("bytes"));
  m.def("replicate_seeds", [](const py::handle& count) {
    // Beyond 2^30 replicates, start states repeat.
    const std::int64_t n = CountOf(count, "n", 0, std::int64_t{1} << 30);
    py::array_t<std::int64_t> seeds(static_cast<py::ssize_t>(n));
    // The array is made and its pointer taken while the lock is held; the loop then writes plain
    // memory and needs no Python. With n = 0 the array is empty and the loop does nothing.
    std::int64_t* states = seeds.mutable_data();
    {
      const py::gil_scoped_release released;
      for (std::int64_t r = 0; r < n; ++r) states[r] = ReplicateStartState(static_cast<std::uint64_t>(r));
    }
    return seeds;
  }, py::arg("n"));
}
