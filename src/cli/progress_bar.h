// A progress bar on standard error, "[#########.....................] text",
// drawn over itself on one line, and only when standard error is a
// terminal.
#pragma once

#include <chrono>
#include <string_view>

class ProgressBar {
 public:
  // Drawn when standard error is a terminal.
  ProgressBar();
  explicit ProgressBar(bool shown);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool shown() const { return shown_; }
  // Seconds since the bar was made.
  double Seconds() const;
  // Draws the bar filled to `fraction` (from 0 to 1), and the text after it.
  void Draw(double fraction, std::string_view text);
  // Clears the bar, if it is drawn, so that a message can take its line.
  void End();

 private:
  bool shown_;
  bool visible_ = false;
  std::chrono::steady_clock::time_point started_;
};
