// Studies from Python: a study read from its TOML file or from TOML text
// that Python builds, its design, its run into a folder through the same
// sequence as the study command (StudyRuns, then FinishStudy), a folder's
// tables written, and its tables read back, checked whole.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "bindings.h"
#include "conversions.h"
#include "errors.h"
#include "run/text_conversion.h"
#include "signals.h"
#include "study/csv.h"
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

// What writing the tables gave: the runs in them, the failed ones with
// their messages, the records left out, the pairs of replicates whose
// streams overlap, the figures.
py::dict FinishedOf(const FinishedStudy& finished) {
  const TablesOutcome& tables = finished.tables;
  py::list failed, unsound, overlaps, figures;
  for (std::size_t i = 0; i < tables.failedRuns.size(); ++i)
    failed.append(py::make_tuple(tables.failedRuns[i], TextOf(tables.failedMessages[i])));
  for (const std::string& problem : tables.unsound) unsound.append(TextOf(problem));
  for (const ReplicateOverlap& o : tables.overlaps) overlaps.append(py::make_tuple(o.first, o.second, o.sharedDraws));
  for (const std::string& figure : finished.figures) figures.append(TextOf(figure));
  py::dict result;
  result["recorded"] = tables.recorded;
  result["failed"] = failed;
  result["unsound"] = unsound;
  result["overlaps"] = overlaps;
  result["figures"] = figures;
  result["runs_going_on"] = finished.runsGoingOn;
  return result;
}

// Runs the runs of the study that `folder` does not hold yet on `jobs`
// threads, then writes the tables and figures, as `parochial-altruism-study
// run` does; `progress(completed, toDo)` is called every SignalInterval.
py::dict RunInto(const StudyHandle& handle, const std::string& folder, const py::handle& jobsGiven,
                 const py::object& progress) {
  const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  RunnerSettings settings;
  settings.jobs = static_cast<int>(jobsGiven.is_none() ? cores : CountOf(jobsGiven, "jobs", 1, 4096));
  const StudyPlan plan(handle.study, folder);
  settings.first = 0;
  settings.end = plan.Runs();

  // The locks are waited for, the runs done and the tables written on a
  // thread of their own, so that Ctrl-C stops the waits as well as the runs.
  std::atomic<bool> interrupted{false};
  std::atomic<std::uint64_t> completed{0}, toDo{0};
  std::optional<StudyRuns> runs;
  RunnerOutcome outcome;
  std::optional<FinishedStudy> finished;
  const auto work = [&] {
    runs.emplace(plan, false, &interrupted);
    outcome = runs->Run(settings, interrupted, [&](std::uint64_t done, std::uint64_t all) {
      toDo = all;
      completed = done;
    });
    if (outcome.threadError.empty() && outcome.outputError.empty() && !outcome.interrupted)
      finished = FinishStudy(plan, true, &interrupted);
  };
  std::uint64_t shown = 0;
  const auto tick = [&] {
    if (progress.is_none() || completed.load() == shown) return;
    shown = completed.load();
    progress(shown, toDo.load());
  };
  RunOnThreads(1, work, interrupted, tick);
  if (!outcome.threadError.empty())
    ThrowPython(PyExc_RuntimeError, outcome.threadError + "; " + std::to_string(outcome.completed) +
                                        " runs were recorded, and running the study again goes on from there");
  if (!outcome.outputError.empty()) ThrowPython(PyExc_OSError, outcome.outputError);
  if (!finished) ThrowPython(PyExc_KeyboardInterrupt, "the study's runs were stopped");
  py::dict result = FinishedOf(*finished);
  py::list setAside;
  for (const std::string& stray : runs->setAside()) setAside.append(TextOf(stray));
  result["set_aside"] = setAside;
  result["completed"] = outcome.completed;
  return result;
}

// Writes the tables and figures of the study in `folder` from the runs
// done so far, as `parochial-altruism-study tables` does.
py::dict WriteFolderTables(const std::string& folder) {
  std::optional<StudyPlan> plan;
  std::optional<FinishedStudy> finished;
  std::atomic<bool> interrupted{false};
  RunOnThreads(1, [&] {
    plan.emplace(OpenFolder(folder));
    finished = FinishStudy(*plan, false, &interrupted);
  }, interrupted, {});
  py::dict result = FinishedOf(*finished);
  result["runs"] = plan->Runs();
  return result;
}

