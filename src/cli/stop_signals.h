// SIGINT and SIGTERM for a command that runs the simulation without
// windows: they set a stop flag, which the runs in progress read at the
// start of every generation, so that they stop as the Stop button stops a
// run and every log ends with a complete generation; and the command sees
// which signal came, starts no more runs, and ends with its status.
#pragma once

#include <atomic>

class StopSignals {
 public:
  // From now on SIGINT and SIGTERM set `stop` and are recorded. Both are
  // handled even when the process was started with them ignored, as a
  // shell starts the background jobs of a script: stopping at the end of a
  // generation is what either of them asks for.
  explicit StopSignals(std::atomic<bool>& stop);
  // The handlers stay, but no longer reach the flag, which may end with
  // this object.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stopping signal received, or 0.
  static int Received();
  // "SIGINT" or "SIGTERM".
  static const char* Name(int signal);
  // The status a process reports after such a signal: 128 + its number, as
  // a shell does for a process that the signal ended.
  static int ExitStatus(int signal) { return 128 + signal; }
};
