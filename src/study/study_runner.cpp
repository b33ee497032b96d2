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
#include "study/workers.h"
#include "version/version.h"

namespace fs = std::filesystem;

namespace {
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

// The largest record, study.toml and table that are read back: far above
// what the study command writes, far below what would strain memory.
constexpr std::size_t MaxRecordBytes = 1 << 16;


// The mean and standard error of a summary over a point's replicates, by
// Welford's running sums; runs whose summary is missing are left out.
class Estimator {
 public:
  void Add(double x) {
    if (std::isnan(x)) return;
    const ArithmeticEnvironment environment;
    ++n_;
    const Extended delta = x - mean_;
    mean_ += delta / n_;
    squares_ += delta * (x - mean_);
  }
  double Mean() const {
    const ArithmeticEnvironment environment;
    return n_ > 0 ? static_cast<double>(mean_) : Missing;
  }
  double StandardError() const {
    const ArithmeticEnvironment environment;
    return n_ > 1 ? static_cast<double>(Sqrt(squares_ / (n_ - 1) / n_)) : Missing;
  }

 private:
  std::int64_t n_ = 0;
  Extended mean_ = 0, squares_ = 0;
};

// The run summaries that points.csv estimates, by their runs.csv columns.
const char* const Summaries[] = {"mean_fA",  "mean_fP",   "mean_fPA", "mean_wars",
                                 "war_share", "final_fA", "final_fP", "final_fPA"};
constexpr int SummaryCount = 8;

std::array<double, SummaryCount> SummariesOf(const RunRecord& r) {
  return {r.meanA, r.meanP, r.meanPA, r.meanWars, r.warShare, r.finalA, r.finalP, r.finalPA};
}

std::vector<std::string> ParameterTexts(const FieldTexts& options) {
  std::vector<std::string> texts;
  for (const Parameter& p : ParameterTable())
    if (p.IsOption()) texts.push_back(options[static_cast<int>(p.field)]);
  return texts;
}

std::vector<std::string> PointColumns() {
  std::vector<std::string> columns = {"point"};
  for (std::string& name : ParameterColumns()) columns.push_back(std::move(name));
  columns.emplace_back("replicates_done");
  for (const char* summary : Summaries) {
    columns.emplace_back(summary);
    columns.emplace_back(std::string(summary) + "_se");
  }
  return columns;
}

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

// The population of a run of these options: groups x group size (each
// checked before the study runs).
std::int32_t MembersOf(const FieldTexts& options) {
  const auto integer = [&](Field field) {
    return ParseInteger(options[static_cast<int>(field)]).value_or(1);
  };
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(integer(Field::NumberOfGroups) * integer(Field::GroupSize), 1, MaxGroups * MaxMembers));
}
}  // namespace

std::optional<std::string> CheckPointOptions(const BatchOptionList& list) {
  FieldTexts options = DefaultFieldTexts();
  for (const auto& [name, value] : list)
    if (!SetOptionText(options, name, value)) return "'" + name + "' is not an option of the batch command";
  const ParameterCheck checked = CheckParameters(options, ParameterChecks::Full);
  if (checked.refusal) return checked.refusal->OptionMessage();
  return std::nullopt;
}

Study ReadStudy(const fs::path& file) { return ReadStudyFile(file, CheckPointOptions); }

StudyPlan::StudyPlan(Study study, fs::path folder)
    : study_(std::move(study)),
      folder_(std::move(folder)),
      identity_(StudyIdentity(study_)),
      replicates_(static_cast<std::uint64_t>(study_.replicates)),
      runs_(study_.PointCount() * replicates_) {
  if (study_.PointCount() == 0) return;
  baseParameters_ = ParametersOf(0);
  swept_.assign(baseParameters_.size(), false);
  const std::vector<std::string> names = ParameterColumns();
  for (const SweptParameter& p : study_.swept) {
    std::string column = p.name;
    std::replace(column.begin(), column.end(), '-', '_');
    const auto k = static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
    if (k >= swept_.size()) throw std::logic_error("the swept parameter " + p.name + " has no column");
    swept_[k] = true;
    sweptColumns_.push_back(k);
    if (study_.sampling != StudySampling::Grid) continue;
    auto& values = gridValues_.emplace_back();
    values.reserve(p.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i) values.emplace(ParameterText(p.kind, p.values[i]), i);
  }
}

