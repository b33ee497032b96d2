// Hidden automation of the main window, for the project's own scripts and
// tests: the screenshot, the timing of a run against the batch command, and
// whole-program tests. It is read from the environment variable
// PA_DESKTOP_SCRIPT and is not part of the program's user interface.
//
// The variable holds steps separated by ';', performed one after the other
// once the main window is up:
//
//   set NAME TEXT        types TEXT into the edit field NAME (txtT, txtGS, ...)
//   setup | run | stop | slow | regular | exit
//                        presses that button; run returns when the run ends
//   close                closes the main window as its title bar does
//   grab FILE            saves a picture of the screen as a PNG file
//   after MS STEP        performs STEP MS milliseconds from now, during a run
//                        from inside its event pump
//   generation N STEP    performs STEP from the event pump at the start of
//                        generation N of the run started by the last run step
//
// Messages go to standard error instead of a message box, so that nothing
// waits for a person. Steps after exit or close are not performed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ProgramWindows;

inline constexpr const char* ScriptVariable = "PA_DESKTOP_SCRIPT";

class DesktopScript {
 public:
  struct Step;

  // Reads the steps; throws std::invalid_argument for a step it does not know.
  DesktopScript(ProgramWindows& windows, const std::string& text);
  ~DesktopScript();

  // The script of the environment, if there is one.
  static std::unique_ptr<DesktopScript> FromEnvironment(ProgramWindows& windows);

  // Performs the steps as soon as the event loop runs.
  void Start();

 private:
  void RunSteps();
  void Perform(const Step& step);
  void OnEventPump();

  ProgramWindows& windows_;
  std::vector<Step> steps_;
  std::vector<const Step*> atGeneration_;
  int pumpsSinceRun_ = 0;
  bool ended_ = false;
};
