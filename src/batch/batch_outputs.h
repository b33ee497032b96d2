// What the batch command writes of its runs besides the log: a figure of
// each run (--plot) and the runs' series file (--series). Each is a part of
// the build of its own, left out where its libraries are missing (cairo and
// libpng, netCDF): such a build refuses its option, with a message, before
// anything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "batch/batch_options.h"
#include "run/report.h"

// One of the outputs. The batch command tells it of each run and hands it
// each generation on the way.
class BatchOutput {
 public:
  virtual ~BatchOutput() = default;
  // Run `run` (from 0) starts, with the generator at `startState`.
  virtual void StartRun(int run, std::int32_t startState) = 0;
  virtual void RecordGeneration(const GenerationReport& report) = 0;
  virtual void LogGeneration(int generation, const Frequencies& f, int wars) = 0;
  // The run has ended: "done", its arithmetic error, or how it was stopped.
  // Throws OutputFailure.
  virtual void EndRun(int run, const std::string& ending) = 0;
  // After the last run. Throws OutputFailure.
  virtual void Finish() = 0;
};

// An output that cannot be written; the message names the file and why.
class OutputFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The checks of --plot, and of --series and --series-every, for
// CheckBatchOptions: they throw BadInput for a value refused (a build
// without the part refuses the option itself), and the second sets the
// spacing of the series in `run`.
void CheckPlotOption(const BatchOptions& options);
void CheckSeriesOptions(const BatchOptions& options, BatchRun& run);

// The figures of the runs, or null without --plot.
std::unique_ptr<BatchOutput> MakeFigureOutput(const BatchOptions& options, const BatchRun& run);
// The series file, or null without --series. Its folder is tried at once,
// so that one that cannot be written is found before any run: throws
// OutputFailure.
std::unique_ptr<BatchOutput> MakeSeriesOutput(const BatchOptions& options, const BatchRun& run);
