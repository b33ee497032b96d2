/*
 * Runs one simulation and keeps what Python asks for afterwards: the generations on a grid, an
 * optional log and a summary record. Execute drives the engine with an observer that sends each
 * logged generation to the log, the summary and, when it is due, the series. Summary then returns
 * the stored record or replays the series for another window.
 */
#include "recorded_run.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "model/arithmetic.h"
#include "model/random.h"
#include "run/run_driver.h"

namespace {
// Keeps the grid's generations, writes the log and gathers the summaries.
class RecordingObserver final : public RunObserver {
 public:
  RecordingObserver(const SeriesGrid& grid, SeriesStore& series, std::int64_t summaryFrom,
                    const std::atomic<bool>& stop, SignalWatch* watch, LogStream* log, RunControl& control)
      : grid_(grid),
        series_(series),
        stop_(stop),
        watch_(watch),
        log_(log),
        control_(control),
        summary_(summaryFrom, {}, nullptr, stop, control),
        nextKept_(grid.size() > 0 ? grid.Generation(0) : -1) {}

  // The only place where a stop is passed on to the engine: the caller's flag, a raised signal or
  // a failed log each set the request, and nothing here clears it. Relaxed order is enough because
  // the flag guards no other data.
  void ProcessEvents() override {
    if (stop_.load(std::memory_order_relaxed) || (watch_ != nullptr && watch_->Raised()) ||
        (log_ != nullptr && log_->failed()))
      control_.stopRequested = true;
  }
  void LogHeader() override {
    if (log_ != nullptr) log_->WriteHeader();
  }
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    if (log_ != nullptr) log_->WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
    summary_.LogGeneration(generation, f, wars);
    // One comparison finds the generations to keep, so they must arrive in ascending order with
    // none of the grid's left out. On a grid of 0, 10 and 20, keeping 0 moves the target to 10;
    // after 20 it becomes -1, which no generation matches.
    if (generation == nextKept_) {
      series_.Append(generation, f, wars);
      ++kept_;
      nextKept_ = kept_ < grid_.size() ? grid_.Generation(kept_) : -1;
    }
  }
  void Summarise(RunRecord& record) const { summary_.Summarise(record); }

 private:
  const SeriesGrid& grid_;
  SeriesStore& series_;
  const std::atomic<bool>& stop_;
  SignalWatch* watch_;
  LogStream* log_;
  RunControl& control_;
  StudyRunObserver summary_;
  std::int64_t kept_ = 0;
  std::int64_t nextKept_;
};
}  // namespace

// A negative total counts as 0 for the grid. The series is sized from grid_, so grid_ must be
// initialised before it.
RecordedRun::RecordedRun(const RunRequest& request)
    : request_(request),
      grid_(std::max<std::int64_t>(request.parameters.totalGenerations, 0), request.recordEvery),
      series_(std::make_shared<SeriesStore>(grid_.size(), request.recordEvery != 1)) {
  record_.startState = request.seed;
  record_.endState = request.seed;
}

std::int64_t RecordedRun::DefaultSummaryFrom() const {
  return std::max<std::int64_t>(request_.parameters.totalGenerations, 0) / 2;
}

void RecordedRun::Execute(const std::atomic<bool>& stop, SignalWatch* watch, LogStream* log) {
  RandomSource random(request_.seed);
  RunControl control;
  RecordingObserver observer(grid_, *series_, DefaultSummaryFrom(), stop, watch, log, control);
  const auto started = std::chrono::steady_clock::now();
  try {
    const int generations = RunSimulation(request_.parameters, random, observer, control);
    // Judged by the generations completed, not by the request: 40 of 100 is stopped, while a stop
    // that comes after the last one still counts as done.
    stopped_ = generations < request_.parameters.totalGenerations;
    record_.status = stopped_ ? "stopped" : RunRecord::DoneStatus;
  } catch (const ArithmeticError& e) {
    // The message becomes the status and the error goes no further, so the generations kept before
    // it, the timing and the summary remain available.
    record_.status = e.what();
  }
  record_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record_.draws = random.DrawCount();
  record_.endState = random.State();
  observer.Summarise(record_);
}

RunRecord RecordedRun::Summary(std::optional<std::int64_t> from) const {
  // For 1000 generations the default window starts at 500. That summary was gathered during the
  // run from every logged generation, so it is available whatever the recording interval.
  if (!from || *from == DefaultSummaryFrom()) return record_;
  if (request_.recordEvery != 1)
    throw std::invalid_argument("a summary from generation " + std::to_string(*from) +
                                " needs every generation, and this run kept every " +
                                std::to_string(request_.recordEvery) +
                                "th: run it with record_every=1, or take the default window (from generation " +
                                std::to_string(DefaultSummaryFrom()) + ")");
  // The generations again, in their order, through a study's observer.
  const std::atomic<bool> never{false};
  RunControl control;
  StudyRunObserver observer(*from, {}, nullptr, never, control);
  // The index stands in for the generation number, which holds only because recordEvery is 1 here.
  for (std::int64_t i = 0; i < series_->size(); ++i)
    observer.LogGeneration(static_cast<int>(i), series_->FrequenciesAt(i), series_->WarsAt(i));
  // Starts from a copy, so the status, seeds, draws and time carry over and the stored record
  // stays as it was.
  RunRecord summary = record_;
  observer.Summarise(summary);
  return summary;
}
