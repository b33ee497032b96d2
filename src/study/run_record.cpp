/*
 * Carries the outcome of a run between memory, its one-row CSV record and its row in the table of
 * runs, and gathers that outcome while the simulation goes on. The observer receives each
 * generation, adds it to running sums and buffers its log line; Summarise then turns the sums into
 * the result fields of a record. Column names, written fields and the reads in FromText are three
 * separate lists in one shared order, so a change to one needs the same change in the others.
 */
#include "study/run_record.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "run/log_stream.h"
#include "run/parameter_table.h"
#include "run/report.h"

namespace {
// Stands for a mean or a final value that no generation supplied. FromText lets NaN through in
// these fields, so such a record can be read back.
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

const char* const ResultColumns[] = {"status",   "generations_run", "mean_fA",  "mean_fP",  "mean_fPA",
                                     "mean_wars", "war_share",      "final_fA", "final_fP", "final_fPA"};

// The columns shared by a record and a row of runs.csv, from replicate to final_fPA.
std::vector<std::string> RunColumns() {
  std::vector<std::string> columns = {"replicate", "start_state", "draws", "end_state"};
  for (std::string& name : ParameterColumns()) columns.push_back(std::move(name));
  for (const char* name : ResultColumns) columns.emplace_back(name);
  return columns;
}

// Must write exactly the columns of RunColumns in the same order. `parameters` needs one entry for
// each name in ParameterColumns, or the row no longer fits its header.
void WriteRunFields(const RunRecord& r, CsvWriter& csv) {
  csv.Field(r.replicate).Field(r.startState).Field(r.draws).Field(r.endState);
  for (const std::string& p : r.parameters) csv.Field(p);
  csv.Field(r.status).Field(r.generationsRun);
  csv.Field(r.meanA).Field(r.meanP).Field(r.meanPA).Field(r.meanWars).Field(r.warShare);
  csv.Field(r.finalA).Field(r.finalP).Field(r.finalPA);
}

// Capital letters are refused: for length 4, "00ff" passes and "00FF" does not.
bool IsKey(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
}  // namespace

std::vector<std::string> ParameterColumns() {
  std::vector<std::string> columns;
  for (const Parameter& option : ParameterTable()) {
    // Parameters that are not options get no column, and so have no entry in a record's parameters
    // either.
    if (!option.IsOption()) continue;
    std::string name(option.name);
    for (char& c : name)
      if (c == '-') c = '_';
    columns.push_back(name);
  }
  return columns;
}

std::vector<std::string> RecordColumns() {
  std::vector<std::string> columns = {"study_identity", "key"};
  for (std::string& name : RunColumns()) columns.push_back(std::move(name));
  columns.emplace_back("seconds");
  return columns;
}

std::vector<std::string> RunTableColumns() {
  std::vector<std::string> columns = {"run", "point"};
  for (std::string& name : RunColumns()) columns.push_back(std::move(name));
  for (const char* name : {"shared_with", "shared_draws", "key", "seconds"}) columns.emplace_back(name);
  return columns;
}

std::string RunRecord::RecordText() const {
  CsvWriter csv;
  // The header goes into every record, which lets FromText recognise a record written with other
  // columns.
  csv.Row(RecordColumns());
  csv.Field(study).Field(key);
  WriteRunFields(*this, csv);
  csv.Field(seconds);
  csv.EndRow();
  return csv.text();
}

void RunRecord::WriteTableRow(CsvWriter& csv, const std::string& sharedWith, std::uint64_t sharedDraws) const {
  csv.Field(run).Field(point);
  WriteRunFields(*this, csv);
  csv.Field(sharedWith).Field(sharedDraws).Field(key).Field(seconds);
  csv.EndRow();
}

// Throws CsvError at the first thing that does not fit, so a caller gets either a fully checked
// record or none.
RunRecord RunRecord::FromText(std::string_view text) {
  CsvReader reader(text);
  std::vector<std::string> header, fields, extra;
  if (!reader.Next(header) || header != RecordColumns()) throw CsvError("its header is not a run record's");
  if (!reader.Next(fields)) throw CsvError("it has no row after its header");
  if (reader.Next(extra)) throw CsvError("it has more than one row");
  if (fields.size() != header.size())
    throw CsvError("its row has " + std::to_string(fields.size()) + " fields, not " + std::to_string(header.size()));
  // A cut in the last field could go unnoticed otherwise: "12.5" shortened to "12" is still a
  // valid number of seconds.
  if (text.empty() || text.back() != '\n') throw CsvError("its last line is cut short");

  RunRecord r;
  // Each read moves `i` on by one, so the reads below must keep the order of RecordColumns. After
  // a read, header[i - 1] is the name of the field just taken, which the messages rely on.
  std::size_t i = 0;
  auto next = [&]() -> const std::string& { return fields[i++]; };
  auto integer = [&](std::int64_t low, std::int64_t high) {
    const std::string& field = next();
    const std::int64_t value = CsvInteger(field);
    if (value < low || value > high)
      throw CsvError(header[i - 1] + " " + field + " is not from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
  };
  // A number that may be missing (NaN), otherwise from low to high.
  auto number = [&](double low, double high) {
    const std::string& field = next();
    const double value = CsvDouble(field);
    // NaN passes as missing, but an infinity lies outside the limits and is refused.
    if (!std::isnan(value) && !(value >= low && value <= high))
      throw CsvError(header[i - 1] + " " + field + " is not from " + DoubleText(low) + " to " + DoubleText(high));
    return value;
  };
  r.study = next();
  r.key = next();
  if (!IsKey(r.study, 16) || !IsKey(r.key, 16)) throw CsvError("its study identity or key is not 16 hexadecimal digits");
  r.replicate = static_cast<std::uint64_t>(integer(0, INT64_MAX));
  r.startState = static_cast<std::int32_t>(integer(1, 2147483646));
  r.draws = static_cast<std::uint64_t>(integer(0, INT64_MAX));
  r.endState = static_cast<std::int32_t>(integer(1, 2147483646));
  for (std::size_t k = 0; k < ParameterColumns().size(); ++k) r.parameters.push_back(next());
  r.status = next();
  r.generationsRun = integer(0, INT32_MAX);
  if (r.status.empty()) throw CsvError("its status is empty");
  constexpr double wars = 1000;  // far above any number of groups
  // A population-wide fraction is the groups' fractions weighted by their
  // sizes, each product and sum rounded to double: where every group's
  // fraction is 1 it may come out a few units in the last place above 1
  // (1.0000000000000002), and so may a mean of such fractions.
  constexpr double fraction = 1 + 1e-12;
  r.meanA = number(0, fraction);
  r.meanP = number(0, fraction);
  r.meanPA = number(0, fraction);
  r.meanWars = number(0, wars);
  r.warShare = number(0, 1);
  r.finalA = number(0, fraction);
  r.finalP = number(0, fraction);
  r.finalPA = number(0, fraction);
  r.seconds = CsvDouble(next());
  // Written as a negated comparison so that NaN fails too; a test for `seconds < 0` would let it
  // through.
  if (!(r.seconds >= 0) || std::isinf(r.seconds)) throw CsvError("seconds " + fields[i - 1] + " is not a duration");
  return r;
}

// Returns empty text when status and count agree. For 100 generations, a done run must have 100
// and any other run fewer: done with 60, or failed with 100, is a mismatch.
std::string RunRecord::GenerationsMismatch(std::int64_t generations) const {
  if (generationsRun > generations || Done() != (generationsRun == generations))
    return "status " + status + " does not go with " + std::to_string(generationsRun) + " generations run of " +
           std::to_string(generations);
  return "";
}

StudyRunObserver::StudyRunObserver(std::int64_t summaryFrom, LogWriter writeLog, SeriesRecorder* series,
                                   const std::atomic<bool>& interrupted, RunControl& control)
    : summaryFrom_(summaryFrom),
      writeLog_(std::move(writeLog)),
      series_(series),
      interrupted_(interrupted),
      control_(control) {
  // A line is appended before the size is tested, so the buffer can pass Block by about one line;
  // the reserve leaves room for that.
  if (writeLog_) pending_.reserve(Block + GenerationLineCapacity);
}

void StudyRunObserver::RecordGeneration(const GenerationReport& report) {
  if (series_)
    series_->Record(report.generation, report.counts.altruists, report.counts.parochial,
                    report.counts.parochialAltruists, report.wars);
}

void StudyRunObserver::ProcessEvents() {
  // Only asks for the stop through the run's control. Relaxed order is enough, because no other
  // data is read on the strength of this flag.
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
  // The means cover the generations from summaryFrom_ on, while generations_ and last_ follow all
  // of them. With summaryFrom_ 51, generations 51 to 100 give an inWindow_ of 50.
  if (generation >= summaryFrom_) {
    // The sums are the observer's own: a summary replayed from a run's
    // series (the Python package's) adds them outside any run.
    const ArithmeticEnvironment environment;
    ++inWindow_;
    sumA_ += f.fA;
    sumP_ += f.fP;
    sumPA_ += f.fPA;
    sumWars_ += wars;
    // Adds 1 for a generation with at least one war. War counts of 0, 2, 1 and 0 give a mean of
    // 0.75 and a share of 0.5.
    withWar_ += wars > 0;
  }
  if (!writeLog_) return;
  char line[GenerationLineCapacity];
  const std::size_t length = FormatGenerationLine(line, generation, f.fA, f.fP, f.fPA, wars);
  pending_.append(line, length);
  pending_ += '\n';
  // Whatever stays below a full block waits in pending_ until a later call of FlushLog.
  if (pending_.size() >= Block) FlushLog();
}

void StudyRunObserver::FlushLog() {
  if (!writeLog_ || pending_.empty()) return;
  // The buffer is cleared after the write has returned, so its text is still held if the writer
  // throws.
  writeLog_(pending_);
  pending_.clear();
}

// Fills in the result numbers alone; identity, key, parameters, status and seconds are left as the
// caller set them.
void StudyRunObserver::Summarise(RunRecord& record) const {
  const ArithmeticEnvironment environment;
  record.generationsRun = generations_;
  // The division is done on the Extended sum, before the conversion to double. An empty window
  // gives NaN and no division by zero.
  const auto mean = [&](Extended sum) { return inWindow_ > 0 ? static_cast<double>(sum / inWindow_) : Missing; };
  record.meanA = mean(sumA_);
  record.meanP = mean(sumP_);
  record.meanPA = mean(sumPA_);
  record.meanWars = mean(sumWars_);
  record.warShare = mean(withWar_);
  // The final values need one generation but no window, so a run that ended before summaryFrom_
  // has finals and missing means.
  record.finalA = generations_ > 0 ? last_.fA : Missing;
  record.finalP = generations_ > 0 ? last_.fP : Missing;
  record.finalPA = generations_ > 0 ? last_.fPA : Missing;
}
