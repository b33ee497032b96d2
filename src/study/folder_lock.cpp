#include "study/folder_lock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {
platform::LockKind KindOf(LockMode mode) {
  return mode == LockMode::Exclusive ? platform::LockKind::Exclusive : platform::LockKind::Shared;
}

[[noreturn]] void LockFailed(const platform::LockError& e) {
  std::string message = e.what();
  if (e.unsupported())
    message += " (the file system offers no locks; see \"Locks on a cluster's file system\" in the manual's Studies page)";
  throw OutputError(message);
}

// Takes the lock, telling `waiting` once if it has to wait for it for
// more than a moment (another command may hold it only to look, as
// LockHeld does). With a stop flag the wait polls, so that it ends when the
// flag is set; without, it sleeps in the lock call.
void Take(platform::LockFile& file, platform::LockKind kind, const std::string& waiting, const std::atomic<bool>* stop) {
  constexpr auto poll = std::chrono::milliseconds(20);
  constexpr int quiet = 50;  // polls before `waiting` is told: a second
  try {
    for (int attempt = 0;; ++attempt) {
      if (file.TryLock(kind)) return;
      if (stop != nullptr && stop->load())
        throw LockWaitStopped("stopped while waiting for the lock " + file.path().string());
      if (attempt == quiet) {
        if (!waiting.empty()) std::fprintf(stderr, "%s\n", waiting.c_str());
        if (stop == nullptr) break;
      }
      std::this_thread::sleep_for(poll);
    }
    file.Lock(kind);
  } catch (const platform::LockError& e) {
    LockFailed(e);
  }
}
}  // namespace

bool LocksDisabled() {
  const char* value = std::getenv("PAROCHIAL_ALTRUISM_NO_LOCKS");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

FolderLock::FolderLock(const fs::path& lockFile, LockMode mode, const std::string& waiting,
                       const std::atomic<bool>* stop, const std::function<void()>& whileAlone) {
  if (LocksDisabled()) return;
  try {
    file_.emplace(lockFile);
  } catch (const platform::FileError& e) {
    throw OutputError(e.what());
  }
  bool alone = false;
  if (mode == LockMode::Shared && whileAlone) {
    try {
      alone = file_->TryLock(platform::LockKind::Exclusive);
    } catch (const platform::LockError& e) {
      LockFailed(e);
    }
  }
  if (alone) whileAlone();
  // From alone to shared the lock is let go for a moment, in which a
  // command that takes it alone comes first: this then waits for it.
  Take(*file_, KindOf(mode), waiting, stop);
}

bool LockHeld(const fs::path& lockFile) { return !LocksDisabled() && platform::LockIsHeld(lockFile); }
