// One run as Python asks for it: the batch command's run from a start
// state, its series kept at the generations of a grid (every k-th and the
// last), its summaries as a study's record has them, and the batch
// command's log when one is asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "run/log_stream.h"
#include "run/run_parameters.h"
#include "series/run_series.h"
#include "series_store.h"
#include "signals.h"
#include "study/run_record.h"

struct RunRequest {
  RunParameters parameters;
  std::int32_t seed = 1;  // the generator's state before the first draw
  std::int64_t recordEvery = 1;
};

class RecordedRun {
 public:
  // Takes the room for the series (std::bad_alloc).
  explicit RecordedRun(const RunRequest& request);

  // Runs it on this thread. `stop` ends it at the end of a generation, as
  // does a signal handler that raises when `watch` is given, or a log that
  // can no longer be written.
  void Execute(const std::atomic<bool>& stop, SignalWatch* watch = nullptr, LogStream* log = nullptr);

  const RunRequest& request() const { return request_; }
  const SeriesGrid& grid() const { return grid_; }
  const std::shared_ptr<SeriesStore>& series() const { return series_; }
  // Its record as a study writes it (status, generations run, draws, end
  // state, the summaries over the default window, seconds), and whether a
  // stop ended it early.
  const RunRecord& record() const { return record_; }
  bool stopped() const { return stopped_; }

  // The first generation of the default summary window: half the run, as
  // a study's default summary-from.
  std::int64_t DefaultSummaryFrom() const;
  // The summaries over the window from `from` on, as StudyRunObserver makes
  // them for a study's record. Any window needs every generation kept; with
  // a coarser grid only the default one was gathered while the run went on
  // (std::invalid_argument otherwise).
  RunRecord Summary(std::optional<std::int64_t> from) const;

 private:
  RunRequest request_;
  SeriesGrid grid_;
  std::shared_ptr<SeriesStore> series_;
  RunRecord record_;
  bool stopped_ = false;
};
