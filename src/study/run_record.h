// One run of a study: what it was given and what it gave, as a row of the
// study's runs.csv, and the observer that gathers it while the run goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/extended.h"
#include "run/run_driver.h"
#include "series/run_series.h"
#include "study/csv.h"

// The columns of a run's record, in order: the study it belongs to and its
// key (study_identity, key), then what defines the run (its replicate, start
// state and every model parameter, in the batch command's order with '-'
// written '_'), then what it gave.
std::vector<std::string> RecordColumns();
// The columns of runs.csv: the run's number and point in the study, the
// record's columns but the first two, the other replicates whose streams
// overlap this run's and the most draws it shares with one of them, the
// record's key, and `seconds`, always last.
std::vector<std::string> RunTableColumns();
// The model parameters' columns, in order.
std::vector<std::string> ParameterColumns();

struct RunRecord {
  std::string study;  // StudyIdentity of the study the run belongs to
  std::string key;    // the run's key, which names its files
  std::uint64_t run = 0, point = 0;  // in the study as it is now; not stored in the record
  std::uint64_t replicate = 0;
  std::int32_t startState = 1;
  std::uint64_t draws = 0;
  std::int32_t endState = 1;
  std::vector<std::string> parameters;  // every model parameter's text, in the batch command's order
  std::string status;                   // "done", or the arithmetic error that ended the run
  std::int64_t generationsRun = 0;
  // Over the summary window: the means of fA, fP, fPA and groups at war per
  // generation, and the share of generations with a war. NaN when no
  // generation of the window ran.
  double meanA = 0, meanP = 0, meanPA = 0, meanWars = 0, warShare = 0;
  // The last generation's frequencies; NaN when no generation ran.
  double finalA = 0, finalP = 0, finalPA = 0;
  double seconds = 0;

  bool Done() const { return status == DoneStatus; }
  static constexpr const char* DoneStatus = "done";

  // The record file's text: the header and the record's row.
  std::string RecordText() const;
  // Appends the row of RunTableColumns() with these overlaps.
  void WriteTableRow(CsvWriter& csv, const std::string& sharedWith, std::uint64_t sharedDraws) const;
  // A record file's text read back. Anything that is not a record's text
  // exactly as RecordText writes it, with every number in its range,
  // throws CsvError saying what is wrong.
  static RunRecord FromText(std::string_view text);
  // What is wrong with the status and the generations run of a run of
  // `generations` generations; "" when they go together.
  std::string GenerationsMismatch(std::int64_t generations) const;
};

// The observer of a study's run: it keeps the log's lines in memory until
// they fill a block and hands each block to `writeLog` (none when the study
// keeps no logs), gathers the summaries, records the run's series from each
// generation's counts into `series` (none when the study keeps no series),
// and stops the run when `interrupted` is set.
class StudyRunObserver final : public RunObserver {
 public:
  using LogWriter = std::function<void(const std::string& block)>;
  StudyRunObserver(std::int64_t summaryFrom, LogWriter writeLog, SeriesRecorder* series,
                   const std::atomic<bool>& interrupted, RunControl& control);

  void ProcessEvents() override;
  void RecordGeneration(const GenerationReport& report) override;
  void LogHeader() override;
  void LogGeneration(int generation, const Frequencies& f, int wars) override;
  // Hands the lines still kept to the log writer.
  void FlushLog();

  // Fills in the record's summaries.
  void Summarise(RunRecord& record) const;

 private:
  static constexpr std::size_t Block = 1 << 16;

  std::int64_t summaryFrom_;
  LogWriter writeLog_;
  SeriesRecorder* series_;
  const std::atomic<bool>& interrupted_;
  RunControl& control_;
  std::string pending_;
  std::int64_t generations_ = 0;
  std::int64_t inWindow_ = 0, withWar_ = 0;
  Extended sumA_ = 0, sumP_ = 0, sumPA_ = 0, sumWars_ = 0;
  Frequencies last_;
};
