// What the study command does with a study's folder, in the order it does
// it and holding the folder's locks (folder_lock.h): the runs, then the
// tables and figures. The study command and the Python package both go
// through here, so that a study begun by one is resumed by the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "study/folder_lock.h"
#include "study/study_runner.h"

// The folder held for running a study's runs.
class StudyRuns {
 public:
  // Makes the folder and takes its runs lock: alone, waiting for any other
  // holder, or, for a task of a cluster job (`shared`), shared from the
  // start, waiting only for a command that holds it alone (a `run`), never
  // for another task. Then makes the folder ready for the study
  // (PrepareFolder, holding the tables lock, unless study.toml is the
  // study's already); removes what stopped writers left in runs/ (every
  // such file when it holds the lock alone, even for a moment, else those
  // whose writers are known to be gone); and, alone, sets aside the files
  // there that are not records of the study.
  // Throws StudyError (the folder holds another study; a folder this made
  // is removed again) or OutputError, and LockWaitStopped when `stop` (if
  // given) is set while it waits for a lock.
  StudyRuns(const StudyPlan& plan, bool shared, const std::atomic<bool>* stop = nullptr);

  // The files set aside, each with what was wrong with it.
  const std::vector<std::string>& setAside() const { return setAside_; }

  // The runs of `settings` that have no sound record yet (RunStudy).
  RunnerOutcome Run(const RunnerSettings& settings, std::atomic<bool>& interrupted,
                    const std::function<void(std::uint64_t completed, std::uint64_t toDo)>& onRunEnded);

 private:
  const StudyPlan& plan_;
  std::optional<FolderLock> runLock_;
  std::vector<std::string> setAside_;
};

// The tables and figures, written holding the tables lock, from the runs
// done so far.
struct FinishedStudy {
  TablesOutcome tables;
  std::vector<std::string> figures;  // the files written
  bool runsGoingOn = false;          // another command was doing runs meanwhile
};
// `runsLocked`: the caller holds the runs lock (a StudyRuns), so that no
// runs go on. Throws OutputError, or LockWaitStopped as StudyRuns does (a
// WriteStopped when `stop` is set while the tables or figures are written).
FinishedStudy FinishStudy(const StudyPlan& plan, bool runsLocked, const std::atomic<bool>* stop = nullptr);

// The figures alone, from points.csv, holding the tables lock.
std::vector<std::string> PlotStudy(const StudyPlan& plan);
