// The program's five windows: the main window with the model's parameter
// fields and the six commands, the two plot windows, and two empty windows
// that are never shown.
#pragma once

#include <chrono>
#include <string>

#include "model/random.h"
#include "run/log_stream.h"
#include "run/plots.h"
#include "run/run_driver.h"
#include "run/run_window.h"
#include "ui/toolkit.h"

class ProgramWindows;

// How long slow mode holds each generation: long enough to follow the plots
// by eye, on any processor.
inline constexpr std::chrono::milliseconds SlowModePauseLength{20};

// The main window. It is the run's window: the run driver reads its fields,
// writes its labels, log and plots, and runs its event pump. It controls
// the runs: its buttons set their flags, and it holds the program's random
// source, which starts at state 1 and is never reset.
class TForm1 final : public RunWindow {
 public:
  explicit TForm1(ProgramWindows& windows);

  std::string FieldText(Field field) override;
  void ShowMessage(const std::string& text) override;
  void FocusField(Field field) override;
  void ShowNumber(RunLabel label, int value) override;
  void ProcessEvents() override;
  void SlowModePause() override;
  void LogHeader() override;
  void LogGeneration(int generation, const Frequencies& f, int wars) override;
  void PlotGeneration(int generation, const Frequencies& f) override;

  void Button1Click();  // Run
  void Button2Click();  // Setup
  void Button3Click();  // Stop
  void Button4Click();  // Slow
  void Button5Click();  // Regular
  void Button6Click();  // Exit

  // Tells the user, once for the life of the program, that the log cannot
  // be written.
  void ReportLogFailure();

  toolkit::Edit& FieldEdit(Field field);

  RunControl control;   // stopRequested and slowMode
  RandomSource random;  // every run draws from where the last one stopped
  KernelSet kernels = RunnableKernels();  // the vector kernels the runs use

  toolkit::Form Form;
  toolkit::Label Label2;
  toolkit::Edit txtNumG;
  toolkit::Label Label3;
  toolkit::Edit txtGS;
  toolkit::Label Label4;
  toolkit::Edit txtMig;
  toolkit::Label Label5;
  toolkit::Edit txtMu;
  toolkit::Label Label9;
  toolkit::Edit txtK;
  toolkit::Label Label10;
  toolkit::Label Label17;
  toolkit::Edit txtMW;
  toolkit::Label Label11;
  toolkit::Label Label18;
  toolkit::Edit txtML;
  toolkit::Label Label12;
  toolkit::Edit txtIA;
  toolkit::Label Label13;
  toolkit::Edit txtIP;
  toolkit::Label totalGenerationLabel;
  toolkit::Edit txtT;
  toolkit::Label Label6;
  toolkit::Edit txtB;
  toolkit::Label Label7;
  toolkit::Edit txtC;
  toolkit::Label baselineLabel;
  toolkit::Edit txtBase;
  toolkit::Label Label8;
  toolkit::Edit txtBS;
  toolkit::Label Label1;
  toolkit::Label Label14;
  toolkit::Label Label15;
  toolkit::Label Label16;
  toolkit::Button Button2;
  toolkit::Button Button1;
  toolkit::Button Button3;
  toolkit::Button Button5;
  toolkit::Button Button4;
  toolkit::Button Button6;

 private:
  // The main window closes: by Exit or through its title bar.
  void FormClose();

  ProgramWindows& windows_;
  bool running_ = false;
  bool logFailureReported_ = false;
};

// The time-series strip of the frequencies of A, P and PA.
class TForm3 {
 public:
  TForm3();
  void FormCreate();
  void SaveImageClick();  // context menu: Save image…

  toolkit::Form Form;
  toolkit::Canvas Canvas;
};

// Never shown; Exit closes it.
class TForm2 {
 public:
  TForm2();
  toolkit::Form Form;
};

// The phase diagram: fA to the right, fP upward.
class TForm4 {
 public:
  TForm4();
  void SaveImageClick();  // context menu: Save image…

  toolkit::Form Form;
  toolkit::Canvas Canvas;
  toolkit::Label axisA;
  toolkit::Label axisP;
};

// Never shown.
class TForm5 {
 public:
  TForm5();
  toolkit::Form Form;
};

// The five windows, created in this order when the program starts. The
// first, Form1, is the main window: closing it ends the program. The log is
// the program's, open for its whole life.
class ProgramWindows {
 public:
  explicit ProgramWindows(LogStream& log);

  // Shows the main window, and reports a log that could not be opened once
  // the event loop runs.
  void Start();

  TForm1 Form1;
  TForm3 Form3;
  TForm2 Form2;
  TForm4 Form4;
  TForm5 Form5;

  LogStream& log;
  // Where the time series last ended, kept from one run to the next.
  PlotState plotState;
};
