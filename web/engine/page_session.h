// The simulation page's engine: what the desktop program's main window
// holds (its fourteen fields, its random source, which starts at state 1
// and goes on from run to run, its run flags, its log and its two plot
// windows), with the Run command made a generation at a time, so that the
// page's worker can hear Stop, Slow and Regular between calls.
//
// The fields are read and checked by the window's own code
// (ReadRunParameters), the run is the run driver's, the log is written by
// the desktop program's log stream and the plots are drawn by its plot
// geometry: the page's log is the desktop program's, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/random.h"
#include "raster_surface.h"
#include "run/log_stream.h"
#include "run/plots.h"
#include "run/run_driver.h"
#include "run/run_window.h"

// A field as the page names it: the batch command's option for the
// parameters that are options, and "initial-seed-a" and "initial-seed-p"
// for the two typed seeds.
struct PageField {
  std::string name;
  Field field;
  std::string initial;  // the window's initial text
};
// The fourteen fields, in the order of the parameter table.
std::vector<PageField> PageFields();

class PageSession final : public RunWindow {
 public:
  // The desktop program's plot windows, by their outer sizes: the time
  // series and the phase diagram.
  static constexpr int SeriesOuterWidth = 703, SeriesOuterHeight = 175;
  static constexpr int PhaseOuterWidth = 253, PhaseOuterHeight = 277;

  // The log goes to a file at logPath, emptied now, as the desktop
  // program's logout.txt is when it starts.
  explicit PageSession(const std::string& logPath);

  // The text of a field by its page name; false for a name that is no field.
  bool SetField(std::string_view name, std::string text);
  std::string FieldText(Field field) override;

  // The generator's state, from which the next run draws.
  std::int32_t State() const { return random_.State(); }
  // Sets it from a text as the batch command's --seed reads one: a state
  // from 1 to LargestSeed. Gives the message for any other text, which
  // changes nothing ("seed: Seed must be a state of the generator, ..."),
  // as it does while a run goes on.
  std::optional<std::string> SetState(std::string_view text);

  // Setup: clears the phase diagram.
  void Setup();

  // Run: reads and checks the fields as the window does, and starts the
  // run unless one is refused. A refusal gives the message the window
  // shows, and for a value out of its bounds the page name of the field
  // that takes the focus (empty for a text that is no number).
  struct Refusal {
    std::string message;
    std::string field;
  };
  std::optional<Refusal> Run();
  bool running() const { return run_.has_value(); }
  // The start state of the run that Run started last.
  std::int32_t runStartState() const { return runStartState_; }

  // Runs up to `generations` generations of the run going on, fewer when
  // it ends or when slow mode wants its pause after a generation.
  enum class Progress { Running, Paused, Ended };
  Progress Advance(int generations);
  // Stop, Slow and Regular: seen at the start of the next generation.
  void Stop() { control_.stopRequested = true; }
  void SetSlow(bool slow) { control_.slowMode = slow; }

  // The generation label.
  int generation() const { return generation_; }
  // The arithmetic error that ended the last run, or "" when it did not.
  const std::string& error() const { return error_; }
  // "Cannot write the log NAME: REASON" once the log has failed, else "".
  std::string logFailure() const;
  // The log's bytes written since the last call.
  std::string TakeLog();

  RasterSurface& seriesPlot() { return series_; }
  RasterSurface& phasePlot() { return phase_; }

  // The run's observer, as the main window is.
  void ShowMessage(const std::string& text) override { message_ = text; }
  void FocusField(Field field) override { focus_ = field; }
  void ShowNumber(RunLabel label, int value) override;
  void SlowModePause() override { pauseWanted_ = true; }
  void LogHeader() override { log_.WriteHeader(); }
  void LogGeneration(int generation, const Frequencies& f, int wars) override;
  void PlotGeneration(int generation, const Frequencies& f) override;

 private:
  void EndRun();

  std::string texts_[FieldCount];
  RandomSource random_;
  RunControl control_;
  std::optional<SteppedRun> run_;
  std::int32_t runStartState_ = 1;
  int generation_ = 0;
  bool pauseWanted_ = false;
  std::string error_;
  std::string message_;
  std::optional<Field> focus_;
  LogStream log_;
  std::string logPath_;
  std::size_t logRead_ = 0;
  RasterSurface series_, phase_;
  PlotState plotState_;
};
