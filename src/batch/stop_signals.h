// SIGINT and SIGTERM for a process that runs the simulation without
// windows: the run in progress stops at the start of its next generation,
// as the Stop button stops it, so that the log ends with a complete
// generation, and the caller sees which signal came and starts no more runs.
#pragma once

#include "run/run_driver.h"

class StopSignals {
 public:
  // From now on SIGINT and SIGTERM set control.stopRequested and are
  // recorded. Both are handled even when the process was started with them
  // ignored, as a shell starts the background jobs of a script: stopping at
  // the end of a generation is what either of them asks for.
  explicit StopSignals(RunControl& control);
  // The handlers stay, but no longer reach the control, which may end
  // with this object.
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