std::string StudyPlan::KeyOf(std::uint64_t replicate, const std::vector<std::string>& parameters) const {
  std::string definition = "study " + identity_ + "\nreplicate " + std::to_string(replicate) + "\nstart_state " +
                           std::to_string(ReplicateStartState(replicate)) + "\n";
  const std::vector<std::string> names = ParameterColumns();
  for (std::size_t k = 0; k < parameters.size(); ++k)
    definition += (k < names.size() ? names[k] : std::string("?")) + " " + parameters[k] + "\n";
  return Sha256Hex(definition).substr(0, 16);
}

std::string StudyPlan::RunKey(std::uint64_t run) const { return KeyOf(ReplicateOf(run), ParametersOf(PointOf(run))); }

std::optional<std::uint64_t> StudyPlan::PointWith(const std::vector<std::string>& parameters) const {
  if (parameters.size() != baseParameters_.size()) return std::nullopt;
  // Fixed parameters (and those left at their defaults) are the same at every point.
  for (std::size_t k = 0; k < baseParameters_.size(); ++k)
    if (!swept_[k] && parameters[k] != baseParameters_[k]) return std::nullopt;
  if (study_.sampling == StudySampling::Grid) {
    // Each swept value found by its text: a point in time independent of
    // the lists' lengths.
    std::uint64_t point = 0;
    for (std::size_t j = 0; j < study_.swept.size(); ++j) {
      const auto found = gridValues_[j].find(parameters[sweptColumns_[j]]);
      if (found == gridValues_[j].end()) return std::nullopt;
      point = point * study_.swept[j].values.size() + found->second;
    }
    return point;
  }
  // A Latin hypercube's points, found by a hash of their swept values and
  // then compared in full.
  auto hash = [&](const std::vector<std::string>& texts) {
    std::string text;
    for (const std::size_t column : sweptColumns_) text += texts[column] + "\n";
    return std::hash<std::string>{}(text);
  };
  if (sampledPoints_.empty())
    for (std::uint64_t point = 0; point < study_.PointCount(); ++point)
      sampledPoints_.emplace(hash(ParametersOf(point)), point);
  const auto [first, last] = sampledPoints_.equal_range(hash(parameters));
  for (auto it = first; it != last; ++it)
    if (ParametersOf(it->second) == parameters) return it->second;
  return std::nullopt;
}

fs::path StudyPlan::RecordPath(const std::string& key) const { return RunsFolder() / ("run-" + key + ".csv"); }
fs::path StudyPlan::LogPath(const std::string& key) const { return RunsFolder() / ("run-" + key + ".log"); }
fs::path StudyPlan::SeriesPath(const std::string& key) const { return RunsFolder() / ("run-" + key + ".series"); }

FieldTexts StudyPlan::OptionsOf(std::uint64_t point) const {
  FieldTexts options = DefaultFieldTexts();
  for (const auto& [name, value] : study_.RunOptions(point)) SetOptionText(options, name, value);
  return options;
}

