// What the run driver needs from the window it runs in. The desktop program
// implements this with its main window; the batch command and the tests
// implement it without any window.
#pragma once

#include <string>

// The main window's parameter fields, in the order a run reads them.
enum class Field { NumG, GS, Mu, T, B, C, BS, IA, IP, Mig, Base, K, MW, ML };

// The labels the driver writes: the generation and the three run indices.
enum class RunLabel { Generation, State1, State2, Iteration };

class RunWindow {
 public:
  virtual ~RunWindow() = default;

  // The current text of a parameter field.
  virtual std::string FieldText(Field field) = 0;
  // Tells the user something, and waits for it to be seen where that applies.
  virtual void ShowMessage(const std::string& text) = 0;
  // Moves the input focus to a field.
  virtual void FocusField(Field field) = 0;
  // Shows a whole number in one of the run's labels.
  virtual void ShowNumber(RunLabel label, int value) = 0;
  // Lets pending window events (the buttons) run, then returns.
  virtual void ProcessEvents() = 0;
  // The pause of slow mode, at the start of a generation.
  virtual void SlowModePause() = 0;
  // Draws the generation's population-wide frequencies on the plots.
  virtual void UpdatePlots(int generation, double fA, double fP, double fPA) = 0;
};
