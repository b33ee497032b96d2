// The start of the window system, which needs a display. Without one, Qt's
// platform plugin ends the process with a fatal message that suggests
// reinstalling the program; the guard turns that into one line that says
// what is missing and what to use instead, and ends the program with
// NoDisplayStatus.
#pragma once

#include <QtGlobal>
#include <string>
#include <vector>

inline constexpr int NoDisplayStatus = 1;

// Made just before the application object and released once it exists.
// Meanwhile Qt's messages are held back: if the start fails they would only
// repeat the cause in Qt's words; if it succeeds they are passed on, in
// their order, when the guard is released.
class DisplayStartGuard {
 public:
  DisplayStartGuard();
  ~DisplayStartGuard() { Release(); }
  DisplayStartGuard(const DisplayStartGuard&) = delete;
  DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;

  void Release();

  // The line shown when no display can be opened, with what the
  // environment says about the display.
  static std::string NoDisplayMessage();

 private:
  bool active_ = true;
};
