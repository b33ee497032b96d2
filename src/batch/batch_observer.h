// The batch command's observer of its runs: the log in a file or on
// standard output, the outputs that record each run (its figure, the series
// file), and a progress bar when standard error is a terminal. A log that
// can no longer be written stops the run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "batch/batch_outputs.h"
#include "cli/progress_bar.h"
#include "run/log_stream.h"
#include "run/run_digest.h"
#include "run/run_driver.h"
#include "run/run_observer.h"

class BatchObserver : public RunObserver {
 public:
  BatchObserver(LogStream& log, RunControl& control);

  void ShowNumber(RunLabel label, int value) override;
  void ProcessEvents() override;
  void RecordGeneration(const GenerationReport& report) override;
  void LogHeader() override { log_.WriteHeader(); }
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    log_.WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
    for (BatchOutput* output : outputs_) output->LogGeneration(generation, f, wars);
  }

  // Each generation goes to `output` too, from now on.
  void AddOutput(BatchOutput& output) { outputs_.push_back(&output); }
  // Which run of how many is going on and how long it is, for the progress
  // bar.
  void StartRun(int run, int runs, std::int32_t totalGenerations);
  // Keeps the run's digest; StartRun drops the last run's.
  void KeepDigest() { digest_.emplace(); }
  RunDigest* Digest() override { return digest_ ? &*digest_ : nullptr; }
  // Clears the progress bar, if one is shown, for a message.
  void EndProgress() { progress_.End(); }

 private:
  void DrawProgress();

  LogStream& log_;
  RunControl& control_;
  ProgressBar progress_;
  int run_ = 0, runs_ = 1;
  int generation_ = 0;
  std::int32_t totalGenerations_ = 0;
  std::uint64_t generationsDone_ = 0;
  std::vector<BatchOutput*> outputs_;
  std::optional<RunDigest> digest_;
  std::chrono::steady_clock::time_point lastDrawn_;
};
