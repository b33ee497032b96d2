/*
 * Turns a semicolon-separated text into a list of steps and plays them against the main window by
 * clicking its buttons and filling its fields. Parsing and field-name checks happen in the
 * constructor, so a bad script throws before anything is pressed. Start then routes messages and
 * the event pump through the script and queues RunSteps for the event loop. Delayed steps leave
 * that sequence: a timer or the pump hook later hands them to Perform, which drops them once an
 * exit or close step has been performed.
 */
#include "ui/script.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "ui/forms.h"

struct DesktopScript::Step {
  enum class Kind { Set, Setup, Run, Stop, Slow, Regular, Exit, Close, Grab, After, AtGeneration };
  Kind kind;
  std::string name;  // of the field, or the file
  std::string text;
  int number = 0;    // milliseconds or generation
  // Set for After and AtGeneration, null for the other kinds; it may itself be a delayed step, so
  // steps can form a chain.
  std::unique_ptr<Step> then;
};

namespace {
using Step = DesktopScript::Step;
using Kind = Step::Kind;

class StandardErrorMessages final : public toolkit::MessageSink {
 public:
  void ShowMessage(const std::string& text) override { std::fprintf(stderr, "message: %s\n", text.c_str()); }
};
StandardErrorMessages standardErrorMessages;

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\n");
  return s.substr(first, last - first + 1);
}

Step ParseStep(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  // Takes what the stream has not yet read, so it must come after the word and any number or name
  // have been extracted.
  auto rest = [&] {
    std::string r;
    std::getline(in, r);
    return Trim(r);
  };
  auto number = [&] {
    int n = 0;
    if (!(in >> n) || n < 0) throw std::invalid_argument("a number is missing in '" + text + "'");
    return n;
  };
  Step step{Kind::Set, {}, {}, 0, nullptr};
  if (word == "set") {
    if (!(in >> step.name)) throw std::invalid_argument("a field is missing in '" + text + "'");
    step.text = rest();
  } else if (word == "setup") step.kind = Kind::Setup;
  else if (word == "run") step.kind = Kind::Run;
  else if (word == "stop") step.kind = Kind::Stop;
  else if (word == "slow") step.kind = Kind::Slow;
  else if (word == "regular") step.kind = Kind::Regular;
  else if (word == "exit") step.kind = Kind::Exit;
  else if (word == "close") step.kind = Kind::Close;
  else if (word == "grab") {
    step.kind = Kind::Grab;
    step.name = rest();
    if (step.name.empty()) throw std::invalid_argument("a file is missing in '" + text + "'");
  } else if (word == "after" || word == "generation") {
    step.kind = word == "after" ? Kind::After : Kind::AtGeneration;
    step.number = number();
    // The remainder is parsed as a step of its own: "after 50 set txtT 10" gives an After of 50
    // holding a Set.
    step.then = std::make_unique<Step>(ParseStep(rest()));
  } else {
    throw std::invalid_argument("unknown step '" + text + "'");
  }
  // The four excepted kinds have already consumed their remaining text; for the others, extra
  // words are an error, so "run now" throws.
  if (step.kind != Kind::Set && step.kind != Kind::Grab && step.kind != Kind::After &&
      step.kind != Kind::AtGeneration && !rest().empty())
    throw std::invalid_argument("unknown step '" + text + "'");
  return step;
}

Field FieldNamed(const std::string& name) {
  static const std::pair<const char*, Field> fields[] = {
      {"txtNumG", Field::NumberOfGroups}, {"txtGS", Field::GroupSize},
      {"txtMu", Field::MutationRate},     {"txtT", Field::TotalGenerations},
      {"txtB", Field::Benefit},           {"txtC", Field::Cost},
      {"txtBS", Field::ExchangeBenefit},  {"txtIA", Field::InitialSeedA},
      {"txtIP", Field::InitialSeedP},     {"txtMig", Field::MigrationRate},
      {"txtBase", Field::Baseline},       {"txtK", Field::Kappa},
      {"txtMW", Field::DeltaF},           {"txtML", Field::DeltaC}};
  for (const auto& [fieldName, field] : fields)
    if (name == fieldName) return field;
  throw std::invalid_argument("no field named '" + name + "'");
}
}  // namespace

