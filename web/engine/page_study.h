// The study page's study: a study file's text read by the study command's
// own rules, its runs run one at a time (each into its record, as the
// study command writes it), and runs.csv and points.csv made from the
// records there are, as the study command's tables make them. The page
// keeps no logs and no series, whatever the file says; the file's settings
// still name the study (its identity and the runs' keys), so the records
// and tables are those of the study command for the same file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/run_record.h"
#include "study/study_runner.h"

class PageStudy {
 public:
  // Reads the study file's text; error() says what is wrong with it.
  explicit PageStudy(std::string_view toml);

  // The study file's message ("study.toml:LINE:COLUMN: ..."), or "".
  const std::string& error() const { return error_; }
  const Study& study() const { return plan_->study(); }
  std::uint64_t Runs() const { return plan_->Runs(); }
  // The study as the study command writes it into its folder, which the
  // study command runs.
  std::string NormalisedToml() const;

  // Runs the run: its record's text.
  std::string RunRecordText(std::uint64_t run) const;
  // Takes a run's record (the text RunRecordText gave); false when it is
  // not a record of this study's run.
  bool AddRecord(std::uint64_t run, std::string_view text);
  std::uint64_t Recorded() const { return records_.size(); }

  // runs.csv and points.csv from the records added.
  struct Tables {
    std::string runs, points;
  };
  Tables MakeTables() const;

 private:
  std::string error_;
  std::optional<StudyPlan> plan_;
  std::map<std::uint64_t, RunRecord> records_;
};
