// The main window as a run sees it: the parameter fields that the Run
// command reads, its message box and input focus, and, while the run goes
// on, its labels, log and plots. The desktop program implements this with
// its main window; the batch command and the tests without any window.
#pragma once

#include <string>

#include "run/run_observer.h"

// The main window's parameter fields, in the order a run reads them.
enum class Field {
  NumberOfGroups,
  GroupSize,
  MutationRate,
  TotalGenerations,
  Benefit,
  Cost,
  ExchangeBenefit,
  InitialSeedA,
  InitialSeedP,
  MigrationRate,
  Baseline,
  Kappa,
  DeltaF,  // δf, the chance that a fighter dies in a war
  DeltaC,  // δc, the scale of civilian deaths in a conquered group
};
inline constexpr int FieldCount = 14;

// The fields, read when a run starts, and where the checks of their values
// are reported.
class ParameterFields {
 public:
  virtual ~ParameterFields() = default;
  // The current text of a field.
  virtual std::string FieldText(Field field) = 0;
  // Tells the user something, and waits for it to be seen where that applies.
  virtual void ShowMessage(const std::string& text) = 0;
  // Moves the input focus to a field.
  virtual void FocusField(Field field) = 0;
};

class RunWindow : public ParameterFields, public RunObserver {};
