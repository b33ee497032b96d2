/*
 * Turns run records into table rows, keeping running sums for one point at a time. The constructor
 * works out which replicates overlap; after that the caller passes a point's runs to AddRun and
 * closes the point with EndPoint, which writes its row and clears the sums. Leaving out EndPoint
 * would mix two points' runs in one estimate.
 */
#include "study/study_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/arithmetic.h"

namespace {
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

// The run summaries that points.csv estimates, by their runs.csv columns.
const char* const Summaries[] = {"mean_fA",  "mean_fP",   "mean_fPA", "mean_wars",
                                 "war_share", "final_fA", "final_fP", "final_fPA"};
static_assert(std::size(Summaries) == StudyTables::SummaryCount);

// The order must match Summaries, since values and column names are paired by index alone; the
// assertion above checks only the count.
std::array<double, StudyTables::SummaryCount> SummariesOf(const RunRecord& r) {
  return {r.meanA, r.meanP, r.meanPA, r.meanWars, r.warShare, r.finalA, r.finalP, r.finalPA};
}
}  // namespace

void StudyTables::Estimator::Add(double x) {
  if (std::isnan(x)) return;
  const ArithmeticEnvironment environment;
  ++n_;
  const Extended delta = x - mean_;
  mean_ += delta / n_;
  // The second factor uses the updated mean: adding 2 and then 4 gives mean 3 and squares 2 * (4 -
  // 3) = 2, hence a standard error of sqrt(2 / 1 / 2) = 1.
  squares_ += delta * (x - mean_);
}

double StudyTables::Estimator::Mean() const {
  const ArithmeticEnvironment environment;
  return n_ > 0 ? static_cast<double>(mean_) : Missing;
}

double StudyTables::Estimator::StandardError() const {
  const ArithmeticEnvironment environment;
  return n_ > 1 ? static_cast<double>(Sqrt(squares_ / (n_ - 1) / n_)) : Missing;
}

std::vector<std::string> PointTableColumns() {
  std::vector<std::string> columns = {"point"};
  for (std::string& name : ParameterColumns()) columns.push_back(std::move(name));
  columns.emplace_back("replicates_done");
  for (const char* summary : Summaries) {
    columns.emplace_back(summary);
    columns.emplace_back(std::string(summary) + "_se");
  }
  return columns;
}

// extents_ is declared before overlaps_, so it is already filled when the overlaps are computed
// from it; the parameter has been moved from by then.
StudyTables::StudyTables(std::vector<std::uint64_t> extents)
    : extents_(std::move(extents)), overlaps_(OverlappingReplicates(extents_)) {
  for (const ReplicateOverlap& o : overlaps_) {
    partners_[o.first].push_back(o.second);
    partners_[o.second].push_back(o.first);
  }
}

void StudyTables::AddRun(const RunRecord& r, CsvWriter& runs) {
  std::string sharedWith;
  std::uint64_t sharedDraws = 0;
  if (const auto found = partners_.find(r.replicate); found != partners_.end()) {
    for (const std::uint64_t other : found->second) {
      if (!sharedWith.empty()) sharedWith += ';';
      sharedWith += std::to_string(other);
      sharedDraws = std::max(sharedDraws, SharedDraws(ReplicatePosition(r.replicate), r.draws,
                                                      ReplicatePosition(other), extents_[other]));
    }
  }
  r.WriteTableRow(runs, sharedWith, sharedDraws);
  // A run that is not done keeps its row in runs.csv but counts in neither replicates_done nor the
  // estimates.
  if (!r.Done()) return;
  ++done_;
  const std::array<double, SummaryCount> values = SummariesOf(r);
  for (int k = 0; k < SummaryCount; ++k) estimates_[k].Add(values[k]);
}

void StudyTables::EndPoint(std::uint64_t point, const std::vector<std::string>& parameters, CsvWriter& points) {
  points.Field(point);
  for (const std::string& text : parameters) points.Field(text);
  points.Field(done_);
  for (const Estimator& e : estimates_) points.Field(e.Mean()).Field(e.StandardError());
  points.EndRow();
  estimates_ = {};
  done_ = 0;
}

std::string StudyTables::OverlapsText() const {
  CsvWriter overlaps;
  overlaps.Row({"replicate_a", "replicate_b", "shared_draws"});
  for (const ReplicateOverlap& o : overlaps_) {
    overlaps.Field(o.first).Field(o.second).Field(o.sharedDraws);
    overlaps.EndRow();
  }
  return overlaps.text();
}
