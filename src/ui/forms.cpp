#include "ui/forms.h"

#include <QTimer>
#include <QWidget>
#include <optional>
#include <stdexcept>
#include <thread>

#include "run/parameter_table.h"


namespace {
using toolkit::SystemColor;

// Every window's font has a character height of 11 pixels.
constexpr int WindowFontHeight = 11;

const toolkit::Form::Design Form1Design{"Form1", 0, 15, 660, 186, "parochial altruism", SystemColor::ButtonFace,
                                        WindowFontHeight};
const toolkit::Form::Design Form3Design{"Form3", 251, 201, 703, 175,
                                        "population frequencies (blue for A's; red for P's; grey for PA's)",
                                        SystemColor::Highlight, WindowFontHeight};
const toolkit::Form::Design Form2Design{"Form2", 304, 363, 703, 182, "Form2", SystemColor::ButtonFace,
                                        WindowFontHeight};
const toolkit::Form::Design Form4Design{"Form4", 1, 201, 253, 277, "population frequencies", SystemColor::ButtonFace,
                                        WindowFontHeight};
const toolkit::Form::Design Form5Design{"Form5", 304, 544, 705, 172, "Form5", SystemColor::Highlight,
                                        WindowFontHeight};

// The Greek letters of the model's parameters: kappa, the chance that a
// group meets another; delta, the death rates of fighters (f) and civilians (c).
constexpr const char* Kappa = "\u03BA";
constexpr const char* Delta = "\u03B4";
constexpr int GreekFontHeight = 13;

// A field's initial text: the parameter's default.
std::string_view Initial(Field field) { return ParameterOf(field).initial; }
}  // namespace

// ---------------------------------------------------------------- TForm1

TForm1::TForm1(ProgramWindows& windows)
    : Form(Form1Design),
      Label2(Form, "Label2", 16, 8, 56, 13, "# of Groups"),
      txtNumG(Form, "txtNumG", 96, 8, 41, 21, Initial(Field::NumberOfGroups), 6),
      Label3(Form, "Label3", 16, 32, 52, 13, "Group Size"),
      txtGS(Form, "txtGS", 96, 32, 41, 21, Initial(Field::GroupSize), 7),
      Label4(Form, "Label4", 16, 56, 43, 13, "Migration"),
      txtMig(Form, "txtMig", 96, 56, 41, 21, Initial(Field::MigrationRate), 8),
      Label5(Form, "Label5", 16, 80, 41, 13, "Mutation"),
      txtMu(Form, "txtMu", 96, 80, 41, 21, Initial(Field::MutationRate), 9),
      Label9(Form, "Label9", 160, 8, 7, 16, Kappa, GreekFontHeight),
      txtK(Form, "txtK", 184, 8, 41, 21, Initial(Field::Kappa), 13),
      Label10(Form, "Label10", 160, 32, 5, 16, Delta, GreekFontHeight),
      Label17(Form, "Label17", 168, 40, 3, 13, "f"),
      txtMW(Form, "txtMW", 184, 32, 41, 21, Initial(Field::DeltaF), 12),
      Label11(Form, "Label11", 160, 56, 5, 16, Delta, GreekFontHeight),
      Label18(Form, "Label18", 168, 64, 6, 13, "c"),
      txtML(Form, "txtML", 184, 56, 41, 21, Initial(Field::DeltaC), 11),
      Label12(Form, "Label12", 248, 8, 74, 13, "initial seed for A"),
      txtIA(Form, "txtIA", 328, 8, 49, 21, Initial(Field::InitialSeedA), 15),
      Label13(Form, "Label13", 248, 32, 74, 13, "initial seed for P"),
      txtIP(Form, "txtIP", 328, 32, 49, 21, Initial(Field::InitialSeedP), 16),
      totalGenerationLabel(Form, "", 248, 56, 79, 13, "Total Generation"),
      txtT(Form, "txtT", 328, 56, 49, 21, Initial(Field::TotalGenerations), 17),
      Label6(Form, "Label6", 16, 120, 7, 13, "B"),
      txtB(Form, "txtB", 32, 120, 57, 21, Initial(Field::Benefit), 10),
      Label7(Form, "Label7", 104, 120, 7, 13, "C"),
      txtC(Form, "txtC", 120, 120, 57, 21, Initial(Field::Cost), 18),
      baselineLabel(Form, "", 192, 120, 39, 13, "baseline"),
      txtBase(Form, "txtBase", 240, 120, 41, 21, Initial(Field::Baseline), 19),
      Label8(Form, "Label8", 296, 120, 83, 13, "Exchange benefit"),
      txtBS(Form, "txtBS", 384, 120, 41, 21, Initial(Field::ExchangeBenefit), 14),
      Label1(Form, "Label1", 392, 8, 64, 16, "generation", 13),
      Label14(Form, "Label14", 400, 48, 32, 13, "state 1"),
      Label15(Form, "Label15", 400, 64, 32, 13, "state 2"),
      Label16(Form, "Label16", 400, 88, 37, 13, "iteration"),
      Button2(Form, "Button2", 472, 16, 73, 25, "Setup", 1, [this] { Button2Click(); }),
      Button1(Form, "Button1", 472, 56, 73, 25, "Run", 0, [this] { Button1Click(); }),
      Button3(Form, "Button3", 472, 96, 73, 25, "Stop", 2, [this] { Button3Click(); }),
      Button5(Form, "Button5", 560, 16, 73, 25, "Regular", 4, [this] { Button5Click(); }),
      Button4(Form, "Button4", 560, 56, 73, 25, "Slow", 3, [this] { Button4Click(); }),
      Button6(Form, "Button6", 560, 96, 73, 25, "Exit", 5, [this] { Button6Click(); }),
      windows_(windows) {
  // The number of groups and kappa are fixed in this model.
  txtNumG.SetEnabled(false);
  txtK.SetEnabled(false);
  Form.ApplyTabOrder();
  Button1.SetFocus();
  Form.SetOnClose([this] { FormClose(); });
}

