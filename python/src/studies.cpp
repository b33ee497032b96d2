// Studies from Python: a study read from its TOML file or from TOML text
// that Python builds, its design, its run into a folder through the same
// sequence as the study command (StudyRuns, then FinishStudy), and a
// study folder opened.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <optional>
#include <thread>

#include "bindings.h"
#include "conversions.h"
#include "errors.h"
#include "run/text_conversion.h"
#include "signals.h"
#include "study/study_session.h"

namespace {
// Holds the study by value, so each Python object owns its own copy. Design and RunInto take the
// handle as const and leave the study as it was read.
struct StudyHandle {
  Study study;
};

const char* LogsText(StudyLogs logs) { return logs == StudyLogs::All ? "all" : "none"; }

// One row per run: its number, point, replicate and start state, and the
// value of every parameter at its point.
py::dict Design(const StudyHandle& handle) {
  // The plan serves here only for the number of runs and the parameter texts of each point; no run
  // is started.
  const StudyPlan plan(handle.study, "");
  const std::uint64_t runs = plan.Runs();
  const auto n = static_cast<py::ssize_t>(runs);
  // The arrays start with unset contents, so the loops below have to write every row. They do so
  // as long as plan.Runs() equals the points times the replicates.
  py::array_t<std::int64_t> run(n), point(n), replicate(n), start(n);
  std::vector<const Parameter*> options;
  for (const Parameter& p : ParameterTable())
    if (p.IsOption()) options.push_back(&p);
  // Both vectors are as long as options, so the same k indexes either of them. For each k only the
  // one that matches the parameter's kind gets a column of n rows; the other stays an empty array.
  std::vector<py::array_t<double>> floating(options.size());
  std::vector<py::array_t<std::int64_t>> integer(options.size());
  for (std::size_t k = 0; k < options.size(); ++k) {
    if (options[k]->kind == ParameterKind::Integer) integer[k] = py::array_t<std::int64_t>(n);
    else floating[k] = py::array_t<double>(n);
  }
  std::vector<double> values(options.size());
  // `at` runs on across the points and is both the row and the run number. With 3 replicates,
  // point 2 and replicate 1 land in row 2 * 3 + 1 = 7.
  for (std::uint64_t point_ = 0, at = 0; point_ < handle.study.PointCount(); ++point_) {
    const std::vector<std::string> texts = plan.ParametersOf(point_);
    // Converted once per point and reused for all its replicates. The texts are matched to options
    // by position, so ParametersOf has to list them in the order of ParameterTable. Integers pass
    // through a double too, which is exact up to 2^53, and are cast back when stored.
    for (std::size_t k = 0; k < options.size(); ++k) values[k] = StrToFloat(texts[k]);
    for (std::int64_t r = 0; r < handle.study.replicates; ++r, ++at) {
      const auto i = static_cast<py::ssize_t>(at);
      run.mutable_at(i) = static_cast<std::int64_t>(at);
      point.mutable_at(i) = static_cast<std::int64_t>(point_);
      replicate.mutable_at(i) = r;
      // Depends on the replicate alone, so replicate r begins from the same state at every point.
      start.mutable_at(i) = ReplicateStartState(static_cast<std::uint64_t>(r));
      for (std::size_t k = 0; k < options.size(); ++k) {
        if (options[k]->kind == ParameterKind::Integer) integer[k].mutable_at(i) = static_cast<std::int64_t>(values[k]);
        else floating[k].mutable_at(i) = values[k];
      }
    }
  }
  py::dict columns;
  columns["run"] = run;
  columns["point"] = point;
  columns["replicate"] = replicate;
  columns["start_state"] = start;
  for (std::size_t k = 0; k < options.size(); ++k) {
    // A Python dict keeps insertion order, so the parameter columns follow the four fixed ones in
    // table order.
    const py::str name(KeywordOf(options[k]->name));
    if (options[k]->kind == ParameterKind::Integer) columns[name] = integer[k];
    else columns[name] = floating[k];
  }
  return columns;
}

// Runs the runs of the study that `folder` does not hold yet on `jobs`
// threads, then writes the tables and figures, as `parochial-altruism-study
// run` does; `progress(completed, toDo)` is called every SignalInterval.
py::dict RunInto(const StudyHandle& handle, const std::string& folder, const py::handle& jobsGiven,
                 const py::object& progress) {
  // hardware_concurrency may return 0 when the number is not known; one thread is used then.
  const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  RunnerSettings settings;
  settings.jobs = static_cast<int>(jobsGiven.is_none() ? cores : CountOf(jobsGiven, "jobs", 1, 4096));
  const StudyPlan plan(handle.study, folder);
  settings.first = 0;
  settings.end = plan.Runs();

  // The locks are waited for, the runs done and the tables written on a
  // thread of their own, so that Ctrl-C stops the waits as well as the runs.
  std::atomic<bool> interrupted{false};
  // Written by the runs' callback and read by tick, hence atomic.
  std::atomic<std::uint64_t> completed{0}, toDo{0};
  // Built inside work rather than here, because the constructor already takes part in the waiting
  // that Ctrl-C must be able to stop. It is declared out here so that setAside() can still be read
  // once work is over.
  std::optional<StudyRuns> runs;
  RunnerOutcome outcome;
  std::optional<FinishedStudy> finished;
  const auto work = [&] {
    runs.emplace(plan, false, &interrupted);
    outcome = runs->Run(settings, interrupted, [&](std::uint64_t done, std::uint64_t all) {
      // The total is stored before the count, so a tick that sees a new count also sees the total
      // that belongs to it.
      toDo = all;
      completed = done;
    });
    // The tables are written only when the runs ended without an error or a stop. Otherwise
    // finished stays unset, which the checks after RunOnThreads depend on.
    if (outcome.threadError.empty() && outcome.outputError.empty() && !outcome.interrupted)
      finished = FinishStudy(plan, true, &interrupted);
  };
  std::uint64_t shown = 0;
  const auto tick = [&] {
    // Python is called only when the count has changed since the last call, and not before the
    // first run has completed.
    if (progress.is_none() || completed.load() == shown) return;
    shown = completed.load();
    progress(shown, toDo.load());
  };
  // work fills outcome, runs and finished through references to this frame, and they are not
  // atomic, so they are read only after this call has returned.
  RunOnThreads(1, work, interrupted, tick);
  // An error in a run also leaves finished unset, so both kinds of error have to be tested before
  // the test for a stop, or they would surface as KeyboardInterrupt.
  if (!outcome.threadError.empty())
    ThrowPython(PyExc_RuntimeError, outcome.threadError + "; " + std::to_string(outcome.completed) +
                                        " runs were recorded, and running the study again goes on from there");
  if (!outcome.outputError.empty()) ThrowPython(PyExc_OSError, outcome.outputError);
  if (!finished) ThrowPython(PyExc_KeyboardInterrupt, "the study's runs were stopped");
  py::list failed;
  // failedRuns and failedMessages run in parallel: entry i of one belongs to entry i of the other.
  for (std::size_t i = 0; i < finished->tables.failedRuns.size(); ++i)
    failed.append(py::make_tuple(finished->tables.failedRuns[i], finished->tables.failedMessages[i]));
  py::dict result;
  result["set_aside"] = runs->setAside();
  result["completed"] = outcome.completed;
  result["recorded"] = finished->tables.recorded;
  result["failed"] = failed;
  result["unsound"] = finished->tables.unsound;
  result["overlaps"] = finished->tables.overlaps.size();
  result["figures"] = finished->figures;
  return result;
}
}  // namespace

