/*
 * Hands each generation's report to the added outputs, watches for a failed log and redraws the
 * progress bar now and then. StartRun sets the numbers of the run to come, ShowNumber moves them
 * on, and ProcessEvents acts on them. A request to stop goes out through the shared RunControl.
 */
#include "batch/batch_observer.h"

#include <algorithm>
#include <cstdio>

#include "run/report.h"

BatchObserver::BatchObserver(LogStream& log, RunControl& control)
    : log_(log), control_(control), lastDrawn_(std::chrono::steady_clock::now()) {}

void BatchObserver::StartRun(int run, int runs, std::int32_t totalGenerations) {
  run_ = run;
  runs_ = runs;
  generation_ = 0;
  totalGenerations_ = totalGenerations;
  // The digest goes, so KeepDigest must follow StartRun, not precede it. generationsDone_ stays,
  // as it counts over all the runs.
  digest_.reset();
}

void BatchObserver::RecordGeneration(const GenerationReport& report) {
  for (BatchOutput* output : outputs_) output->RecordGeneration(report);
}

void BatchObserver::ShowNumber(RunLabel label, int value) {
  if (label != RunLabel::Generation) return;
  generation_ = value;
  ++generationsDone_;
}

void BatchObserver::ProcessEvents() {
  // A log that can no longer be written ends the run: nothing it computes
  // from here on would be kept.
  if (log_.failed()) control_.stopRequested = true;
  // The clock is read only when the count is a multiple of 256, and the bar is redrawn at most
  // every 200 ms.
  if (progress_.shown() && (generationsDone_ & 255) == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn_ >= std::chrono::milliseconds(200)) {
      lastDrawn_ = now;
      DrawProgress();
    }
  }
}

void BatchObserver::DrawProgress() {
  const double fraction = totalGenerations_ > 0 ? static_cast<double>(generation_) / totalGenerations_ : 0;
  const double seconds = progress_.Seconds();
  const double rate = seconds > 0 ? static_cast<double>(generationsDone_) / seconds : 0;
  char text[128];
  std::snprintf(text, sizeof text, "generation %d of %d, run %d of %d, %.0f generations/s", generation_,
                totalGenerations_, run_ + 1, runs_, rate);
  progress_.Draw(fraction, text);
}
