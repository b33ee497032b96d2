// Running a study: every (point, replicate) pair is one run of the batch
// command's simulation, with the point's parameters and the replicate's
// seed. Runs are numbered point by point, replicate by replicate within a
// point: run = point * replicates + replicate.
//
// The study's folder:
//
//   study.toml             the study as it runs, normalised, with the digest
//                          of its text on its first line; another study is
//                          not run into the same folder, but the same study
//                          may grow there (more replicates, more values of a
//                          swept parameter)
//   runs/run-KEY.csv       a run's record, once the run has ended: a header
//                          and one row, naming the study it belongs to and
//                          the run (its parameters, replicate and start
//                          state), and what it gave. KEY is a digest of what
//                          defines the run, so that a record keeps its name
//                          when the study grows.
//   runs/run-KEY.log       its log, in the batch command's log format
//                          (unless the study keeps no logs)
//   runs/run-KEY.series    its series, every series-every-th generation's
//                          counts (run_series.h), written before its record
//                          (unless the study keeps no series)
//   runs/set-aside/        records that were damaged or did not belong
//                          where they were found, with their series, kept
//                          for the user
//   runs.csv               one row per run, in run order
//   points.csv             one row per point: its parameters, the replicates
//                          done, and the mean and standard error of every
//                          run summary
//   overlaps.csv           pairs of replicates whose random streams overlap
//   series.nc              the series of the runs in runs.csv, in NetCDF-4
//                          (unless the study keeps no series)
//   figures/               the study's figures, as PNG and SVG
//   .run.lock, .tables.lock  the folder's locks (folder_lock.h)
//
// Every file is written whole under a temporary name, flushed and renamed
// into place, so a study stopped at any moment leaves complete files only;
// a run with a sound record is never run again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "run/parameter_table.h"
#include "series/run_series.h"
#include "study/durable_file.h"
#include "study/run_record.h"
#include "study/seeds.h"
#include "study/study_file.h"

// A point's options checked as the batch command checks its own: the
// message for the first one refused, or nothing.
std::optional<std::string> CheckPointOptions(const BatchOptionList& options);

// Reads a study file, checking every point with CheckPointOptions. Throws
// StudyError.
Study ReadStudy(const std::filesystem::path& file);

class StudyPlan {
 public:
  StudyPlan(Study study, std::filesystem::path folder);

  const Study& study() const { return study_; }
  const std::filesystem::path& folder() const { return folder_; }
  // StudyIdentity of the study: what its records name.
  const std::string& identity() const { return identity_; }
  std::uint64_t Runs() const { return runs_; }
  std::uint64_t PointOf(std::uint64_t run) const { return run / replicates_; }
  std::uint64_t ReplicateOf(std::uint64_t run) const { return run % replicates_; }

  // The key of a run: 16 hexadecimal digits of the SHA-256 digest of the
  // study's identity, the run's replicate and start state and every
  // parameter of its point.
  std::string RunKey(std::uint64_t run) const;
  std::string KeyOf(std::uint64_t replicate, const std::vector<std::string>& parameters) const;
  // The point whose parameters these are; nullopt when no point has them.
  // A grid's point is found by a hash of each swept value, in a time that
  // does not grow with the lengths of the swept lists.
  std::optional<std::uint64_t> PointWith(const std::vector<std::string>& parameters) const;

  std::filesystem::path StudyFile() const { return folder_ / "study.toml"; }
  std::filesystem::path RunsFolder() const { return folder_ / "runs"; }
  std::filesystem::path SetAsideFolder() const { return RunsFolder() / "set-aside"; }
  std::filesystem::path RecordPath(const std::string& key) const;
  std::filesystem::path LogPath(const std::string& key) const;
  std::filesystem::path SeriesPath(const std::string& key) const;
  // Whether the runs keep their series, and the generations they keep.
  bool KeepsSeries() const { return study_.seriesEvery > 0; }
  SeriesGrid Grid() const { return SeriesGrid(study_.generations, study_.seriesEvery); }
  std::filesystem::path FiguresFolder() const { return folder_ / "figures"; }
  std::filesystem::path Table(const char* name) const { return folder_ / name; }

  // The texts of the parameters for a run of the point, as the batch
  // command's options would give them.
  FieldTexts OptionsOf(std::uint64_t point) const;
  // Every model parameter's text at the point, in the batch command's order.
  std::vector<std::string> ParametersOf(std::uint64_t point) const;

 private:
  Study study_;
  std::filesystem::path folder_;
  std::string identity_;
  std::uint64_t replicates_;
  std::uint64_t runs_;
  // What PointWith looks points up by: the parameters of point 0, which
  // of them are swept, the columns of the swept ones in the study's order,
  // a grid's values by their texts (one table per swept parameter), and a
  // Latin hypercube's points by a hash of their parameters, made when first
  // asked for.
  std::vector<std::string> baseParameters_;
  std::vector<bool> swept_;
  std::vector<std::size_t> sweptColumns_;
  std::vector<std::unordered_map<std::string, std::size_t>> gridValues_;
  mutable std::unordered_multimap<std::size_t, std::uint64_t> sampledPoints_;
};

// Makes the study's folder ready for `plan`'s study: creates it and its runs
// folder and writes study.toml, or checks the study.toml there: the same
// study is taken as it is, a study that the given one grows is replaced by
// it. Throws StudyError when the folder holds another study (naming the
// field that differs), an edited study.toml, or, without study.toml,
// records of another study; OutputError when it cannot be made or written.
// The caller holds the folder's tables lock.
void PrepareFolder(const StudyPlan& plan);

