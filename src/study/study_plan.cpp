/*
 * Turns a study into numbered runs, each with a key that names its output files, and carries out
 * one run. Options travel as text: a point's settings are laid over the defaults, reduced to a row
 * of parameter texts, and that row is both hashed into the key and stored in the run's record. The
 * same texts serve the way back, from a row to its point. The constructor must have filled the
 * column tables before a row can be looked up.
 */
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "run/run_driver.h"
#include "study/digest.h"
#include "study/study_runner.h"

namespace fs = std::filesystem;

namespace {
// The order is that of the parameter table. KeyOf pairs entry k with column name k and PointWith
// compares by position, so the two orders must agree.
std::vector<std::string> ParameterTexts(const FieldTexts& options) {
  std::vector<std::string> texts;
  for (const Parameter& p : ParameterTable())
    if (p.IsOption()) texts.push_back(options[static_cast<int>(p.field)]);
  return texts;
}

// The population of a run of these options: groups x group size (each
// checked before the study runs).
std::int32_t MembersOf(const FieldTexts& options) {
  const auto integer = [&](Field field) {
    return ParseInteger(options[static_cast<int>(field)]).value_or(1);
  };
  // Clamping comes before the narrowing cast, so the result is at least 1 and at most MaxGroups x
  // MaxMembers.
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(integer(Field::NumberOfGroups) * integer(Field::GroupSize), 1, MaxGroups * MaxMembers));
}
}  // namespace

// Names are tested first, because the full check sees only the filled-in table and could not
// report an option that has no place in it.
std::optional<std::string> CheckPointOptions(const BatchOptionList& list) {
  FieldTexts options = DefaultFieldTexts();
  for (const auto& [name, value] : list)
    if (!SetOptionText(options, name, value)) return "'" + name + "' is not an option of the batch command";
  const ParameterCheck checked = CheckParameters(options, ParameterChecks::Full);
  if (checked.refusal) return checked.refusal->OptionMessage();
  return std::nullopt;
}

// The later initialisers read study_, not the moved-from argument, so study_ must be declared
// before identity_, replicates_ and runs_.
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
    // Options are spelled with hyphens and columns with underscores: "delta-c" is looked up as
    // "delta_c".
    std::replace(column.begin(), column.end(), '-', '_');
    const auto k = static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
    if (k >= swept_.size()) throw std::logic_error("the swept parameter " + p.name + " has no column");
    swept_[k] = true;
    sweptColumns_.push_back(k);
    // A Latin hypercube leaves gridValues_ empty; for a grid, entry j belongs to swept parameter
    // j, as PointWith expects.
    if (study_.sampling != StudySampling::Grid) continue;
    auto& values = gridValues_.emplace_back();
    values.reserve(p.values.size());
    // Keyed by the same text the options carry, so a lookup needs no floating-point comparison.
    // Distinct values have distinct texts, since each text reads back exactly.
    for (std::size_t i = 0; i < p.values.size(); ++i) values.emplace(ParameterText(p.kind, p.values[i]), i);
  }
}

// The key depends on content, not on the run or point number. Adding grid values or replicates
// renumbers points and runs but leaves the identity, and so the keys of existing runs, unchanged.
// Altering this text in any way would give every run a new key.
std::string StudyPlan::KeyOf(std::uint64_t replicate, const std::vector<std::string>& parameters) const {
  std::string definition = "study " + identity_ + "\nreplicate " + std::to_string(replicate) + "\nstart_state " +
                           std::to_string(ReplicateStartState(replicate)) + "\n";
  const std::vector<std::string> names = ParameterColumns();
  for (std::size_t k = 0; k < parameters.size(); ++k)
    definition += (k < names.size() ? names[k] : std::string("?")) + " " + parameters[k] + "\n";
  // 16 hexadecimal digits keep 64 bits of the digest.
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
      // Undoes the mixed-radix numbering. With 3 migration values and 7 of delta-c, indices 1 and
      // 2 give 0 x 3 + 1 = 1, then 1 x 7 + 2 = point 9.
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
  // Built on the first lookup, at the cost of one pass over the points; later lookups reuse it.
  if (sampledPoints_.empty())
    for (std::uint64_t point = 0; point < study_.PointCount(); ++point)
      sampledPoints_.emplace(hash(ParametersOf(point)), point);
  // Different points may share a hash, so each candidate's whole row is compared before it is
  // returned.
  const auto [first, last] = sampledPoints_.equal_range(hash(parameters));
  for (auto it = first; it != last; ++it)
    if (ParametersOf(it->second) == parameters) return it->second;
  return std::nullopt;
}

fs::path StudyPlan::RecordPath(const std::string& key) const { return RunsFolder() / ("run-" + key + ".csv"); }
fs::path StudyPlan::LogPath(const std::string& key) const { return RunsFolder() / ("run-" + key + ".log"); }
fs::path StudyPlan::SeriesPath(const std::string& key) const { return RunsFolder() / ("run-" + key + ".series"); }

FieldTexts StudyPlan::OptionsOf(std::uint64_t point) const {
  // Starting from the defaults gives parameters the study does not mention a text too, so they
  // enter the row and the key.
  FieldTexts options = DefaultFieldTexts();
  for (const auto& [name, value] : study_.RunOptions(point)) SetOptionText(options, name, value);
  return options;
}

std::vector<std::string> StudyPlan::ParametersOf(std::uint64_t point) const { return ParameterTexts(OptionsOf(point)); }

SeriesRecorder RunSeriesRecorder(const StudyPlan& plan, std::uint64_t run) {
  return SeriesRecorder(plan.Grid(), MembersOf(plan.OptionsOf(plan.PointOf(run))));
}

// Returns a record for a run that finished or failed with a model error, and nullopt for one that
// was stopped. Other exceptions pass through to the caller.
std::optional<RunRecord> RecordRun(const StudyPlan& plan, std::uint64_t run, const StudyRunObserver::LogWriter& writeLog,
                                   SeriesRecorder* series, const std::atomic<bool>& interrupted) {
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

  // The start state depends on the replicate alone, so replicate 2 begins with the same random
  // state at every point.
  RandomSource random(record.startState);
  RunControl control;
  StudyRunObserver observer(study.summaryFrom, writeLog, series, interrupted, control);
  const auto started = std::chrono::steady_clock::now();
  try {
    const RunParameters parameters = CheckedParameters(options);
    const int generations = RunSimulation(parameters, random, observer, control);
    // A run of 50000 generations that returns after 31000 leaves no record, so a partial run
    // cannot pass for a finished one.
    if (generations < parameters.totalGenerations) return std::nullopt;  // stopped
    record.status = RunRecord::DoneStatus;
  } catch (const ArithmeticError& e) {
    // The error's message becomes the status, and the fields below are still filled in, so a
    // failed run keeps its draws, end state and summary.
    record.status = e.what();
  } catch (const ParameterError& e) {
    record.status = e.what();
  }
  record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record.draws = random.DrawCount();
  record.endState = random.State();
  observer.Summarise(record);
  if (writeLog) observer.FlushLog();
  return record;
}