// No constructor is bound, so Python gets a handle only through the three static from_ functions.
// The properties are read-only and worked out from the study at each access; `runs` builds a plan
// every time.
void BindStudies(py::module_& m) {
  py::class_<StudyHandle>(m, "StudyHandle", "The engine of parochial_altruism.Study.")
      .def_static("from_file", [](const std::string& path) { return StudyHandle{ReadStudy(path)}; }, py::arg("path"))
      .def_static("from_text",
                  [](const std::string& text, const std::string& label) {
                    return StudyHandle{ParseStudy(text, label, CheckPointOptions)};
                  },
                  py::arg("text"), py::arg("label"))
      .def_static("from_folder", [](const std::string& folder) { return StudyHandle{OpenFolder(folder).study()}; },
                  py::arg("folder"))
      .def_property_readonly("name", [](const StudyHandle& h) { return h.study.name; })
      .def_property_readonly("generations", [](const StudyHandle& h) { return h.study.generations; })
      .def_property_readonly("replicates", [](const StudyHandle& h) { return h.study.replicates; })
      .def_property_readonly("summary_from", [](const StudyHandle& h) { return h.study.summaryFrom; })
      .def_property_readonly("logs", [](const StudyHandle& h) { return LogsText(h.study.logs); })
      .def_property_readonly("points", [](const StudyHandle& h) { return h.study.PointCount(); })
      .def_property_readonly("runs", [](const StudyHandle& h) { return StudyPlan(h.study, "").Runs(); })
      .def_property_readonly("swept", [](const StudyHandle& h) {
        // The names go through KeywordOf as the design's column names do, so an entry of `swept`
        // can be used as a key into the result of `design`.
        std::vector<std::string> names;
        for (const std::string& name : h.study.SweptNames()) names.push_back(KeywordOf(name));
        return names;
      })
      .def_property_readonly("toml", [](const StudyHandle& h) { return NormalisedStudyToml(h.study); })
      .def("design", &Design)
      .def("run", &RunInto, py::arg("folder"), py::arg("jobs"), py::arg("progress"));
}
