#include "study/study_runner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "model/arithmetic.h"
#include "model/random.h"
#include "series/run_variables.h"
#include "series/series_netcdf.h"
#include "study/digest.h"
#include "study/folder_lock.h"
#include "study/number_text.h"
#include "study/study_tables.h"
#include "study/workers.h"
#include "version/version.h"

namespace fs = std::filesystem;

namespace {
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

// The largest record, study.toml and table that are read back: far above
// what the study command writes, far below what would strain memory.
constexpr std::size_t MaxRecordBytes = 1 << 16;


// A record file's name: run-KEY.csv, KEY 16 hexadecimal digits.
bool IsRecordName(const std::string& name) {
  if (name.size() != 4 + 16 + 4 || name.rfind("run-", 0) != 0 || name.compare(20, 4, ".csv") != 0) return false;
  return std::all_of(name.begin() + 4, name.begin() + 20,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The run's identity, checked against what the record says of itself:
// what is wrong, or "" for a record of this run of this study.
std::string Mismatch(const StudyPlan& plan, const RunRecord& r, const std::string& key, std::uint64_t replicate,
                     const std::vector<std::string>& parameters) {
  if (r.study != plan.identity())
    return "it belongs to another study (study identity " + r.study + ", not " + plan.identity() + ")";
  if (r.key != key) return "it is the record of another run (key " + r.key + ")";
  if (r.replicate != replicate || r.startState != ReplicateStartState(replicate) || r.parameters != parameters)
    return "its replicate, start state or parameters are not its run's";
  if (plan.KeyOf(r.replicate, r.parameters) != r.key) return "its key does not go with its replicate and parameters";
  return r.GenerationsMismatch(plan.study().generations);
}

// A run's series file, whole, bounded by the largest one its run can have.
// Throws OutputError when it cannot be read.
std::string SeriesBytes(const StudyPlan& plan, const std::string& key) {
  return ReadFileBounded(plan.SeriesPath(key), MaxRunSeriesFileBytes(plan.Grid().size(), key.size()));
}

// What is wrong with a run's series file beside its sound record r, or ""
// when it is sound: every byte checked against its checksum, its identity
// and its header against the record.
std::string SeriesProblem(const StudyPlan& plan, const RunRecord& r) {
  const fs::path path = plan.SeriesPath(r.key);
  const std::string name = "runs/" + path.filename().string();
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return name + ": missing: its run's record has no series beside it";
  try {
    const RunSeriesHeader header = CheckRunSeriesFile(SeriesBytes(plan, r.key), r.key);
    if (header.grid != plan.Grid())
      return name + ": its generations are not those the study keeps (" + std::to_string(header.grid.planned()) +
             " planned, every " + std::to_string(header.grid.every()) + ")";
    if (header.generationsRun != r.generationsRun)
      return name + ": it holds a run of " + std::to_string(header.generationsRun) +
             " generations, its record one of " + std::to_string(r.generationsRun);
  } catch (const SeriesFileError& e) {
    return name + ": " + e.what();
  } catch (const OutputError& e) {
    return name + ": damaged: " + e.what();
  }
  return "";
}

}  // namespace


Study ReadStudy(const fs::path& file) { return ReadStudyFile(file, CheckPointOptions); }

namespace {
// The records in the runs folder that name a study other than this one.
std::optional<std::string> ForeignRecord(const StudyPlan& plan) {
  std::error_code error;
  for (fs::directory_iterator it(plan.RunsFolder(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!IsRecordName(name)) continue;
    try {
      const RunRecord r = RunRecord::FromText(ReadFileBounded(it->path(), MaxRecordBytes));
      if (r.study != plan.identity()) return name;
    } catch (const std::exception&) {
      // Damaged: set aside when its run is done again, not a sign of another study.
    }
  }
  return std::nullopt;
}
}  // namespace

void PrepareFolder(const StudyPlan& plan) {
  const fs::path folder = plan.folder();
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(folder, error)) && !fs::exists(folder, error))
    throw OutputError("cannot make the study's folder " + folder.string() + ": it is a symbolic link to " +
                      fs::read_symlink(folder, error).string() + ", which does not exist");
  fs::create_directories(plan.RunsFolder(), error);
  if (error) throw OutputError("cannot make the study's folder " + plan.RunsFolder().string() + ": " + error.message());
  const std::string text = NormalisedStudyToml(plan.study());
  const fs::path file = plan.StudyFile();
  if (!fs::exists(fs::symlink_status(file, error))) {
    if (const auto foreign = ForeignRecord(plan))
      throw StudyError(folder.string() + " holds records of another study (runs/" + *foreign +
                       ") and no study.toml; run this study into a folder of its own");
    WriteFileAtomically(file, text);
    return;
  }
  const StudyPlan existing = OpenFolder(folder);
  const StudyChange change = CompareStudies(existing.study(), plan.study());
  if (change.same) {
    // The same study as an earlier version of the program wrote it, with
    // fewer of its settings spelt out (series-every): written as it is now,
    // the text that series.nc carries.
    if (ReadFileBounded(file, MaxStudyFileBytes) != text) WriteFileAtomically(file, text);
    return;
  }
  if (!change.grows)
    throw StudyError(folder.string() + " holds another study: " + change.difference +
                     "; run this study into a folder of its own");
  // A larger study keeps every run of the one there: its records keep their keys.
  WriteFileAtomically(file, text);
}

bool StudyFileIsCurrent(const StudyPlan& plan) {
  try {
    return ReadFileBounded(plan.StudyFile(), MaxStudyFileBytes) == NormalisedStudyToml(plan.study());
  } catch (const OutputError&) {
    return false;  // none, or not a file: PrepareFolder says what is wrong
  }
}

StudyPlan OpenFolder(const fs::path& folder) {
  const fs::path file = folder / "study.toml";
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) throw StudyError(folder.string() + " holds no study (there is no study.toml)");
  std::string text;
  try {
    text = ReadFileBounded(file, MaxStudyFileBytes);
  } catch (const OutputError& e) {
    throw StudyError(std::string(e.what()) + "; it is not the study of " + folder.string());
  }
  switch (CheckStudyText(text)) {
    case StudyTextCheck::Intact: break;
    case StudyTextCheck::Edited:
      throw StudyError(file.string() + " was edited after the study command wrote it, so it may no longer describe the "
                       "folder's runs; run the study from its own study file (a larger one may grow the folder's study)");
    case StudyTextCheck::NoDigest:
      throw StudyError(file.string() + " was not written by this version of the study command (its first line has no "
                       "digest); run the study into a new folder");
  }
  return StudyPlan(ReadStudy(file), folder);
}