std::vector<std::string> StudyPlan::ParametersOf(std::uint64_t point) const { return ParameterTexts(OptionsOf(point)); }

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
  const Study& study = plan.study();
  RunRecord record;
  record.run = run;
  record.point = plan.PointOf(run);
  record.replicate = plan.ReplicateOf(run);
  record.startState = ReplicateStartState(record.replicate);
  record.study = plan.identity();
  const FieldTexts options = plan.OptionsOf(record.point);
  record.parameters = ParameterTexts(options);
  record.key = plan.KeyOf(record.replicate, record.parameters);

  std::optional<PendingFile> log;
  StudyRunObserver::LogWriter writeLog;
  if (study.logs == StudyLogs::All) {
    log.emplace(plan.LogPath(record.key));
    writeLog = [&log](const std::string& block) { log->Write(block); };
  }
  std::optional<SeriesRecorder> series;
  if (plan.KeepsSeries()) series.emplace(plan.Grid(), MembersOf(options));
  RandomSource random(record.startState);
  RunControl control;
  StudyRunObserver observer(study.summaryFrom, writeLog, series ? &*series : nullptr, interrupted, control);
  const auto started = std::chrono::steady_clock::now();
  try {
    const RunParameters parameters = CheckedParameters(options);
    const int generations = RunSimulation(parameters, random, observer, control);
    if (generations < parameters.totalGenerations) return false;  // stopped
    record.status = RunRecord::DoneStatus;
  } catch (const ArithmeticError& e) {
    record.status = e.what();
  } catch (const ParameterError& e) {
    record.status = e.what();
  }
  record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record.draws = random.DrawCount();
  record.endState = random.State();
  observer.Summarise(record);
  // Every file is written before the first is flushed, so that the file
  // system commits them together and the later flushes find little to do;
  // they are renamed into place in order, the record last, and its folder
  // flush takes every rename.
  std::optional<PendingFile> seriesFile;
  if (series) {
    seriesFile.emplace(plan.SeriesPath(record.key));
    seriesFile->Write(EncodeRunSeries(series->series(), record.key));
  }
  if (log) observer.FlushLog();
  PendingFile recordFile(plan.RecordPath(record.key));
  recordFile.Write(record.RecordText());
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
  outcome.overlaps = OverlappingReplicates(extents);
  std::map<std::uint64_t, std::vector<std::uint64_t>> partners;
  for (const ReplicateOverlap& o : outcome.overlaps) {
    partners[o.first].push_back(o.second);
    partners[o.second].push_back(o.first);
  }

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
  points.Row(PointColumns());
  runsFile.Write(runs.Take());
  for (std::uint64_t point = 0; point < study.PointCount(); ++point) {
    std::array<Estimator, SummaryCount> estimates;
    std::int64_t done = 0;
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
      std::string sharedWith;
      std::uint64_t sharedDraws = 0;
      if (const auto found = partners.find(replicate); found != partners.end()) {
        for (const std::uint64_t other : found->second) {
          if (!sharedWith.empty()) sharedWith += ';';
          sharedWith += std::to_string(other);
          sharedDraws = std::max(sharedDraws, SharedDraws(ReplicatePosition(replicate), r.draws,
                                                          ReplicatePosition(other), extents[other]));
        }
      }
      // Written row by row (the file buffers a block), so that memory does
      // not grow with a point's replicates.
      r.WriteTableRow(runs, sharedWith, sharedDraws);
      runsFile.Write(runs.Take());
      if (r.Done()) {
        ++done;
        const std::array<double, SummaryCount> values = SummariesOf(r);
        for (int k = 0; k < SummaryCount; ++k) estimates[k].Add(values[k]);
      } else {
        outcome.failedRuns.push_back(run);
        outcome.failedMessages.push_back(r.status);
      }
    }
    points.Field(point);
    for (const std::string& text : plan.ParametersOf(point)) points.Field(text);
    points.Field(done);
    for (const Estimator& e : estimates) points.Field(e.Mean()).Field(e.StandardError());
    points.EndRow();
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
  CsvWriter overlaps;
  overlaps.Row({"replicate_a", "replicate_b", "shared_draws"});
  for (const ReplicateOverlap& o : outcome.overlaps) {
    overlaps.Field(o.first).Field(o.second).Field(o.sharedDraws);
    overlaps.EndRow();
  }
  WriteFileAtomically(plan.Table("overlaps.csv"), overlaps.text());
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
