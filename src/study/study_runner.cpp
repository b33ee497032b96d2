#include "study/study_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "figures/output.h"
#include "figures/study_figures.h"
#include "model/arithmetic.h"
#include "model/random.h"

namespace fs = std::filesystem;

namespace {
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

std::string Reason(int error) { return std::strerror(error); }

// A file written piece by piece under a temporary name beside its place,
// and renamed into place once it is complete. Dropped unfinished, it
// removes its temporary file.
class PendingFile {
 public:
  explicit PendingFile(fs::path path)
      : path_(std::move(path)),
        temporary_(path_.parent_path() / ("." + path_.filename().string() + ".tmp-" + std::to_string(::getpid()))) {
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail(errno);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(temporary_.c_str());
    }
  }

  void Write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(fd_, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void Commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temporary_.c_str());
      Fail(error);
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary_.c_str());
      Fail(error);
    }
  }

 private:
  [[noreturn]] void Fail(int error) { throw OutputError("cannot write " + path_.string() + ": " + Reason(error)); }

  fs::path path_;
  fs::path temporary_;
  int fd_ = -1;
};

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OutputError("cannot read " + path.string() + ": " + Reason(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mean and standard error of a summary over a point's replicates, by
// Welford's running sums; runs whose summary is missing are left out.
class Estimator {
 public:
  void Add(double x) {
    if (std::isnan(x)) return;
    ++n_;
    const long double delta = x - mean_;
    mean_ += delta / n_;
    squares_ += delta * (x - mean_);
  }
  double Mean() const { return n_ > 0 ? static_cast<double>(mean_) : Missing; }
  double StandardError() const {
    return n_ > 1 ? static_cast<double>(std::sqrt(squares_ / (n_ - 1) / n_)) : Missing;
  }

 private:
  std::int64_t n_ = 0;
  long double mean_ = 0, squares_ = 0;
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
  const std::vector<std::string> runColumns = RunColumns();
  // The parameter columns lie between end_state and status.
  const auto first = std::find(runColumns.begin(), runColumns.end(), "end_state") + 1;
  const auto last = std::find(runColumns.begin(), runColumns.end(), "status");
  columns.insert(columns.end(), first, last);
  columns.emplace_back("replicates_done");
  for (const char* summary : Summaries) {
    columns.emplace_back(summary);
    columns.emplace_back(std::string(summary) + "_se");
  }
  return columns;
}
}  // namespace

Study ReadStudy(const fs::path& file) {
  const BatchCheck check = [](const BatchOptionList& list) -> std::optional<std::string> {
    FieldTexts options = DefaultFieldTexts();
    for (const auto& [name, value] : list)
      if (!SetOptionText(options, name, value)) return "'" + name + "' is not an option of the batch command";
    const ParameterCheck checked = CheckParameters(options, ParameterChecks::Full);
    if (checked.refusal) return checked.refusal->OptionMessage();
    return std::nullopt;
  };
  return ReadStudyFile(file, check);
}

StudyPlan::StudyPlan(Study study, fs::path folder)
    : study_(std::move(study)),
      folder_(std::move(folder)),
      replicates_(static_cast<std::uint64_t>(study_.replicates)),
      runs_(study_.PointCount() * replicates_) {
  digits_ = 6;
  for (std::uint64_t limit = 1000000; runs_ > limit && digits_ < 20; limit *= 10) ++digits_;
}

std::string StudyPlan::RunName(std::uint64_t run) const {
  std::string number = std::to_string(run);
  if (static_cast<int>(number.size()) < digits_) number.insert(0, static_cast<std::size_t>(digits_) - number.size(), '0');
  return "run-" + number;
}

fs::path StudyPlan::RecordPath(std::uint64_t run) const { return RunsFolder() / (RunName(run) + ".csv"); }
fs::path StudyPlan::LogPath(std::uint64_t run) const { return RunsFolder() / (RunName(run) + ".log"); }

FieldTexts StudyPlan::OptionsOf(std::uint64_t point) const {
  FieldTexts options = DefaultFieldTexts();
  for (const auto& [name, value] : study_.RunOptions(point)) SetOptionText(options, name, value);
  return options;
}

void WriteFileAtomically(const fs::path& path, const std::string& text) {
  PendingFile file(path);
  file.Write(text);
  file.Commit();
}

void PrepareFolder(const StudyPlan& plan) {
  std::error_code error;
  fs::create_directories(plan.RunsFolder(), error);
  if (error) throw OutputError("cannot make the study's folder " + plan.RunsFolder().string() + ": " + error.message());
  const std::string text = NormalisedStudyToml(plan.study());
  if (fs::exists(plan.StudyFile())) {
    if (ReadWholeFile(plan.StudyFile()) != text)
      throw StudyError(plan.folder().string() + " holds another study (its study.toml differs from this one); "
                       "run this study into a folder of its own");
    return;
  }
  WriteFileAtomically(plan.StudyFile(), text);
}

StudyPlan OpenFolder(const fs::path& folder) {
  const fs::path file = folder / "study.toml";
  if (!fs::exists(file)) throw StudyError(folder.string() + " holds no study (there is no study.toml)");
  return StudyPlan(ReadStudy(file), folder);
}

bool HasRecord(const StudyPlan& plan, std::uint64_t run) { return fs::exists(plan.RecordPath(run)); }

RunRecord ReadRecord(const StudyPlan& plan, std::uint64_t run) {
  const fs::path path = plan.RecordPath(run);
  const std::vector<std::vector<std::string>> rows = ReadCsv(ReadWholeFile(path));
  if (rows.size() != 2 || rows[0] != RunColumns()) throw OutputError(path.string() + " is not a run's record");
  try {
    return RunRecord::FromRow(rows[1]);
  } catch (const CsvError& e) {
    throw OutputError(path.string() + ": " + e.what());
  }
}

bool ExecuteRun(const StudyPlan& plan, std::uint64_t run, const std::atomic<bool>& interrupted) {
  const Study& study = plan.study();
  RunRecord record;
  record.run = run;
  record.point = plan.PointOf(run);
  record.replicate = plan.ReplicateOf(run);
  record.startState = ReplicateStartState(record.replicate);
  const FieldTexts options = plan.OptionsOf(record.point);
  record.parameters = ParameterTexts(options);

  std::optional<PendingFile> log;
  StudyRunObserver::LogWriter writeLog;
  if (study.logs == StudyLogs::All) {
    log.emplace(plan.LogPath(run));
    writeLog = [&log](const std::string& block) { log->Write(block); };
  }
  RandomSource random(record.startState);
  RunControl control;
  StudyRunObserver observer(study.summaryFrom, writeLog, interrupted, control);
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
  if (log) {
    observer.FlushLog();
    log->Commit();
  }
  CsvWriter csv;
  csv.Row(RunColumns());
  record.WriteRow(csv);
  WriteFileAtomically(plan.RecordPath(run), csv.text());
  return true;
}

namespace {
// Removes what runs from `first` up to `end` left half written when they
// were stopped: their temporary files.
void RemoveTemporaryFiles(const StudyPlan& plan, std::uint64_t first, std::uint64_t end) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(plan.RunsFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".run-", 0) != 0 || name.find(".tmp-") == std::string::npos) continue;
    const std::uint64_t run = std::strtoull(name.c_str() + 5, nullptr, 10);
    if (run >= first && run < end) fs::remove(entry.path(), error);
  }
}
}  // namespace