toolkit::Edit& TForm1::FieldEdit(Field field) {
  switch (field) {
    case Field::NumberOfGroups: return txtNumG;
    case Field::GroupSize: return txtGS;
    case Field::MutationRate: return txtMu;
    case Field::TotalGenerations: return txtT;
    case Field::Benefit: return txtB;
    case Field::Cost: return txtC;
    case Field::ExchangeBenefit: return txtBS;
    case Field::InitialSeedA: return txtIA;
    case Field::InitialSeedP: return txtIP;
    case Field::MigrationRate: return txtMig;
    case Field::Baseline: return txtBase;
    case Field::Kappa: return txtK;
    case Field::DeltaF: return txtMW;
    case Field::DeltaC: return txtML;
  }
  throw std::logic_error("no such field");
}

std::string TForm1::FieldText(Field field) { return FieldEdit(field).Text(); }

void TForm1::ShowMessage(const std::string& text) { toolkit::ShowMessage(text); }

void TForm1::FocusField(Field field) { FieldEdit(field).SetFocus(); }

void TForm1::ShowNumber(RunLabel label, int value) {
  switch (label) {
    case RunLabel::Generation: Label1.ShowNumber(value); break;
    case RunLabel::State1: Label14.ShowNumber(value); break;
    case RunLabel::State2: Label15.ShowNumber(value); break;
    case RunLabel::Iteration: Label16.ShowNumber(value); break;
  }
}

void TForm1::ProcessEvents() {
  toolkit::ProcessEvents();
  ReportLogFailure();
}

void TForm1::SlowModePause() {
  std::this_thread::sleep_for(SlowModePauseLength);
}

void TForm1::LogHeader() { windows_.log.WriteHeader(); }

void TForm1::LogGeneration(int generation, const Frequencies& f, int wars) {
  windows_.log.WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
}

void TForm1::PlotGeneration(int generation, const Frequencies& f) {
  UpdatePlots(windows_.Form3.Canvas, windows_.Form4.Canvas, generation, f.fA, f.fP, f.fPA, windows_.plotState);
}

void TForm1::ReportLogFailure() {
  if (logFailureReported_ || !windows_.log.failed()) return;
  logFailureReported_ = true;
  toolkit::ShowMessage("Cannot write the log " + windows_.log.failure());
}

