#include "study/study_session.h"

#include <filesystem>
#include <system_error>

#include "study/study_plots.h"

namespace fs = std::filesystem;

namespace {
std::string Waiting(const fs::path& folder, const char* what) {
  return "parochial-altruism-study: waiting for another command that " + std::string(what) + " in " + folder.string();
}

FolderLock TablesLock(const fs::path& folder, const std::atomic<bool>* stop = nullptr) {
  return FolderLock(TablesLockFile(folder), LockMode::Exclusive, Waiting(folder, "writes the tables"), stop);
}

// Makes the folder ready for the study (PrepareFolder), holding the
// tables lock; a folder whose study.toml is the study's text already is
// ready, and a task then never waits for a writer of the tables.
void Prepare(const StudyPlan& plan, const std::atomic<bool>* stop) {
  if (StudyFileIsCurrent(plan)) {
    std::error_code error;
    fs::create_directories(plan.RunsFolder(), error);
    if (error) throw OutputError("cannot make the study's folder " + plan.RunsFolder().string() + ": " + error.message());
    return;
  }
  const FolderLock tablesLock = TablesLock(plan.folder(), stop);
  PrepareFolder(plan);
}

// Makes the study's folder, which must be made before its locks can be
// taken; true when it was not there.
bool MakeFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(folder, error)) && !fs::exists(folder, error))
    throw OutputError("cannot make the study's folder " + folder.string() + ": it is a symbolic link to " +
                      fs::read_symlink(folder, error).string() + ", which does not exist");
  const bool existed = fs::exists(folder, error);
  fs::create_directories(folder, error);
  if (error) throw OutputError("cannot make the study's folder " + folder.string() + ": " + error.message());
  return !existed;
}
}  // namespace

StudyRuns::StudyRuns(const StudyPlan& plan, bool shared, const std::atomic<bool>* stop) : plan_(plan) {
  const fs::path& folder = plan.folder();
  const bool made = MakeFolder(folder);
  // Whoever holds the runs lock alone, even for a moment, removes what
  // stopped writers left in runs/. A task of a cluster job takes the lock
  // shared from the start, so that the tasks run side by side: alone only
  // when nobody holds it, and without it removes only the files of
  // writers known to be gone.
  bool cleaned = false;
  const auto removeLeftovers = [&](bool alone) {
    RemoveTemporaryFiles(plan.RunsFolder(), alone);
    cleaned = true;
  };
  try {
    if (shared) {
      runLock_.emplace(RunLockFile(folder), LockMode::Shared, Waiting(folder, "runs this study"), stop, [&] {
        Prepare(plan, stop);
        removeLeftovers(true);
      });
      if (!cleaned) Prepare(plan, stop);
    } else {
      runLock_.emplace(RunLockFile(folder), LockMode::Exclusive, Waiting(folder, "runs this study"), stop);
      Prepare(plan, stop);
    }
  } catch (const StudyError&) {
    runLock_.reset();
    if (made) {
      std::error_code ignored;
      for (const fs::path& file : {RunLockFile(folder), TablesLockFile(folder), plan.RunsFolder(), folder})
        fs::remove(file, ignored);
    }
    throw;
  }
  if (!cleaned) removeLeftovers(!shared && !LocksDisabled());
  if (shared) return;
  for (std::string& stray : StrayRecords(plan, {})) {
    SetAside(plan, plan.RunsFolder() / fs::path(stray.substr(5, stray.find(':') - 5)));
    setAside_.push_back(std::move(stray));
  }
}

RunnerOutcome StudyRuns::Run(const RunnerSettings& settings, std::atomic<bool>& interrupted,
                             const std::function<void(std::uint64_t, std::uint64_t)>& onRunEnded) {
  return RunStudy(plan_, settings, interrupted, onRunEnded);
}

FinishedStudy FinishStudy(const StudyPlan& plan, bool runsLocked, const std::atomic<bool>* stop) {
  const FolderLock tablesLock = TablesLock(plan.folder(), stop);
  // Whatever a writer of the tables left half written is stale now.
  RemoveTemporaryFiles(plan.folder(), !LocksDisabled());
  FinishedStudy finished;
  finished.runsGoingOn = !runsLocked && LockHeld(RunLockFile(plan.folder()));
  finished.tables = WriteTables(plan, stop);
  finished.figures = WriteFigures(plan, stop);
  return finished;
}

std::vector<std::string> PlotStudy(const StudyPlan& plan) {
  const FolderLock tablesLock = TablesLock(plan.folder());
  return WriteFigures(plan);
}