RunnerOutcome RunStudy(const StudyPlan& plan, const RunnerSettings& settings, std::atomic<bool>& interrupted,
                       const std::function<void(std::uint64_t, std::uint64_t)>& onRunEnded) {
  RunnerOutcome outcome;
  RemoveTemporaryFiles(plan, settings.first, settings.end);
  for (std::uint64_t run = settings.first; run < settings.end; ++run) outcome.toDo += !HasRecord(plan, run);

  std::atomic<std::uint64_t> next{settings.first};
  std::mutex lock;
  auto work = [&] {
    while (!interrupted.load()) {
      const std::uint64_t run = next.fetch_add(1);
      if (run >= settings.end) return;
      if (HasRecord(plan, run)) continue;
      try {
        if (!ExecuteRun(plan, run, interrupted)) continue;
        const std::lock_guard<std::mutex> guard(lock);
        ++outcome.completed;
        if (onRunEnded) onRunEnded(outcome.completed, outcome.toDo);
      } catch (const OutputError& e) {
        const std::lock_guard<std::mutex> guard(lock);
        if (outcome.outputError.empty()) outcome.outputError = e.what();
        interrupted = true;
      }
    }
  };
  const auto jobs = static_cast<int>(std::clamp<std::uint64_t>(outcome.toDo, 1, std::max(settings.jobs, 1)));
  std::vector<std::thread> workers;
  for (int j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  outcome.interrupted = interrupted.load() && outcome.outputError.empty() && outcome.completed < outcome.toDo;
  return outcome;
}

TablesOutcome WriteTables(const StudyPlan& plan) {
  // Tables have one writer at a time: what an earlier writer, stopped half
  // way, left under a temporary name goes.
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(plan.folder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind('.', 0) == 0 && name.find(".tmp-") != std::string::npos) fs::remove(entry.path(), error);
  }
  const Study& study = plan.study();
  const std::uint64_t replicates = static_cast<std::uint64_t>(study.replicates);
  TablesOutcome outcome;

  // First the streams: each replicate's longest run, and the overlaps.
  std::vector<std::uint64_t> extents(replicates, 0);
  for (std::uint64_t run = 0; run < plan.Runs(); ++run) {
    if (!HasRecord(plan, run)) continue;
    const RunRecord r = ReadRecord(plan, run);
    extents[r.replicate] = std::max(extents[r.replicate], r.draws);
  }
  outcome.overlaps = OverlappingReplicates(extents);
  std::map<std::uint64_t, std::vector<std::uint64_t>> partners;
  for (const ReplicateOverlap& o : outcome.overlaps) {
    partners[o.first].push_back(o.second);
    partners[o.second].push_back(o.first);
  }

  PendingFile runsFile(plan.Table("runs.csv")), pointsFile(plan.Table("points.csv"));
  CsvWriter runs, points;
  runs.Row(RunTableColumns());
  points.Row(PointColumns());
  for (std::uint64_t point = 0; point < study.PointCount(); ++point) {
    std::array<Estimator, SummaryCount> estimates;
    std::int64_t done = 0;
    for (std::uint64_t replicate = 0; replicate < replicates; ++replicate) {
      const std::uint64_t run = point * replicates + replicate;
      if (!HasRecord(plan, run)) continue;
      const RunRecord r = ReadRecord(plan, run);
      ++outcome.recorded;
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
      r.WriteTableRow(runs, sharedWith, sharedDraws);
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
    for (const std::string& text : ParameterTexts(plan.OptionsOf(point))) points.Field(text);
    points.Field(done);
    for (const Estimator& e : estimates) points.Field(e.Mean()).Field(e.StandardError());
    points.EndRow();
    runsFile.Write(runs.Take());
    pointsFile.Write(points.Take());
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
  return outcome;
}

std::vector<std::string> WriteFigures(const StudyPlan& plan) {
  const Study& study = plan.study();
  figures::StudySummary summary;
  summary.name = study.name;
  summary.sweptNames = study.SweptNames();
  const std::vector<std::vector<std::string>> rows = ReadCsv(ReadWholeFile(plan.Table("points.csv")));
  if (rows.empty() || rows[0] != PointColumns()) throw OutputError(plan.Table("points.csv").string() + " is not a points table");
  const std::vector<std::string>& header = rows[0];
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  auto estimate = [&](const std::vector<std::string>& row, const char* name) {
    return figures::Estimate{CsvDouble(row[column(name)]), CsvDouble(row[column(std::string(name) + "_se")])};
  };
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    figures::StudyPoint point;
    point.swept = study.SweptValues(static_cast<std::uint64_t>(CsvInteger(row[column("point")])));
    point.replicates = static_cast<int>(CsvInteger(row[column("replicates_done")]));
    point.fA = estimate(row, "mean_fA");
    point.fP = estimate(row, "mean_fP");
    point.fPA = estimate(row, "mean_fPA");
    point.wars = estimate(row, "mean_wars");
    summary.points.push_back(std::move(point));
  }
  std::error_code error;
  fs::create_directories(plan.FiguresFolder(), error);
  if (error) throw OutputError("cannot make " + plan.FiguresFolder().string() + ": " + error.message());
  try {
    return figures::WriteStudyFigures(summary, plan.FiguresFolder().string());
  } catch (const figures::FigureError& e) {
    throw OutputError(e.what());
  }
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