DesktopScript::DesktopScript(ProgramWindows& windows, const std::string& text) : windows_(windows) {
  std::istringstream in(text);
  std::string part;
  // The split comes before any parsing, so a field's text cannot contain ';'. Blank parts are
  // skipped.
  while (std::getline(in, part, ';')) {
    part = Trim(part);
    if (part.empty()) continue;
    steps_.push_back(ParseStep(part));
    // Follows the chain so that a wrong field name inside a delayed step is also reported at
    // construction.
    for (const Step* s = &steps_.back(); s != nullptr; s = s->then.get())
      if (s->kind == Kind::Set) FieldNamed(s->name);
  }
}

DesktopScript::~DesktopScript() {
  // The hook captures this, so it must not outlive the script.
  toolkit::SetEventPumpHook({});
  toolkit::SetMessageSink(nullptr);
}

std::unique_ptr<DesktopScript> DesktopScript::FromEnvironment(ProgramWindows& windows) {
  const char* text = std::getenv(ScriptVariable);
  if (text == nullptr) return nullptr;
  return std::make_unique<DesktopScript>(windows, text);
}

void DesktopScript::Start() {
  toolkit::SetMessageSink(&standardErrorMessages);
  toolkit::SetEventPumpHook([this] { OnEventPump(); });
  // The window as context cancels the timer if the window is destroyed first.
  QTimer::singleShot(0, &windows_.Form1.Form.Widget(), [this] { RunSteps(); });
}

void DesktopScript::RunSteps() {
  for (const Step& step : steps_) {
    if (ended_) return;
    Perform(step);
  }
}

// The driver pumps events twice before a run and then once at the start of
// every generation.
void DesktopScript::OnEventPump() {
  // The third pump after a run step gives 3 - 3 = 0, the first generation.
  const int generation = ++pumpsSinceRun_ - 3;
  std::vector<const Step*> due;
  // Due steps are taken out before any is performed, because performing one can append to
  // atGeneration_, which would upset the iteration.
  std::erase_if(atGeneration_, [&](const Step* step) {
    if (step->number != generation) return false;
    due.push_back(step);
    return true;
  });
  for (const Step* step : due) Perform(*step->then);
}

void DesktopScript::Perform(const Step& step) {
  // Timers and the pump hook arrive here without passing the check in RunSteps.
  if (ended_) return;
  TForm1& main = windows_.Form1;
  switch (step.kind) {
    case Kind::Set: main.FieldEdit(FieldNamed(step.name)).SetText(step.text); break;
    case Kind::Setup: main.Button2.Click(); break;
    case Kind::Run:
      // Reset before the click, since the run pumps events while the click is still being handled.
      pumpsSinceRun_ = 0;
      main.Button1.Click();
      break;
    case Kind::Stop: main.Button3.Click(); break;
    case Kind::Slow: main.Button4.Click(); break;
    case Kind::Regular: main.Button5.Click(); break;
    case Kind::Exit:
      ended_ = true;
      main.Button6.Click();
      break;
    case Kind::Close:
      ended_ = true;
      main.Form.Close();
      break;
    case Kind::Grab: {
      // Refreshing applies pending numbers and requests repaints, which processEvents then
      // delivers. Calling Qt directly bypasses the hook, so a grab does not advance the generation
      // count.
      toolkit::RefreshDisplay();
      QCoreApplication::processEvents();
      const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
      if (!shot.save(QString::fromStdString(step.name), "PNG"))
        std::fprintf(stderr, "cannot save the picture %s\n", step.name.c_str());
      break;
    }
    case Kind::After:
      // Holding a reference is sound because steps_ does not change after construction.
      QTimer::singleShot(step.number, &main.Form.Widget(), [this, &step] { Perform(*step.then); });
      break;
    case Kind::AtGeneration: atGeneration_.push_back(&step); break;
  }
}
