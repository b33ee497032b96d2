// The batch command's stand-in for the main window: fields from the command
// line, messages on standard error, the log in a file or on standard
// output, and a progress bar when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "batch/batch_options.h"
#include "figures/run_recorder.h"
#include "run/log_stream.h"
#include "run/run_driver.h"
#include "run/run_window.h"

class BatchWindow : public RunWindow {
 public:
  BatchWindow(const BatchOptions& options, LogStream& log, RunControl& control, bool showProgress);

  std::string FieldText(Field field) override;
  void ShowMessage(const std::string& text) override;
  void FocusField(Field) override {}

  void ShowNumber(RunLabel label, int value) override;
  void ProcessEvents() override;
  void LogHeader() override { log_.WriteHeader(); }
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    log_.WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
    if (recorder_) recorder_->Add(generation, f.fA, f.fP, f.fPA, wars);
  }

  // Which run of how many is going on, for the progress bar; with
  // `recordFigure`, the run's series are kept for its figure.
  void StartRun(int run, int runs, bool recordFigure);
  // The series of the run, when it is recorded.
  const std::optional<figures::RunRecorder>& Recorded() const { return recorder_; }
  // Clears the progress bar, if one is shown.
  void EndProgress();

 private:
  void DrawProgress();

  const BatchOptions& options_;
  LogStream& log_;
  RunControl& control_;
  bool showProgress_;
  bool progressShown_ = false;
  int run_ = 0, runs_ = 1;
  int generation_ = 0;
  std::int32_t totalGenerations_ = 0;
  std::uint64_t generationsDone_ = 0;
  std::optional<figures::RunRecorder> recorder_;
  std::chrono::steady_clock::time_point started_, lastDrawn_;
};
