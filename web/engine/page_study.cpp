/*
 * Parses the study text into a plan, accepts a run's record only if it matches that plan, and
 * builds both tables from the accepted records. Everything except error() and Recorded()
 * dereferences the plan, so callers must first find error() empty.
 */
#include "page_study.h"

#include <algorithm>
#include <atomic>

#include "study/study_tables.h"

PageStudy::PageStudy(std::string_view toml) {
  try {
    plan_.emplace(ParseStudy(toml, "study.toml", CheckPointOptions), "study");
  } catch (const StudyError& e) {
    error_ = e.what();
  }
}

std::string PageStudy::NormalisedToml() const { return NormalisedStudyToml(study()); }

std::string PageStudy::RunRecordText(std::uint64_t run) const {
  const std::atomic<bool> never(false);
  return RecordRun(*plan_, run, {}, nullptr, never)->RecordText();
}

bool PageStudy::AddRecord(std::uint64_t run, std::string_view text) {
  if (run >= Runs()) return false;
  RunRecord record;
  try {
    record = RunRecord::FromText(text);
  } catch (const CsvError&) {
    return false;
  }
  if (record.study != plan_->identity() || record.key != plan_->RunKey(run)) return false;
  // Set from the plan, whatever the text gave; adding the same run again replaces its record.
  record.run = run;
  record.point = plan_->PointOf(run);
  records_[run] = std::move(record);
  return true;
}

PageStudy::Tables PageStudy::MakeTables() const {
  const std::uint64_t replicates = static_cast<std::uint64_t>(study().replicates);
  std::vector<std::uint64_t> extents(replicates, 0);
  // Longest draws per replicate across all points: 5 and 9 in replicate 0 give 9.
  for (const auto& [run, r] : records_) extents[r.replicate] = std::max(extents[r.replicate], r.draws);
  StudyTables tables(std::move(extents));
  CsvWriter runs, points;
  runs.Row(RunTableColumns());
  points.Row(PointTableColumns());
  auto next = records_.begin();
  for (std::uint64_t point = 0; point < study().PointCount(); ++point) {
    // The iterator never goes back, so ascending runs must also be in point order; a point without
    // records still reaches EndPoint.
    for (; next != records_.end() && next->second.point == point; ++next) tables.AddRun(next->second, runs);
    tables.EndPoint(point, plan_->ParametersOf(point), points);
  }
  return {runs.Take(), points.Take()};
}
