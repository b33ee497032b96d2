// The locks of a study's folder, taken on two lock files in it (with the
// platform's file locks, platform/file_lock.h).
//
//   .run.lock     held while runs are being done: exclusively by `run` on
//                 one machine, shared by the tasks of a cluster job, which
//                 each write only their own runs' files and so run side by
//                 side. A task takes it shared from the start: it waits
//                 only for a `run` that holds it alone, never for another
//                 task. Whoever holds it alone knows that no other live
//                 command writes in runs/, and only then removes every
//                 temporary file found there; a task that finds no holder
//                 at all holds it alone for that moment before sharing it.
//   .tables.lock  held exclusively by whoever writes the folder's shared
//                 files: the study file, the tables, series.nc, the figures
//                 and the cluster's job scripts. The lock is taken before
//                 the temporary files of those are removed.
//
// A command that finds a lock taken waits for it, saying so once on
// standard error; a wait that may be stopped (Ctrl-C) polls for the lock.
// Locks are always taken in that order (.run.lock first), so two commands
// never wait for each other.
//
// Where the file system offers no locks (Lustre with `noflock`), taking a
// lock fails and the command stops with a message; with the environment
// variable PAROCHIAL_ALTRUISM_NO_LOCKS=1 it goes on without locks, and the
// user then sees to it that one `run` and one writer of the tables at a
// time work on the folder. Without locks, a command removes only the
// temporary files whose writers are known to be gone (of this host, of a
// process that no longer runs), never another live command's.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/file_lock.h"
#include "study/durable_file.h"

enum class LockMode { Shared, Exclusive };

// Thrown when the stop flag is set while waiting for a lock.
class LockWaitStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when the stop flag is set while the tables or figures are written:
// what they replace stays as it was.
class WriteStopped : public LockWaitStopped {
 public:
  using LockWaitStopped::LockWaitStopped;
};

// A lock held on one of a folder's lock files until this goes.
class FolderLock {
 public:
  // Takes the lock, waiting for it if another command holds it in the way;
  // `waiting` is told to the user when it has to wait. A shared lock given
  // `whileAlone` is first tried alone, without waiting: when nobody holds
  // the lock at all, `whileAlone` is called holding it alone, and the lock
  // is then shared. Throws OutputError when the lock file cannot be opened
  // or locked, and LockWaitStopped when `stop` (if given) is set while it
  // waits. Without locks (LocksDisabled) it takes nothing, and never calls
  // `whileAlone`.
  FolderLock(const std::filesystem::path& lockFile, LockMode mode, const std::string& waiting,
             const std::atomic<bool>* stop = nullptr, const std::function<void()>& whileAlone = {});

 private:
  std::optional<platform::LockFile> file_;
};

// Whether some live command holds the lock file's lock (in either mode):
// tried without waiting, and released at once.
bool LockHeld(const std::filesystem::path& lockFile);

// Whether locks are turned off (PAROCHIAL_ALTRUISM_NO_LOCKS set to anything
// but empty or 0).
bool LocksDisabled();

inline std::filesystem::path RunLockFile(const std::filesystem::path& folder) { return folder / ".run.lock"; }
inline std::filesystem::path TablesLockFile(const std::filesystem::path& folder) { return folder / ".tables.lock"; }
