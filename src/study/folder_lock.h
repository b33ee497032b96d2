// The locks of a study's folder, taken with flock on two lock files in it.
//
//   .run.lock     held while runs are being done: exclusively by `run` on
//                 one machine, shared by the tasks of a cluster job, which
//                 each write only their own runs' files and so may run side
//                 by side. Whoever holds it exclusively knows that no other
//                 live command writes in runs/, and only then removes the
//                 temporary files found there.
//   .tables.lock  held exclusively by whoever writes the folder's shared
//                 files: the study file, the tables, series.nc, the figures
//                 and the cluster's job scripts. The lock is taken before
//                 the temporary files of those are removed.
//
// A command that finds a lock taken waits for it, saying so once on
// standard error; a wait that may be stopped (Ctrl-C) polls for the lock. Locks are always taken in that order (.run.lock first),
// so two commands never wait for each other.
//
// flock works across the machines of a network file system where the file
// system passes it on: NFS (v3 with its lock manager, and v4), CephFS,
// GPFS, Lustre mounted with `-o flock` and BeeGFS with global file locks.
// Where it does not (Lustre with `noflock`), taking a lock fails and the
// command stops with a message; with the environment variable
// PAROCHIAL_ALTRUISM_NO_LOCKS=1 it goes on without locks, and the user then
// sees to it that one command at a time works on the folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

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
  // Takes the lock, waiting for it if another command holds it; `waiting`
  // is told to the user when it has to wait. Throws OutputError when the
  // lock file cannot be opened or locked, and LockWaitStopped when `stop`
  // (if given) is set while it waits.
  FolderLock(const std::filesystem::path& lockFile, LockMode mode, const std::string& waiting,
             const std::atomic<bool>* stop = nullptr);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Changes an exclusive lock to a shared one (waiting if need be).
  void Share();

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

// Whether some live command holds the lock file's lock (in either mode):
// tried without waiting, and released at once.
bool LockHeld(const std::filesystem::path& lockFile);

// Whether locks are turned off (PAROCHIAL_ALTRUISM_NO_LOCKS set to anything
// but empty or 0).
bool LocksDisabled();

inline std::filesystem::path RunLockFile(const std::filesystem::path& folder) { return folder / ".run.lock"; }
inline std::filesystem::path TablesLockFile(const std::filesystem::path& folder) { return folder / ".tables.lock"; }
