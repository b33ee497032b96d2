/*
 * Keeps one line of standard error up to date by returning to its start and writing over it. Draw
 * sets visible_ and End clears it, so End writes nothing when no bar is on the line.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <string>

#include "platform/terminal.h"

namespace {
// A progress bar that cannot be drawn is left out.
void WriteToStandardError(const std::string& text) { platform::WriteStandardError(text); }
}  // namespace

ProgressBar::ProgressBar() : ProgressBar(platform::StandardErrorIsTerminal()) {}

ProgressBar::ProgressBar(bool shown) : shown_(shown), started_(std::chrono::steady_clock::now()) {}

double ProgressBar::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void ProgressBar::Draw(double fraction, std::string_view text) {
  if (!shown_) return;
  constexpr int width = 30;
  // Written as a negation so that NaN becomes 0 too, since casting NaN to int is undefined.
  if (!(fraction >= 0)) fraction = 0;
  // Rounds down: 0.99 fills 29 of the 30 places.
  const int filled = static_cast<int>(std::min(fraction, 1.0) * width);
  std::string line = "\r[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  line += "] ";
  line += text;
  // Erases what a longer earlier text left behind.
  line += " \033[K";
  WriteToStandardError(line);
  visible_ = true;
}

void ProgressBar::End() {
  if (!visible_) return;
  WriteToStandardError("\r\033[K");
  visible_ = false;
}
