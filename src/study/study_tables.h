// The rows of a study's runs.csv, points.csv and overlaps.csv, from its
// runs' records: no file is read or written here, so that the study
// command (WriteTables, study_runner.h) and the browser's study page make
// the same tables from the same records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/extended.h"
#include "study/csv.h"
#include "study/run_record.h"
#include "study/seeds.h"

// The columns of points.csv: the point, every model parameter, the
// replicates done, and the mean and standard error of every run summary.
std::vector<std::string> PointTableColumns();

class StudyTables {
 public:
  // `extents`: for every replicate, the draws of its longest run among
  // those the tables hold (0 for none), from which the overlaps follow.
  explicit StudyTables(std::vector<std::uint64_t> extents);

  // Pairs of replicates whose streams overlap.
  const std::vector<ReplicateOverlap>& overlaps() const { return overlaps_; }

  // Appends the run's row of runs.csv (the runs of a point in order, the
  // points in order) and, when it is done, adds its summaries to its
  // point's estimates.
  void AddRun(const RunRecord& r, CsvWriter& runs);
  // Appends the point's row of points.csv from the runs added since the
  // last point, and starts the next point.
  void EndPoint(std::uint64_t point, const std::vector<std::string>& parameters, CsvWriter& points);
  // overlaps.csv.
  std::string OverlapsText() const;

  // The mean and standard error of a summary over a point's replicates, by
  // Welford's running sums; runs whose summary is missing are left out.
  class Estimator {
   public:
    void Add(double x);
    double Mean() const;
    double StandardError() const;

   private:
    std::int64_t n_ = 0;
    Extended mean_ = 0, squares_ = 0;
  };
  static constexpr int SummaryCount = 8;

 private:
  std::vector<std::uint64_t> extents_;
  std::vector<ReplicateOverlap> overlaps_;
  std::map<std::uint64_t, std::vector<std::uint64_t>> partners_;
  std::array<Estimator, SummaryCount> estimates_;
  std::int64_t done_ = 0;
};
