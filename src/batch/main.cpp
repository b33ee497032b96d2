// parochial-altruism-batch: the simulation without windows, for scripted and
// reproducible runs. It drives the same run code as the desktop program and
// writes the same log.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_observer.h"
#include "batch/batch_options.h"
#include "batch/batch_series.h"
#include "cli/stop_signals.h"
#include "figures/output.h"
#include "figures/run_figure.h"
#include "model/arithmetic.h"
#include "model/kernels/kernel_set.h"
#include "model/random.h"
#include "run/log_stream.h"
#include "run/process_start.h"
#include "run/run_driver.h"
#include "series/run_variables.h"
#include "series/series_netcdf.h"

namespace {
// 1 covers every output: the log, the figures and the series file.
enum ExitStatus { Done = 0, LogFailed = 1, BadInputStatus = 2, ArithmeticFailed = 3 };

int ReportLogFailure(BatchObserver& observer, const LogStream& log) {
  observer.EndProgress();
  std::fprintf(stderr, "parochial-altruism-batch: cannot write the log %s\n", log.failure().c_str());
  return LogFailed;
}

int ReportDigestFailure(BatchObserver& observer, const std::string& file, int error) {
  observer.EndProgress();
  std::fprintf(stderr, "parochial-altruism-batch: cannot write the digests %s: %s\n", file.c_str(),
               std::strerror(error));
  return LogFailed;
}

// The file of the runs' digests, a line each, closed at the end.
class DigestFile {
 public:
  ~DigestFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
  }
  bool open() const { return file_ != nullptr; }
  // Writes the line and hands it on to the file; false when it cannot.
  bool Write(const std::string& digest) {
    return std::fprintf(file_, "%s\n", digest.c_str()) > 0 && std::fflush(file_) == 0;
  }
  bool Close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
  }

 private:
  std::FILE* file_ = nullptr;
};

int ReportSeriesFailure(BatchObserver& observer, const SeriesNetcdfError& e) {
  observer.EndProgress();
  std::fprintf(stderr, "parochial-altruism-batch: %s\n", e.what());
  return LogFailed;
}
}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken
  // by the log, and messages would end up in it.
  if (!OpenStandardDescriptors()) return LogFailed;
  IgnoreWriteSignals();

  BatchOptions options;
  try {
    options = ParseBatchOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "parochial-altruism-batch: %s\nTry 'parochial-altruism-batch --help'.\n", e.what());
    return BadInputStatus;
  }
  if (options.help) {
    std::fputs(BatchUsage().c_str(), stdout);
    return Done;
  }
  const KernelSet kernels = options.portable ? NoKernels : RunnableKernels();

  // Everything is checked before the log is touched: bad input writes nothing.
  BatchRun checked;
  try {
    checked = CheckBatchOptions(options);
  } catch (const BadInput& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return BadInputStatus;
  }

  // One random source and one log for all the runs, as in the desktop
  // program: the runs follow one another in both.
  RandomSource random(checked.seed, kernels);
  LogStream log;
  RunControl control;
  BatchObserver observer(log, control);
  const StopSignals stopSignals(control.stopRequested);

  // The digests' file and the series' folder are tried before the log is
  // touched.
  DigestFile digests;
  if (!options.digest.empty() && !digests.Open(options.digest))
    return ReportDigestFailure(observer, options.digest, errno);
  std::optional<BatchSeries> series;
  if (!options.series.empty()) {
    try {
      series.emplace(options.series, SeriesGrid(std::max(checked.parameters.totalGenerations, 0), checked.seriesEvery),
                     ParameterValues(checked.parameters), SeriesTitle(options), SeriesDescription(options, checked));
    } catch (const SeriesNetcdfError& e) {
      return ReportSeriesFailure(observer, e);
    }
  }
  if (checked.log == "-") log.OpenStandardOutput();
  else if (!checked.log.empty() && !log.Open(checked.log)) return ReportLogFailure(observer, log);

  const std::optional<figures::ImageFormat> plotFormat = figures::ImageFormatOf(options.plot);
  int status = Done;
  // A stopping signal ends the run at its next generation, and no other
  // run starts after it.
  for (int run = 0; run < checked.runs && StopSignals::Received() == 0; ++run) {
    observer.StartRun(run, checked.runs, checked.parameters.totalGenerations, plotFormat.has_value());
    if (series) observer.RecordSeries(series->grid(), checked.parameters.numGroups * checked.parameters.groupSize);
    if (digests.open()) observer.KeepDigest();
    const std::int32_t startState = random.State();
    std::string ending = "done";
    try {
      if (RunSimulation(checked.parameters, random, observer, control, kernels) < checked.parameters.totalGenerations &&
          StopSignals::Received() != 0)
        ending = std::string("stopped by ") + StopSignals::Name(StopSignals::Received());
    } catch (const ArithmeticError& e) {
      observer.EndProgress();
      std::fprintf(stderr, "run %d: %s\n", run + 1, e.what());
      status = ArithmeticFailed;
      ending = e.what();
    }
    if (log.failed()) return ReportLogFailure(observer, log);
    if (digests.open() && !digests.Write(observer.Digest()->Hex()))
      return ReportDigestFailure(observer, options.digest, errno);
    if (series) {
      try {
        series->AddRun(startState, ending, observer.Series()->series());
      } catch (const SeriesNetcdfError& e) {
        return ReportSeriesFailure(observer, e);
      }
    }
    if (plotFormat) {
      std::string title = DifferingParameters(options);
      if (checked.runs > 1) title += ", run " + std::to_string(run + 1) + " of " + std::to_string(checked.runs);
      try {
        figures::WriteRunFigure(*observer.Recorded(), title, PlotFileOfRun(options.plot, run, checked.runs), *plotFormat);
      } catch (const figures::FigureError& e) {
        observer.EndProgress();
        std::fprintf(stderr, "parochial-altruism-batch: %s\n", e.what());
        return LogFailed;
      }
    }
  }
  observer.EndProgress();
  log.Close();
  if (log.failed()) return ReportLogFailure(observer, log);
  if (digests.open() && !digests.Close()) return ReportDigestFailure(observer, options.digest, errno);
  if (series) {
    try {
      series->Finish();
    } catch (const SeriesNetcdfError& e) {
      return ReportSeriesFailure(observer, e);
    }
  }
  if (const int signal = StopSignals::Received(); signal != 0) {
    std::string what = checked.log.empty() ? "" : "; the log ends with the last generation completed";
    if (series) what += (what.empty() ? "; " : ", and ") + options.series + " holds the runs up to the one stopped";
    std::fprintf(stderr, "parochial-altruism-batch: stopped by %s%s\n", StopSignals::Name(signal), what.c_str());
    return StopSignals::ExitStatus(signal);
  }
  return status;
}