// Run. One run at a time: while a run is going on, the button is disabled
// and a click that still arrives is ignored.
void TForm1::Button1Click() {
  if (running_) return;
  running_ = true;
  // Disabling the button passes its focus on; it comes back after the run
  // unless the run or the user moved it elsewhere.
  const bool runHadFocus = Button1.HasFocus();
  Button1.SetEnabled(false);
  const QWidget* focusDuringRun = Form.FocusedControl();
  Form.SetDoubleBuffered(true);

  std::string error;
  bool failed = false;
  try {
    RunCommand(*this, control, random, kernels);
  } catch (const std::exception& e) {
    error = e.what();
    failed = true;
  } catch (...) {
    failed = true;
  }

  running_ = false;
  Button1.SetEnabled(true);
  if (runHadFocus && Form.FocusedControl() == focusDuringRun) Button1.SetFocus();
  toolkit::RefreshDisplay();
  // A conversion or arithmetic error ends the command; the program goes on.
  if (failed) toolkit::ShowMessage(error);
  ReportLogFailure();
}

// Setup: shows the plot windows and clears the phase diagram.
void TForm1::Button2Click() {
  windows_.Form3.Form.Show();
  windows_.Form4.Form.Show();
  ClearPhaseDiagram(windows_.Form4.Canvas);
}

// Stop: the run ends at the start of its next generation.
void TForm1::Button3Click() { control.stopRequested = true; }

// Slow and Regular: a pause at the start of every generation, or none.
void TForm1::Button4Click() { control.slowMode = true; }
void TForm1::Button5Click() { control.slowMode = false; }

// Exit: stops a run in progress and closes the windows, the main one last.
void TForm1::Button6Click() {
  control.stopRequested = true;
  windows_.Form4.Form.Close();
  windows_.Form3.Form.Close();
  windows_.Form2.Form.Close();
  Form.Close();
}

// However the main window is closed, a run in progress stops at its next
// generation and the program ends once the run has returned.
void TForm1::FormClose() {
  control.stopRequested = true;
  windows_.Form4.Form.Hide();
  windows_.Form3.Form.Hide();
  windows_.Form2.Form.Hide();
  toolkit::Quit();
}

// ---------------------------------------------------------------- plot windows

namespace {
constexpr const char* SaveImageCaption = "Save image\u2026";

// Save image…: the window's plot image, as its paint handler shows it, to a
// PNG file the user names. Cancelling the dialog saves nothing.
void SavePlotImage(toolkit::Form& form, const char* suggestedName) {
  const std::optional<std::string> path =
      toolkit::ChooseFileToSave({"Save image", suggestedName, "PNG images (*.png)", "png"});
  if (!path) return;
  std::string failure;
  if (!form.SavePng(*path, failure)) toolkit::ShowMessage("Cannot save the image " + *path + ": " + failure);
}
}  // namespace

TForm3::TForm3() : Form(Form3Design), Canvas(Form) { FormCreate(); }

void TForm3::FormCreate() {
  Form.SetDoubleBuffered(true);
  Form.AddContextAction(SaveImageCaption, [this] { SaveImageClick(); });
}

void TForm3::SaveImageClick() { SavePlotImage(Form, "population-frequencies.png"); }

TForm2::TForm2() : Form(Form2Design) {}

TForm4::TForm4()
    : Form(Form4Design),
      Canvas(Form),
      axisA(Form, "", 96, 216, 10, 24, "a", 19),
      axisP(Form, "", 0, 72, 11, 24, "p", 19) {
  Form.SetDoubleBuffered(true);
  Form.AddContextAction(SaveImageCaption, [this] { SaveImageClick(); });
}

void TForm4::SaveImageClick() { SavePlotImage(Form, "phase-diagram.png"); }

TForm5::TForm5() : Form(Form5Design) {}

// ---------------------------------------------------------------- start-up

ProgramWindows::ProgramWindows(LogStream& logStream) : Form1(*this), log(logStream) {}

void ProgramWindows::Start() {
  Form1.Form.Show();
  QTimer::singleShot(0, &Form1.Form.Widget(), [this] { Form1.ReportLogFailure(); });
}