// Whether the folder's study.toml holds the study's text as PrepareFolder
// writes it: the folder is then ready for the study, and nothing of it
// needs writing.
bool StudyFileIsCurrent(const StudyPlan& plan);

// The study of a folder, from its study.toml, which must be as the study
// command wrote it. Throws StudyError (also for a study.toml that is not a
// regular file) or OutputError.
StudyPlan OpenFolder(const std::filesystem::path& folder);

// A run's record as found in the folder: none, a sound record of the run,
// or a file at its name that is not one (damaged, or another run's or
// study's), with what is wrong. When the study keeps series, a record is
// sound only with its run's series file beside it, checked as
// CheckRunSeriesFile checks it (every byte against its checksum, its
// identity, its header against the record; its payload is decoded where
// it is merged, by WriteTables): a record without it, or with a series
// file that is damaged or another run's, is unsound, the problem naming
// the series file.
struct RecordState {
  enum Kind { Missing, Sound, Unsound } kind = Missing;
  RunRecord record;     // Sound: the record, with its run and point numbers
  std::string problem;  // Unsound: why, starting with the file's name
};
RecordState ReadRecord(const StudyPlan& plan, std::uint64_t run);

// The records of the runs folder that are not the sound record of one of
// the study's runs at its own name (strays), each with what is wrong,
// starting with its file's name. Files at the name of one of the study's
// runs are left out: ReadRecord reports them; `reported` names
// ("runs/NAME") those it has reported, which this cannot tell when they are
// damaged. Series files are not looked at: one without a record is never
// read (a run stopped between its series and its record leaves one, which
// its run writes anew), and one beside a stray record is set aside with it.
std::vector<std::string> StrayRecords(const StudyPlan& plan, const std::set<std::string>& reported);

// Moves a record that is not sound into runs/set-aside/, under its own name,
// and the series file of the same name beside it, if there is one; both
// with the same number added (".1", ".2", ...) when either name is taken
// there, so that they stay a pair. Throws OutputError.
void SetAside(const StudyPlan& plan, const std::filesystem::path& record);

// One run, from its start state to its record: its log, its series and
// its record are written in that order, each whole, so that a record
// always has the others beside it. Returns false, leaving no file behind,
// when `interrupted` stopped it before its last generation. Throws
// OutputError when one of them cannot be written.
bool ExecuteRun(const StudyPlan& plan, std::uint64_t run, const std::atomic<bool>& interrupted);

// One run of the study with no file written: its record, or nothing when
// `interrupted` stopped it before its last generation. The log's blocks go
// to `writeLog` (none when it is empty), in order, the last before this
// returns; `series`, when given (RunSeriesRecorder), records its series.
std::optional<RunRecord> RecordRun(const StudyPlan& plan, std::uint64_t run, const StudyRunObserver::LogWriter& writeLog,
                                   SeriesRecorder* series, const std::atomic<bool>& interrupted);
// The recorder of a run's series, for the study's kept generations.
SeriesRecorder RunSeriesRecorder(const StudyPlan& plan, std::uint64_t run);

// The runs from `first` up to `end` that have no sound record yet, run on
// `jobs` workers; a record that is not sound is set aside first.
// `onRunEnded` is called (from the workers, under a lock) after each run
// that ended.
struct RunnerSettings {
  int jobs = 1;
  std::uint64_t first = 0, end = 0;
};
struct RunnerOutcome {
  std::uint64_t toDo = 0;       // runs without a sound record at the start
  std::uint64_t completed = 0;  // runs recorded by this call
  bool interrupted = false;
  std::string outputError;  // the first output that could not be written
  std::string threadError;  // a worker that could not start
};
RunnerOutcome RunStudy(const StudyPlan& plan, const RunnerSettings& settings, std::atomic<bool>& interrupted,
                       const std::function<void(std::uint64_t completed, std::uint64_t toDo)>& onRunEnded);

// runs.csv, points.csv, overlaps.csv and series.nc from the sound records
// there are, written in run order while the records are read: memory holds
// one run's series, and a bit per run for which runs the tables hold.
//
// series.nc (when the study keeps series) holds the runs of runs.csv, in
// the same order. A run whose series file ReadRecord finds unsound is left
// out of both; each other run's series is decoded and checked whole as it
// is added, and one that fails then (its checksum is right, so it was
// written wrong, or replaced while the tables were written) ends the
// tables with an OutputError naming it, no table replaced. With no run yet
// the file has a `run` dimension of length 0. It is written under a
// temporary name and moved into place before the tables are, and a failure
// to write it (a full disk, a size limit) keeps the earlier series.nc and
// tables, as an OutputError naming it. A study that keeps no series writes none, and leaves a series.nc
// that is there alone (none of its own).
//
// Throws OutputError. The caller holds the folder's tables lock.
struct TablesOutcome {
  std::uint64_t recorded = 0;                // runs with a sound record
  std::vector<std::uint64_t> failedRuns;     // recorded runs that ended with an arithmetic error
  std::vector<std::string> failedMessages;   // their messages
  std::vector<std::string> unsound;          // records left out, with what is wrong
  std::vector<ReplicateOverlap> overlaps;
};
// `stop`, when given and set, ends the writing within a run's row or
// series (WriteStopped), every table and series.nc left as they were.
TablesOutcome WriteTables(const StudyPlan& plan, const std::atomic<bool>* stop = nullptr);


// The shard of the runs that task `task` of `tasks` does: a contiguous chunk
// of them, in run order; the chunks of all the tasks cover every run once.
RunnerSettings Shard(std::uint64_t runs, std::uint64_t task, std::uint64_t tasks);
