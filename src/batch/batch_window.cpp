/*
 * Serves the run code's window calls in a batch: it answers field requests from the options,
 * counts generations, and draws a one-line progress bar on standard error. StartRun resets the
 * state of one run, ShowNumber then advances the counters, and ProcessEvents reads them to decide
 * whether to redraw. ShowMessage clears the bar first, so that its text starts on an empty line.
 */
#include "batch/batch_window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "run/text_conversion.h"

BatchWindow::BatchWindow(const BatchOptions& options, LogStream& log, RunControl& control, bool showProgress)
    : options_(options), log_(log), control_(control), showProgress_(showProgress) {
  // Both clocks start together, so the first bar appears no sooner than 200 ms after construction.
  started_ = lastDrawn_ = std::chrono::steady_clock::now();
}

std::string BatchWindow::FieldText(Field field) {
  return options_.fields[static_cast<int>(field)];
}

void BatchWindow::ShowMessage(const std::string& text) {
  EndProgress();
  std::fprintf(stderr, "%s\n", text.c_str());
}

void BatchWindow::StartRun(int run, int runs, bool recordFigure) {
  run_ = run;
  runs_ = runs;
  // Only the position within the run restarts. generationsDone_ and started_ carry on, so the
  // displayed rate is an average over all the runs so far.
  generation_ = 0;
  try {
    totalGenerations_ = StrToInt(FieldText(Field::TotalGenerations));
  } catch (const ConversionError&) {
    // Text that is no integer counts as 0 generations: the bar stays empty, and a recorder is
    // still made with 1.
    totalGenerations_ = 0;
  }
  recorder_.reset();
  if (recordFigure) recorder_.emplace(std::max(totalGenerations_, 1));
}

void BatchWindow::ShowNumber(RunLabel label, int value) {
  if (label != RunLabel::Generation) return;
  generation_ = value;
  ++generationsDone_;
}

void BatchWindow::ProcessEvents() {
  // A log that can no longer be written ends the run: nothing it computes
  // from here on would be kept.
  if (log_.failed()) control_.stopRequested = true;
  // The clock is read only when the count is a multiple of 256, which keeps this call cheap in a
  // fast run.
  if (showProgress_ && (generationsDone_ & 255) == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn_ >= std::chrono::milliseconds(200)) {
      lastDrawn_ = now;
      DrawProgress();
    }
  }
}

void BatchWindow::DrawProgress() {
  constexpr int barWidth = 30;
  const double fraction = totalGenerations_ > 0 ? static_cast<double>(generation_) / totalGenerations_ : 0;
  // Rounded down: generation 250 of 1000 gives 0.25 x 30 = 7.5, so 7 '#' and 23 '.'.
  const int filled = static_cast<int>(fraction * barWidth);
  char bar[barWidth + 1];
  std::memset(bar, '#', static_cast<std::size_t>(filled));
  std::memset(bar + filled, '.', static_cast<std::size_t>(barWidth - filled));
  bar[barWidth] = '\0';
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const double rate = seconds > 0 ? static_cast<double>(generationsDone_) / seconds : 0;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "\r[%s] generation %d of %d, run %d of %d, %.0f generations/s ",
                              bar, generation_, totalGenerations_, run_ + 1, runs_, rate);
  // snprintf returns the length the full text needs, which can exceed the buffer; the cap of 159
  // keeps the write within it.
  if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
  progressShown_ = true;
}

void BatchWindow::EndProgress() {
  if (!progressShown_) return;
  constexpr char clear[] = "\r\033[K";
  (void)!::write(STDERR_FILENO, clear, sizeof clear - 1);
  progressShown_ = false;
}
