// Running a study: every (point, replicate) pair is one run of the batch
// command's simulation, with the point's parameters and the replicate's
// seed. Runs are numbered point by point, replicate by replicate within a
// point: run = point * replicates + replicate.
//
// The study's folder:
//
//   study.toml             the study as it runs, normalised; another study
//                          is not run into the same folder
//   runs/run-NNNNNN.csv    a run's record, once the run has ended: a header
//                          and the run's row of runs.csv
//   runs/run-NNNNNN.log    its log, in the batch command's log format
//                          (unless the study keeps no logs)
//   runs.csv               one row per run, in run order
//   points.csv             one row per point: its parameters, the replicates
//                          done, and the mean and standard error of every
//                          run summary
//   overlaps.csv           pairs of replicates whose random streams overlap
//   figures/               the study's figures, as PNG and SVG
//
// Every file is written whole under a temporary name, then renamed into
// place, so a study stopped at any moment leaves complete files only; a
// run with a record is never run again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/parameter_table.h"
#include "study/run_record.h"
#include "study/seeds.h"
#include "study/study_file.h"

// A file or folder of the study that could not be written or read.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a study file, checking every point as the batch command checks its
// options. Throws StudyError.
Study ReadStudy(const std::filesystem::path& file);

class StudyPlan {
 public:
  StudyPlan(Study study, std::filesystem::path folder);

  const Study& study() const { return study_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t Runs() const { return runs_; }
  std::uint64_t PointOf(std::uint64_t run) const { return run / replicates_; }
  std::uint64_t ReplicateOf(std::uint64_t run) const { return run % replicates_; }

  std::filesystem::path StudyFile() const { return folder_ / "study.toml"; }
  std::filesystem::path RunsFolder() const { return folder_ / "runs"; }
  std::filesystem::path RecordPath(std::uint64_t run) const;
  std::filesystem::path LogPath(std::uint64_t run) const;
  std::filesystem::path FiguresFolder() const { return folder_ / "figures"; }
  std::filesystem::path Table(const char* name) const { return folder_ / name; }

  // The texts of the parameters for a run of the point, as the batch
  // command's options would give them.
  FieldTexts OptionsOf(std::uint64_t point) const;

 private:
  std::string RunName(std::uint64_t run) const;

  Study study_;
  std::filesystem::path folder_;
  std::uint64_t replicates_;
  std::uint64_t runs_;
  int digits_;  // of the run numbers in file names
};

// Makes the study's folder ready: creates it and its runs folder and writes
// study.toml, or checks that the study.toml there is this study's. Throws
// OutputError, or StudyError when the folder holds another study.
void PrepareFolder(const StudyPlan& plan);

// The study of a folder, from its study.toml. Throws StudyError or OutputError.
StudyPlan OpenFolder(const std::filesystem::path& folder);

// Whether a run has its record; its record, read back.
bool HasRecord(const StudyPlan& plan, std::uint64_t run);
RunRecord ReadRecord(const StudyPlan& plan, std::uint64_t run);

// One run, from its start state to its record. Returns false, leaving no
// file behind, when `interrupted` stopped it before its last generation.
// Throws OutputError when its log or record cannot be written.
bool ExecuteRun(const StudyPlan& plan, std::uint64_t run, const std::atomic<bool>& interrupted);

// The runs from `first` up to `end` that have no record yet, run on `jobs`
// workers. `onRunEnded` is called (from the workers, under a lock) after
// each run that ended.
struct RunnerSettings {
  int jobs = 1;
  std::uint64_t first = 0, end = 0;
};
struct RunnerOutcome {
  std::uint64_t toDo = 0;       // runs without a record at the start
  std::uint64_t completed = 0;  // runs recorded by this call
  bool interrupted = false;
  std::string outputError;  // the first output that could not be written
};
RunnerOutcome RunStudy(const StudyPlan& plan, const RunnerSettings& settings, std::atomic<bool>& interrupted,
                       const std::function<void(std::uint64_t completed, std::uint64_t toDo)>& onRunEnded);

// runs.csv, points.csv and overlaps.csv from the records there are, written
// in run order while the records are read: memory holds one point's runs at
// a time. Throws OutputError.
struct TablesOutcome {
  std::uint64_t recorded = 0;                // runs with a record
  std::vector<std::uint64_t> failedRuns;     // recorded runs that ended with an arithmetic error
  std::vector<std::string> failedMessages;   // their messages
  std::vector<ReplicateOverlap> overlaps;
};
TablesOutcome WriteTables(const StudyPlan& plan);

// The study's figures, from points.csv, into figures/; the files written.
// Throws OutputError.
std::vector<std::string> WriteFigures(const StudyPlan& plan);

// Writes `text` to `path` whole: into a temporary file beside it, then
// renamed into place.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text);

// The shard of the runs that task `task` of `tasks` does: a contiguous chunk
// of them, in run order; the chunks of all the tasks cover every run once.
RunnerSettings Shard(std::uint64_t runs, std::uint64_t task, std::uint64_t tasks);