RecordState ReadRecord(const StudyPlan& plan, std::uint64_t run) {
  RecordState state;
  const std::string key = plan.RunKey(run);
  const fs::path path = plan.RecordPath(key);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return state;
  const std::string name = "runs/" + path.filename().string();
  try {
    RunRecord r = RunRecord::FromText(ReadFileBounded(path, MaxRecordBytes));
    const std::uint64_t point = plan.PointOf(run);
    const std::string mismatch = Mismatch(plan, r, key, plan.ReplicateOf(run), plan.ParametersOf(point));
    if (!mismatch.empty()) {
      state.kind = RecordState::Unsound;
      state.problem = name + ": " + mismatch;
      return state;
    }
    if (plan.KeepsSeries()) {
      if (std::string problem = SeriesProblem(plan, r); !problem.empty()) {
        state.kind = RecordState::Unsound;
        state.problem = std::move(problem);
        return state;
      }
    }
    r.run = run;
    r.point = point;
    state.kind = RecordState::Sound;
    state.record = std::move(r);
  } catch (const std::exception& e) {
    state.kind = RecordState::Unsound;
    state.problem = name + ": damaged: " + e.what();
  }
  return state;
}

std::vector<std::string> StrayRecords(const StudyPlan& plan, const std::set<std::string>& reported) {
  std::vector<std::string> strays;
  std::error_code error;
  for (fs::directory_iterator it(plan.RunsFolder(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind('.', 0) == 0 || it->is_directory(error) || name.size() < 4 || name.compare(name.size() - 4, 4, ".csv") != 0)
      continue;
    const std::string shown = "runs/" + name;
    if (!IsRecordName(name)) {
      strays.push_back(shown + ": not a record's name");
      continue;
    }
    const std::string fileKey = name.substr(4, 16);
    try {
      const RunRecord r = RunRecord::FromText(ReadFileBounded(it->path(), MaxRecordBytes));
      const std::optional<std::uint64_t> point = plan.PointWith(r.parameters);
      const bool ours = r.study == plan.identity() && r.key == fileKey && point &&
                        r.replicate < static_cast<std::uint64_t>(plan.study().replicates) &&
                        Mismatch(plan, r, fileKey, r.replicate, r.parameters).empty();
      // A record at another run's name is reported with that run.
      if (ours) continue;
      if (point && r.replicate < static_cast<std::uint64_t>(plan.study().replicates) &&
          plan.KeyOf(r.replicate, plan.ParametersOf(*point)) == fileKey)
        continue;
      if (r.study != plan.identity()) {
        strays.push_back(shown + ": it belongs to another study (study identity " + r.study + ")");
      } else if (!point || r.replicate >= static_cast<std::uint64_t>(plan.study().replicates)) {
        strays.push_back(shown + ": it is not a run of this study");
      } else {
        strays.push_back(shown + ": its name is not its run's key");
      }
    } catch (const std::exception& e) {
      // Damaged: reported here unless it stands at the name of one of the
      // study's runs, which ReadRecord reports.
      if (!reported.contains(shown)) strays.push_back(shown + ": damaged: " + e.what());
    }
  }
  std::sort(strays.begin(), strays.end());
  return strays;
}

void SetAside(const StudyPlan& plan, const fs::path& record) {
  std::error_code error;
  fs::create_directories(plan.SetAsideFolder(), error);
  if (error) throw OutputError("cannot make " + plan.SetAsideFolder().string() + ": " + error.message());
  fs::path series = record;
  series.replace_extension(".series");
  // The record and its series go under one name: the first suffix (none,
  // then .1, .2, ...) that neither file's name has taken yet, so that the
  // pair is still a pair however often its run was set aside.
  const auto taken = [&](const fs::path& file, const std::string& suffix) {
    return fs::exists(fs::symlink_status(plan.SetAsideFolder() / (file.filename().string() + suffix), error));
  };
  std::string suffix;
  for (int n = 1; taken(record, suffix) || taken(series, suffix); ++n) suffix = "." + std::to_string(n);
  // The series first: a record set aside without it would leave a series
  // that no record stands beside, which is harmless; the other way round
  // would leave a record whose series is gone, which is unsound again.
  for (const fs::path& file : {series, record}) {
    if (file != record && !fs::exists(fs::symlink_status(file, error))) continue;
    const fs::path target = plan.SetAsideFolder() / (file.filename().string() + suffix);
    if (const std::error_code failure = platform::RenameDurably(file, target);
        failure && failure != std::errc::no_such_file_or_directory)
      throw OutputError("cannot set " + file.string() + " aside: " + failure.message());
  }
}

bool ExecuteRun(const StudyPlan& plan, std::uint64_t run, const std::atomic<bool>& interrupted) {
  const std::string key = plan.RunKey(run);
  std::optional<PendingFile> log;
  StudyRunObserver::LogWriter writeLog;
  if (plan.study().logs == StudyLogs::All) {
    log.emplace(plan.LogPath(key));
    writeLog = [&log](const std::string& block) { log->Write(block); };
  }
  std::optional<SeriesRecorder> series;
  if (plan.KeepsSeries()) series.emplace(RunSeriesRecorder(plan, run));
  const std::optional<RunRecord> record = RecordRun(plan, run, writeLog, series ? &*series : nullptr, interrupted);
  if (!record) return false;
  // Every file is written before the first is flushed, so that the file
  // system commits them together and the later flushes find little to do;
  // they are renamed into place in order, the record last, and its folder
  // flush takes every rename.
  std::optional<PendingFile> seriesFile;
  if (series) {
    seriesFile.emplace(plan.SeriesPath(key));
    seriesFile->Write(EncodeRunSeries(series->series(), key));
  }
  PendingFile recordFile(plan.RecordPath(key));
  recordFile.Write(record->RecordText());
  if (log) log->Commit(PendingFile::FolderSync::Later);
  if (seriesFile) seriesFile->Commit(PendingFile::FolderSync::Later);
  recordFile.Commit();
  return true;
}

RunnerOutcome RunStudy(const StudyPlan& plan, const RunnerSettings& settings, std::atomic<bool>& interrupted,
                       const std::function<void(std::uint64_t, std::uint64_t)>& onRunEnded) {
  RunnerOutcome outcome;
  for (std::uint64_t run = settings.first; run < settings.end; ++run) {
    // Reading the records of a large study takes a while.
    if (interrupted.load()) {
      outcome.interrupted = true;
      return outcome;
    }
    outcome.toDo += ReadRecord(plan, run).kind != RecordState::Sound;
  }

  std::atomic<std::uint64_t> next{settings.first};
  std::mutex lock;
  auto fail = [&](std::string& slot, const std::string& message) {
    const std::lock_guard<std::mutex> guard(lock);
    if (slot.empty()) slot = message;
    interrupted = true;
  };
  auto work = [&] {
    while (!interrupted.load()) {
      const std::uint64_t run = next.fetch_add(1);
      if (run >= settings.end) return;
      try {
        const RecordState state = ReadRecord(plan, run);
        if (state.kind == RecordState::Sound) continue;
        if (state.kind == RecordState::Unsound) SetAside(plan, plan.RecordPath(plan.RunKey(run)));
        if (!ExecuteRun(plan, run, interrupted)) continue;
        const std::lock_guard<std::mutex> guard(lock);
        ++outcome.completed;
        if (onRunEnded) onRunEnded(outcome.completed, outcome.toDo);
      } catch (const OutputError& e) {
        fail(outcome.outputError, e.what());
      } catch (const std::bad_alloc&) {
        fail(outcome.outputError, "out of memory");
      }
    }
  };
  const auto jobs = static_cast<int>(std::clamp<std::uint64_t>(outcome.toDo, 1, std::max(settings.jobs, 1)));
  // When a worker cannot start, those that did stop at the end of their
  // generation; the runs they finished stay.
  const std::string threadError = RunWorkers(jobs, work, interrupted);
  if (!threadError.empty()) fail(outcome.threadError, threadError + "; try fewer --jobs");
  outcome.interrupted = interrupted.load() && outcome.outputError.empty() && outcome.threadError.empty() &&
                        outcome.completed < outcome.toDo;
  return outcome;
}

namespace {
// A run's series, read and decoded whole. Throws SeriesFileError, or
// OutputError when it cannot be read.
RunSeries ReadRunSeries(const StudyPlan& plan, const std::string& key) {
  return DecodeRunSeries(SeriesBytes(plan, key), key);
}

// The per-run values of series.nc for a sound record: those of runs.csv.
std::vector<RunValue> SeriesValues(const RunRecord& r) {
  RunDescription run;
  run.point = static_cast<std::int64_t>(r.point);
  run.replicate = static_cast<std::int64_t>(r.replicate);
  run.startState = r.startState;
  const std::vector<std::string> columns = ParameterColumns();
  for (std::size_t k = 0; k < r.parameters.size(); ++k) {
    // A sound record's parameters are its point's, as the study's texts give them.
    const std::optional<double> value = ParseDouble(r.parameters[k]);
    if (!value)
      throw OutputError("runs/run-" + r.key + ".csv: " + columns.at(k) + " " + r.parameters[k] + " is no number");
    run.parameters.push_back(*value);
  }
  run.status = r.status;
  run.generationsRun = r.generationsRun;
  return RunValues(run);
}
}  // namespace

TablesOutcome WriteTables(const StudyPlan& plan, const std::atomic<bool>* stop) {
  const auto checkStop = [stop] {
    if (stop && stop->load()) throw WriteStopped("stopped while the tables were written; they are as they were");
  };
  const Study& study = plan.study();
  const std::uint64_t replicates = static_cast<std::uint64_t>(study.replicates);
  TablesOutcome outcome;

  // First which runs the tables hold: those with a sound record (and
  // series). The runs that end while the tables are written are left to
  // the next tables, so that runs.csv and series.nc hold the same runs.
  // Then the streams: each replicate's longest run, and the overlaps.
  std::vector<bool> held(plan.Runs(), false);
  std::vector<std::uint64_t> extents(replicates, 0);
  for (std::uint64_t run = 0; run < plan.Runs(); ++run) {
    checkStop();
    const RecordState state = ReadRecord(plan, run);
    if (state.kind == RecordState::Unsound) outcome.unsound.push_back(state.problem);
    if (state.kind != RecordState::Sound) continue;
    held[run] = true;
    ++outcome.recorded;
    extents[state.record.replicate] = std::max(extents[state.record.replicate], state.record.draws);
  }
  StudyTables tables(std::move(extents));
  outcome.overlaps = tables.overlaps();

  std::optional<SeriesNetcdfWriter> series;
  if (plan.KeepsSeries()) {
    SeriesFileLayout layout;
    layout.title = study.name;
    layout.study = NormalisedStudyToml(study);
    layout.source = std::string("parochial-altruism-study ") + ProgramVersion();
    layout.generations = plan.Grid().Generations();
    layout.runs = outcome.recorded;
    layout.runVariables = RunVariables();
    try {
      series.emplace(plan.Table("series.nc"), std::move(layout));
    } catch (const SeriesNetcdfError& e) {
      throw OutputError(e.what());
    }
  }

  PendingFile runsFile(plan.Table("runs.csv")), pointsFile(plan.Table("points.csv"));
  CsvWriter runs, points;
  runs.Row(RunTableColumns());
  points.Row(PointTableColumns());
  runsFile.Write(runs.Take());
  for (std::uint64_t point = 0; point < study.PointCount(); ++point) {
    for (std::uint64_t replicate = 0; replicate < replicates; ++replicate) {
      const std::uint64_t run = point * replicates + replicate;
      if (!held[run]) continue;
      checkStop();
      // Sound a moment ago, and no command rewrites a sound run's files.
      const RecordState state = ReadRecord(plan, run);
      if (state.kind != RecordState::Sound) {
        const std::string what =
            state.kind == RecordState::Unsound ? state.problem : "the record of run " + std::to_string(run) + " is gone";
        throw OutputError(what + ": it changed while the tables were written; write them again");
      }
      const RunRecord& r = state.record;
      if (series) {
        // Decoded and checked whole before it is merged. Its checksum held,
        // so a series that fails here was written wrong or replaced since.
        try {
          series->AddRun(static_cast<std::int64_t>(run), SeriesValues(r), ReadRunSeries(plan, r.key));
        } catch (const SeriesFileError& e) {
          throw OutputError("runs/" + plan.SeriesPath(r.key).filename().string() + ": " + e.what() +
                            "; set it aside with its record (runs/run-" + r.key + ".csv) and run the study again");
        } catch (const SeriesNetcdfError& e) {
          throw OutputError(e.what());
        }
      }
      // Written row by row (the file buffers a block), so that memory does
      // not grow with a point's replicates.
      tables.AddRun(r, runs);
      runsFile.Write(runs.Take());
      if (!r.Done()) {
        outcome.failedRuns.push_back(run);
        outcome.failedMessages.push_back(r.status);
      }
    }
    tables.EndPoint(point, plan.ParametersOf(point), points);
    pointsFile.Write(points.Take());
  }
  checkStop();
  // series.nc first: when it cannot be written, the tables stay as they
  // were too, and still go with the series.nc there was.
  if (series) {
    try {
      series->Finish();
    } catch (const SeriesNetcdfError& e) {
      throw OutputError(e.what());
    }
  }
  WriteFileAtomically(plan.Table("overlaps.csv"), tables.OverlapsText());
  runsFile.Commit();
  pointsFile.Commit();
  std::set<std::string> reported;
  for (const std::string& problem : outcome.unsound) reported.insert(problem.substr(0, problem.find(':')));
  for (std::string& stray : StrayRecords(plan, reported)) outcome.unsound.push_back(std::move(stray));
  return outcome;
}

RunnerSettings Shard(std::uint64_t runs, std::uint64_t task, std::uint64_t tasks) {
  RunnerSettings shard;
  const auto at = [&](std::uint64_t k) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(runs) * k / tasks);
  };
  shard.first = at(task);
  shard.end = at(task + 1);
  return shard;
}