// Whether bytes are UTF-8: each character in its shortest form, no
// surrogate, none beyond U+10FFFF.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) length = 1, code = c;
    else if ((c & 0xe0) == 0xc0) length = 2, code = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) length = 3, code = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) length = 4, code = c & 0x07;
    else return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(k) & 0xc0) != 0x80) return false;
      code = code << 6 | (byte(k) & 0x3f);
    }
    constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// A table of a study's folder read whole, every row checked: each column
// by its kind in `kinds` ("int", "float", or text for any other column).
// Returns the header and the columns by name: numpy arrays of int64 and
// float64 (NaN for an empty field), lists of str. Raises StudyError naming
// the file and the line for a table cut short, one that is not CSV or not
// UTF-8, a row of another length than the header, and a field that is no
// number of its column's kind.
py::tuple ReadTable(const std::string& path, const std::map<std::string, std::string>& kinds) {
  enum Kind { Integer, Floating, Text };
  std::vector<std::string> header;
  std::vector<Kind> columnKinds;
  std::vector<std::vector<std::int64_t>> integers;
  std::vector<std::vector<double>> floats;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::size_t> slot;  // of each column in its kind's vector
  std::string failure;
  {
    const py::gil_scoped_release released;
    try {
      CsvFileReader reader(path);
      std::vector<std::string> fields;
      const auto fail = [&](const std::string& what) {
        throw CsvError(path + ": line " + std::to_string(reader.line()) + ": " + what);
      };
      if (!reader.Next(header)) throw CsvError(path + ": empty: no header");
      for (const std::string& name : header) {
        if (!IsUtf8(name)) fail("not UTF-8 text");
        const auto found = kinds.find(name);
        const Kind kind = found == kinds.end() ? Text : found->second == "int" ? Integer
                                                                               : found->second == "float" ? Floating
                                                                                                          : Text;
        columnKinds.push_back(kind);
        slot.push_back(kind == Integer ? integers.size() : kind == Floating ? floats.size() : texts.size());
        if (kind == Integer) integers.emplace_back();
        else if (kind == Floating) floats.emplace_back();
        else texts.emplace_back();
      }
      if (!reader.RowEnded()) fail("cut short: the header does not end");
      while (reader.Next(fields)) {
        if (!reader.RowEnded()) fail("cut short: the last row does not end");
        if (fields.size() != header.size())
          fail("a row of " + std::to_string(fields.size()) + " fields, and the header has " +
               std::to_string(header.size()));
        for (std::size_t k = 0; k < fields.size(); ++k) {
          try {
            switch (columnKinds[k]) {
              case Integer: integers[slot[k]].push_back(CsvInteger(fields[k])); break;
              case Floating: floats[slot[k]].push_back(CsvDouble(fields[k])); break;
              case Text:
                if (!IsUtf8(fields[k])) fail(header[k] + ": not UTF-8 text");
                texts[slot[k]].push_back(std::move(fields[k]));
                break;
            }
          } catch (const CsvError& e) {
            if (std::string_view(e.what()).rfind(path, 0) == 0) throw;
            fail(header[k] + ": " + e.what());
          }
        }
      }
    } catch (const CsvError& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) ThrowPackageError("StudyError", py::make_tuple(TextOf(failure)));
  py::dict columns;
  for (std::size_t k = 0; k < header.size(); ++k) {
    const py::str name = TextOf(header[k]);
    if (columnKinds[k] == Integer) columns[name] = py::array_t<std::int64_t>(integers[slot[k]].size(), integers[slot[k]].data());
    else if (columnKinds[k] == Floating) columns[name] = py::array_t<double>(floats[slot[k]].size(), floats[slot[k]].data());
    else {
      py::list values;
      for (const std::string& text : texts[slot[k]]) values.append(py::str(text));
      columns[name] = values;
    }
  }
  py::list names;
  for (const std::string& name : header) names.append(TextOf(name));
  return py::make_tuple(names, columns);
}
}  // namespace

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
        std::vector<std::string> names;
        for (const std::string& name : h.study.SweptNames()) names.push_back(KeywordOf(name));
        return names;
      })
      .def_property_readonly("toml", [](const StudyHandle& h) { return NormalisedStudyToml(h.study); })
      .def("design", &Design)
      .def("run", &RunInto, py::arg("folder"), py::arg("jobs"), py::arg("progress"));
  m.def("write_tables", &WriteFolderTables, py::arg("folder"));
  m.def("read_table", &ReadTable, py::arg("path"), py::arg("kinds"));
}
