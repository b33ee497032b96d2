// Locks on files that every process on a machine, and on the machines that
// share a network file system, sees: a lock shared by many holders, or held
// by one alone. A lock belongs to the LockFile that took it and goes with
// it, or with the process however it ends.
//
// The interface holds no system's types: one implementation per system
// stands beside this header (posix/file_lock_posix.cpp: flock, which NFS,
// CephFS, GPFS, Lustre with -o flock and BeeGFS pass on across machines).
#pragma once

#include <filesystem>

#include "platform/durable_file.h"

namespace platform {

enum class LockKind { Shared, Exclusive };

// A lock that could not be taken: the reason, and whether it is that the
// file system offers no locks at all.
class LockError : public FileError {
 public:
  LockError(const std::filesystem::path& path, std::error_code code, bool unsupported)
      : FileError("cannot lock", path, code.message(), code), unsupported_(unsupported) {}
  bool unsupported() const { return unsupported_; }

 private:
  bool unsupported_;
};

// An open lock file, made if it is not there.
class LockFile {
 public:
  // Throws FileError ("cannot open the lock file PATH: ...").
  explicit LockFile(std::filesystem::path file);
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Takes the lock of this kind if no other holder is in its way, without
  // waiting: true when it is taken. A lock this file holds already is
  // changed to the kind asked for (not atomically: another holder may come
  // in between). Throws LockError.
  bool TryLock(LockKind kind);
  // Takes the lock, waiting as long as need be. Throws LockError.
  void Lock(LockKind kind);
  // Releases the lock, if this file holds one.
  void Unlock();

  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
  int descriptor_ = -1;
};

// Whether some process holds a lock on the file, of either kind: an
// exclusive lock tried without waiting and released at once. False when
// there is no such file.
bool LockIsHeld(const std::filesystem::path& file);

}  // namespace platform
