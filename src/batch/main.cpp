// parochial-altruism-batch: the simulation without windows, for scripted and
// reproducible runs. It drives the same run code as the desktop program and
// writes the same log.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_observer.h"
#include "batch/batch_options.h"
#include "batch/batch_outputs.h"
#include "cli/stop_signals.h"
#include "model/arithmetic.h"
#include "model/kernels/kernel_set.h"
#include "model/random.h"
#include "run/log_stream.h"
#include "platform/process_start.h"
#include "run/run_driver.h"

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

int ReportOutputFailure(BatchObserver& observer, const OutputFailure& e) {
  observer.EndProgress();
  std::fprintf(stderr, "parochial-altruism-batch: %s\n", e.what());
  return LogFailed;
}
}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken
  // by the log, and messages would end up in it.
  if (!platform::OpenStandardDescriptors()) return LogFailed;
  platform::IgnoreWriteSignals();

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
  std::unique_ptr<BatchOutput> series;
  try {
    series = MakeSeriesOutput(options, checked);
  } catch (const OutputFailure& e) {
    return ReportOutputFailure(observer, e);
  }
  const std::unique_ptr<BatchOutput> figure = MakeFigureOutput(options, checked);
  std::vector<BatchOutput*> outputs;
  for (BatchOutput* output : {series.get(), figure.get()}) {
    if (output == nullptr) continue;
    outputs.push_back(output);
    observer.AddOutput(*output);
  }
  if (checked.log == "-") log.OpenStandardOutput();
  else if (!checked.log.empty() && !log.Open(checked.log)) return ReportLogFailure(observer, log);

  int status = Done;
  // A stopping signal ends the run at its next generation, and no other
  // run starts after it.
  for (int run = 0; run < checked.runs && StopSignals::Received() == 0; ++run) {
    observer.StartRun(run, checked.runs, checked.parameters.totalGenerations);
    if (digests.open()) observer.KeepDigest();
    const std::int32_t startState = random.State();
    for (BatchOutput* output : outputs) output->StartRun(run, startState);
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
    try {
      for (BatchOutput* output : outputs) output->EndRun(run, ending);
    } catch (const OutputFailure& e) {
      return ReportOutputFailure(observer, e);
    }
  }
  observer.EndProgress();
  log.Close();
  if (log.failed()) return ReportLogFailure(observer, log);
  if (digests.open() && !digests.Close()) return ReportDigestFailure(observer, options.digest, errno);
  try {
    for (BatchOutput* output : outputs) output->Finish();
  } catch (const OutputFailure& e) {
    return ReportOutputFailure(observer, e);
  }
  if (const int signal = StopSignals::Received(); signal != 0) {
    std::string what = checked.log.empty() ? "" : "; the log ends with the last generation completed";
    if (series) what += (what.empty() ? "; " : ", and ") + options.series + " holds the runs up to the one stopped";
    std::fprintf(stderr, "parochial-altruism-batch: stopped by %s%s\n", StopSignals::Name(signal), what.c_str());
    return StopSignals::ExitStatus(signal);
  }
  return status;
}
