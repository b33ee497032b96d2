// One run as Python asks for it: the batch command's run from a start
// state, observed by a study's run observer, which gathers the summaries
// of runs.csv and hands each generation's counts to the series recorder,
// which keeps those of the grid (every k-th generation and the last); and
// the batch command's log, when one is asked for. A result, once made, is
// never changed: any number of Python objects may share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "run/log_stream.h"
#include "run/run_parameters.h"
#include "series/run_series.h"
#include "series_arrays.h"
#include "study/run_record.h"

struct RunRequest {
  RunParameters parameters;
  std::int32_t seed = 1;  // the generator's state before the first draw
  std::int64_t recordEvery = 1;
  // Where the seed came from: "given", "entropy" (drawn from the operating
  // system) or "replicate" (a study's start state).
  std::string seedOrigin = "given";
};

class RunResult {
 public:
  // A run not yet made.
  explicit RunResult(const RunRequest& request);

  // Makes the run on this thread. `stop` ends it at the end of a generation,
  // as does a log that can no longer be written. Takes the room for the
  // series as it goes (std::bad_alloc).
  void Execute(const std::atomic<bool>& stop, LogStream* log = nullptr);

  const RunRequest& request() const { return request_; }
  const SeriesGrid& grid() const { return series_.grid; }
  std::int32_t members() const { return series_.members; }
  // The counts and wars at the grid's generations completed, as the
  // study's series recorder keeps them. Once the arrays are made they hold
  // the series alone, and this is made from them. With the interpreter
  // lock held, as Arrays() may be called on another thread.
  RunSeries series() const;
  // Its record as a study writes it (status, generations run, draws, end
  // state, the summaries over the default window, seconds).
  const RunRecord& record() const { return record_; }
  bool stopped() const { return stopped_; }

  // The series as numpy arrays (SeriesArrays::Arrays), made at the first
  // call and shared by every later one; the recorder's copy of the series
  // is let go then. Needs the interpreter lock.
  py::tuple Arrays() const;

  // The first generation of the default summary window: half the run, as
  // a study's default summary-from.
  std::int64_t DefaultSummaryFrom() const;
  // The summaries over the window from `from` on, as a study with that
  // summary-from has them in runs.csv. They are the means of the log's
  // fractions, which the series does not hold: a window other than the
  // default one makes the run again (with the same draws, so the same
  // generations) on this thread, stopped by `stop` (nullopt then).
  std::optional<RunRecord> Summary(std::int64_t from, const std::atomic<bool>& stop) const;

  // The result as bytes, and back (packing.h): a result restored is the
  // one saved. Restore checks the parameters as a run's are checked, and
  // that every value goes with the others; throws PickleError.
  std::string Save() const;
  static std::unique_ptr<RunResult> Restore(std::string_view bytes);

 private:
  RunRequest request_;
  // The grid and members always; the values until the arrays are made.
  mutable RunSeries series_;
  RunRecord record_;
  bool stopped_ = false;
  mutable std::shared_ptr<SeriesArrays> arrays_;
};
