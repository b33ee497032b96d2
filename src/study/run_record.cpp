#include "study/run_record.h"

#include <cmath>
#include <limits>

#include "run/parameter_table.h"
#include "run/log_stream.h"

namespace {
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> ParameterColumns() {
  std::vector<std::string> columns;
  for (const Parameter& option : ParameterTable()) {
    if (!option.IsOption()) continue;
    std::string name(option.name);
    for (char& c : name)
      if (c == '-') c = '_';
    columns.push_back(name);
  }
  return columns;
}

const char* const ResultColumns[] = {"status",   "generations_run", "mean_fA",  "mean_fP",  "mean_fPA",
                                     "mean_wars", "war_share",      "final_fA", "final_fP", "final_fPA"};
}  // namespace

std::vector<std::string> RunColumns() {
  std::vector<std::string> columns = {"run", "point", "replicate", "start_state", "draws", "end_state"};
  for (std::string& name : ParameterColumns()) columns.push_back(std::move(name));
  for (const char* name : ResultColumns) columns.emplace_back(name);
  columns.emplace_back("seconds");
  return columns;
}

std::vector<std::string> RunTableColumns() {
  std::vector<std::string> columns = RunColumns();
  columns.insert(columns.end() - 1, {"shared_with", "shared_draws"});
  return columns;
}

namespace {
void WriteLeadingFields(const RunRecord& r, CsvWriter& csv) {
  csv.Field(r.run).Field(r.point).Field(r.replicate).Field(r.startState).Field(r.draws).Field(r.endState);
  for (const std::string& p : r.parameters) csv.Field(p);
  csv.Field(r.status).Field(r.generationsRun);
  csv.Field(r.meanA).Field(r.meanP).Field(r.meanPA).Field(r.meanWars).Field(r.warShare);
  csv.Field(r.finalA).Field(r.finalP).Field(r.finalPA);
}
}  // namespace

void RunRecord::WriteRow(CsvWriter& csv) const {
  WriteLeadingFields(*this, csv);
  csv.Field(seconds);
  csv.EndRow();
}

void RunRecord::WriteTableRow(CsvWriter& csv, const std::string& sharedWith, std::uint64_t sharedDraws) const {
  WriteLeadingFields(*this, csv);
  csv.Field(sharedWith).Field(sharedDraws).Field(seconds);
  csv.EndRow();
}

RunRecord RunRecord::FromRow(const std::vector<std::string>& fields) {
  const std::size_t parameters = ParameterColumns().size();
  if (fields.size() != RunColumns().size()) throw CsvError("a run's record has " + std::to_string(fields.size()) +
                                                            " fields, not " + std::to_string(RunColumns().size()));
  RunRecord r;
  std::size_t i = 0;
  auto integer = [&] { return CsvInteger(fields[i++]); };
  auto number = [&] { return CsvDouble(fields[i++]); };
  r.run = static_cast<std::uint64_t>(integer());
  r.point = static_cast<std::uint64_t>(integer());
  r.replicate = static_cast<std::uint64_t>(integer());
  r.startState = static_cast<std::int32_t>(integer());
  r.draws = static_cast<std::uint64_t>(integer());
  r.endState = static_cast<std::int32_t>(integer());
  for (std::size_t k = 0; k < parameters; ++k) r.parameters.push_back(fields[i++]);
  r.status = fields[i++];
  r.generationsRun = integer();
  r.meanA = number();
  r.meanP = number();
  r.meanPA = number();
  r.meanWars = number();
  r.warShare = number();
  r.finalA = number();
  r.finalP = number();
  r.finalPA = number();
  r.seconds = number();
  return r;
}

StudyRunObserver::StudyRunObserver(std::int64_t summaryFrom, LogWriter writeLog, const std::atomic<bool>& interrupted,
                                   RunControl& control)
    : summaryFrom_(summaryFrom), writeLog_(std::move(writeLog)), interrupted_(interrupted), control_(control) {
  if (writeLog_) pending_.reserve(Block + GenerationLineCapacity);
}

void StudyRunObserver::ProcessEvents() {
  if (interrupted_.load(std::memory_order_relaxed)) control_.stopRequested = true;
}

void StudyRunObserver::LogHeader() {
  if (!writeLog_) return;
  pending_ += ::LogHeader;
  pending_ += '\n';
}

void StudyRunObserver::LogGeneration(int generation, const Frequencies& f, int wars) {
  ++generations_;
  last_ = f;
  if (generation >= summaryFrom_) {
    ++inWindow_;
    sumA_ += f.fA;
    sumP_ += f.fP;
    sumPA_ += f.fPA;
    sumWars_ += wars;
    withWar_ += wars > 0;
  }
  if (!writeLog_) return;
  char line[GenerationLineCapacity];
  const std::size_t length = FormatGenerationLine(line, generation, f.fA, f.fP, f.fPA, wars);
  pending_.append(line, length);
  pending_ += '\n';
  if (pending_.size() >= Block) FlushLog();
}

void StudyRunObserver::FlushLog() {
  if (!writeLog_ || pending_.empty()) return;
  writeLog_(pending_);
  pending_.clear();
}

void StudyRunObserver::Summarise(RunRecord& record) const {
  record.generationsRun = generations_;
  const auto mean = [&](long double sum) { return inWindow_ > 0 ? static_cast<double>(sum / inWindow_) : Missing; };
  record.meanA = mean(sumA_);
  record.meanP = mean(sumP_);
  record.meanPA = mean(sumPA_);
  record.meanWars = mean(sumWars_);
  record.warShare = mean(withWar_);
  record.finalA = generations_ > 0 ? last_.fA : Missing;
  record.finalP = generations_ > 0 ? last_.fP : Missing;
  record.finalPA = generations_ > 0 ? last_.fPA : Missing;
}
