// The six commands of the main window, before, during and after a run.
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <QImage>
#include <QObject>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "desktop_fixture.h"
#include "devices.h"

namespace {

using CommandTest = DesktopTest;

// Generation numbers 0, 1, ..., count - 1.
std::vector<int> Sequence(int count) {
  std::vector<int> numbers;
  for (int g = 0; g < count; ++g) numbers.push_back(g);
  return numbers;
}

// A run's log: its header, then a line per generation done.
std::vector<int> RunLog(int generationsDone) {
  // The header counts as -1, as in LoggedGenerations(), so a log of n generations has n + 1
  // entries: RunLog(3) is {-1, 0, 1, 2}.
  std::vector<int> log = {-1};
  for (int g : Sequence(generationsDone)) log.push_back(g);
  return log;
}

// Setup paints the phase diagram white with a rectangle over the whole
// window, outlined in black: its left and top edges fall on the client
// area's first column and row, the other two beyond the client area.
bool IsClearedPhaseDiagram(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != (x == 0 || y == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255))) return false;
  return true;
}

int CountPixels(const QImage& image, QRgb color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == color;
  return count;
}

TEST_F(CommandTest, RunShowsEachGenerationAndTheRunIndices) {
  std::vector<std::string> shownBefore;
  // The actions run from the event pump that opens a generation, before its number is shown, so at
  // generation 1 the label still reads "0". Generation 0 is left out because no earlier generation
  // of this run has set the label by then.
  for (int g = 1; g <= 3; ++g) AtGeneration(g, [&] { shownBefore.push_back(Main().Label1.Caption()); });
  Run(25);

  EXPECT_EQ(shownBefore, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(Main().Label1.Caption(), "24");
  EXPECT_EQ(Main().Label14.Caption(), "0");
  EXPECT_EQ(Main().Label15.Caption(), "0");
  EXPECT_EQ(Main().Label16.Caption(), "0");
  EXPECT_EQ(LoggedGenerations(), RunLog(25));
  EXPECT_TRUE(messages.texts.empty());
}

// One refused Run: the texts typed into the fields, the single message expected, and whether the
// focus must move to the group size box.
struct BadInput {
  const char* name;
  std::vector<std::pair<Field, const char*>> texts;
  std::string message;
  bool focusOnGroupSize;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const BadInput& value, std::ostream* out) { *out << value.name; }

class RunRefusesTest : public DesktopTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RunRefusesTest, ShowsTheMessageAndStartsNothing) {
  for (const auto& [field, text] : GetParam().texts) Main().FieldEdit(field).SetText(text);
  // The focus starts on another box, so finding it on txtGS afterwards proves that the refused Run
  // moved it there.
  Main().txtT.SetFocus();
  // Set by hand so that the check below shows that even a refused Run clears an earlier stop
  // request.
  Main().control.stopRequested = true;
  const std::uint64_t drawsBefore = Main().random.DrawCount();

  // The button is clicked directly because the fixture's Run() would first overwrite txtT, which
  // one of the cases fills with bad text.
  Click(Main().Button1);

  EXPECT_EQ(messages.texts, std::vector<std::string>{GetParam().message});
  EXPECT_EQ(Main().random.DrawCount(), drawsBefore);
  EXPECT_TRUE(LogLines().empty());
  // The captions are still those the window starts with; a run would have replaced them with
  // numbers.
  EXPECT_EQ(Main().Label1.Caption(), "generation");
  EXPECT_EQ(Main().Label14.Caption(), "state 1");
  EXPECT_FALSE(Main().control.stopRequested);
  EXPECT_TRUE(Main().Button1.Enabled());
  QWidget* focus = Main().Form.Widget().focusWidget();
  if (GetParam().focusOnGroupSize) {
    EXPECT_EQ(focus, &Main().txtGS.Widget());
  } else {
    EXPECT_NE(focus, &Main().txtGS.Widget());
  }

  // The program goes on: the next Run with good text runs.
  messages.texts.clear();
  // Which field was spoilt depends on the case, so these boxes are reset in all of them; Run(3)
  // itself rewrites txtT.
  Main().txtGS.SetText("26");
  Main().txtMu.SetText("0.005");
  Main().txtML.SetText("2.5");
  Run(3);
  EXPECT_TRUE(messages.texts.empty());
  // A single header shows that the refused Run left nothing in the log, not even the start of a
  // run.
  EXPECT_EQ(LoggedGenerations(), RunLog(3));
}

INSTANTIATE_TEST_SUITE_P(
    BadText, RunRefusesTest,
    ::testing::Values(
        BadInput{"GroupSizeNotANumber", {{Field::GroupSize, "abc"}}, "'abc' is not a valid integer value", false},
        BadInput{"MutationNotANumber", {{Field::MutationRate, "x"}}, "'x' is not a valid floating point value", false},
        BadInput{"GenerationsNotAnInteger", {{Field::TotalGenerations, "1.5"}}, "'1.5' is not a valid integer value", false},
        BadInput{"DeltaCEmpty", {{Field::DeltaC, ""}}, "'' is not a valid floating point value", false},
        BadInput{"GroupSize51", {{Field::GroupSize, "51"}}, "Group size cannot be greater than 50!", true},
        // Reading stops at the group size: the bad mutation rate is not reported.
        BadInput{"GroupSize51BeforeABadMutation", {{Field::GroupSize, "51"}, {Field::MutationRate, "x"}},
                 "Group size cannot be greater than 50!", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts that are read as valid numbers but make the arithmetic fail once the run is under way.
struct ArithmeticCase {
  const char* name;
  std::vector<std::pair<Field, const char*>> texts;
  std::string message;
};
void PrintTo(const ArithmeticCase& value, std::ostream* out) { *out << value.name; }

class RunArithmeticTest : public DesktopTest, public ::testing::WithParamInterface<ArithmeticCase> {};

TEST_P(RunArithmeticTest, ErrorEndsTheRunInAMessageAndTheProgramGoesOn) {
  for (const auto& [field, text] : GetParam().texts) Main().FieldEdit(field).SetText(text);
  Run(20);
  EXPECT_EQ(messages.texts, std::vector<std::string>{GetParam().message});
  const std::vector<int> failed = LoggedGenerations();
  // An assertion that ends the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front(), -1);
  // Twenty complete generations would give 21 entries, the header included.
  EXPECT_LT(failed.size(), 21u) << "the run ended early";
  EXPECT_TRUE(Main().Button1.Enabled());

  messages.texts.clear();
  // These three boxes undo both cases: the cost for Overflow, the benefit and the baseline for
  // InvalidOperation.
  Main().txtC.SetText("0.01");
  Main().txtB.SetText("0.02");
  Main().txtBase.SetText("1");
  Run(4);
  EXPECT_TRUE(messages.texts.empty());
  // The log is continued, not restarted: the failed run's entries stay, followed by -1, 0, 1, 2, 3
  // for the new run.
  std::vector<int> expected = failed;
  for (int g : RunLog(4)) expected.push_back(g);
  EXPECT_EQ(LoggedGenerations(), expected);
}

// 1e308 still fits a double, whose largest value is about 1.8e308, so the text is accepted and the
// overflow can only come from calculating with it.
INSTANTIATE_TEST_SUITE_P(Errors, RunArithmeticTest,
                         ::testing::Values(ArithmeticCase{"Overflow", {{Field::Cost, "1e308"}}, "Floating point overflow"},
                                           ArithmeticCase{"InvalidOperation",
                                                          {{Field::Baseline, "0"}, {Field::Benefit, "0"}},
                                                          "Invalid floating point operation"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop pressed as generation 7 opens lets the label advance to 7, but the log ends with
// generation 6. The flag stays set after the run, so the second run reaches its three generations
// only because Run clears it.
TEST_F(CommandTest, StopDuringARunEndsItBeforeThatGenerationAndTheNextRunStartsAfresh) {
  AtGeneration(7, [&] { Click(Main().Button3); });
  Run(100);
  EXPECT_EQ(Main().Label1.Caption(), "7");
  EXPECT_EQ(LoggedGenerations(), RunLog(7));
  EXPECT_TRUE(Main().control.stopRequested);

  Run(3);
  std::vector<int> expected = RunLog(7);
  for (int g : RunLog(3)) expected.push_back(g);
  EXPECT_EQ(LoggedGenerations(), expected);
}

// A paused generation lasts at least the pause; the others take a small
// fraction of it. The times are those of the event pumps that open the
// generations.
TEST_F(CommandTest, SlowPausesEveryGenerationUntilRegular) {
  using Clock = std::chrono::steady_clock;
  // Runs the given number of generations, calls press(g) as generation g opens, and returns how
  // long each lasted. A length is the time between two neighbouring starts, so the last generation
  // has none: 10 generations give 9 lengths. The actions hold references to these locals, which is
  // sound because they are used up before Run() returns.
  auto lengths = [&](int generations, auto&& press) {
    std::vector<Clock::time_point> starts(generations);
    for (int g = 0; g < generations; ++g)
      AtGeneration(g, [&, g] {
        // Pressing comes before taking the time, so the cost of the click falls to the generation
        // before, while the new mode already governs generation g.
        press(g);
        starts[g] = Clock::now();
      });
    Run(generations);
    std::vector<double> milliseconds;
    for (int g = 0; g + 1 < generations; ++g)
      milliseconds.push_back(std::chrono::duration<double, std::milli>(starts[g + 1] - starts[g]).count());
    return milliseconds;
  };
  const double pause = std::chrono::duration<double, std::milli>(SlowModePauseLength).count();

  const std::vector<double> run = lengths(10, [&](int g) {
    if (g == 3) Click(Main().Button4);
    if (g == 6) Click(Main().Button5);
  });
  double unpaused = 0;
  for (int g = 0; g < 9; ++g) {
    // Slow pressed at the start of 3 and Regular at the start of 6 leave exactly generations 3, 4
    // and 5 paused.
    if (g >= 3 && g <= 5) EXPECT_GE(run[g], pause) << "generation " << g;
    else unpaused += run[g];
  }
  // The six unpaused generations are summed, so a single pause slipping in among them is enough to
  // fail the check.
  EXPECT_LT(unpaused, pause) << "generations 0 to 2 and 6 to 8 together";
  EXPECT_FALSE(Main().control.slowMode);

  // Slow before Run holds every generation of the run.
  Click(Main().Button4);
  // Unlike a stop request, slow mode is not cleared when Run starts.
  for (double length : lengths(4, [](int) {})) EXPECT_GE(length, pause);
  // Two runs, each with its header: 1 + 10 and 1 + 4 make 16 entries.
  EXPECT_EQ(LoggedGenerations().size(), 1 + 10 + 1 + 4u);
}

TEST_F(CommandTest, RunPressedDuringARunStartsNoSecondRun) {
  // Starts as true so that the test fails if the action is never called.
  bool enabledDuringRun = true;
  AtGeneration(5, [&] {
    enabledDuringRun = Main().Button1.Enabled();
    Click(Main().Button1);
    // Qt ignores a mouse click on a disabled button, so the handler is also called directly to
    // show that it refuses a second run by itself.
    Main().Button1Click();
  });
  Run(20);
  EXPECT_FALSE(enabledDuringRun);
  EXPECT_EQ(LoggedGenerations(), RunLog(20));
  EXPECT_TRUE(Main().Button1.Enabled());
}

// Records the windows' close events, the first of each.
class CloseOrder : public QObject {
 public:
  // Returning false passes the event on, so the windows close as they would without the filter. A
  // name already recorded is skipped, which keeps the order right if a window is closed again.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const std::string name = watched->objectName().toStdString();
    if (event->type() == QEvent::Close && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
    return false;
  }
  std::vector<std::string> names;
};

TEST_F(CommandTest, ExitDuringARunStopsItAndClosesTheWindowsMainOneLast) {
  // Setup shows the plot windows first, so that the checks below see them go from visible to
  // hidden.
  Click(Main().Button2);
  CloseOrder closes;
  for (toolkit::Form* form : {&windows->Form1.Form, &windows->Form2.Form, &windows->Form3.Form, &windows->Form4.Form})
    form->Widget().installEventFilter(&closes);

  AtGeneration(5, [&] { Click(Main().Button6); });
  Run(50);

  EXPECT_EQ(closes.names, (std::vector<std::string>{"Form4", "Form3", "Form2", "Form1"}));
  EXPECT_EQ(LoggedGenerations(), RunLog(5));
  EXPECT_TRUE(Main().control.stopRequested);
  for (toolkit::Form* form : {&windows->Form1.Form, &windows->Form3.Form, &windows->Form4.Form})
    EXPECT_FALSE(form->Visible()) << form->Widget().objectName().toStdString();
}

// Closing the window through its widget, without the Exit button, must also end the run before
// generation 5 is logged and take the plot windows down.
TEST_F(CommandTest, ClosingTheMainWindowDuringARunStopsTheRun) {
  Click(Main().Button2);
  AtGeneration(5, [&] { Main().Form.Widget().close(); });
  Run(50);
  EXPECT_EQ(LoggedGenerations(), RunLog(5));
  EXPECT_FALSE(windows->Form3.Form.Visible());
  EXPECT_FALSE(windows->Form4.Form.Visible());
}

TEST_F(CommandTest, SetupBeforeAndAfterARunShowsThePlotWindowsAndClearsOnlyThePhaseDiagram) {
  Click(Main().Button2);
  EXPECT_TRUE(windows->Form3.Form.Visible());
  EXPECT_TRUE(windows->Form4.Form.Visible());
  EXPECT_TRUE(IsClearedPhaseDiagram(windows->Form4.Canvas.Image()));

  Run(30);
  // A deep copy, so that the strip is later compared with what the run left and not with the live
  // image.
  const QImage strip = windows->Form3.Canvas.Image().copy();
  // Without traces on the strip, the later check that Setup leaves it alone would prove nothing.
  ASSERT_GT(CountPixels(strip, ToRgb(Blue)), 0);
  ASSERT_GT(CountPixels(windows->Form4.Canvas.Image(), ToRgb(Black)), 4 * 211) << "frame and dots";

  // The second press finds the diagram already cleared and both windows already open, and must
  // give the same result.
  for (int press = 0; press < 2; ++press) {
    Click(Main().Button2);
    EXPECT_TRUE(windows->Form3.Form.Visible());
    EXPECT_TRUE(windows->Form4.Form.Visible());
    EXPECT_TRUE(IsClearedPhaseDiagram(windows->Form4.Canvas.Image()));
    EXPECT_EQ(windows->Form3.Canvas.Image(), strip);
  }
}

// Plots are drawn whether or not the windows are shown.
TEST_F(CommandTest, RunWithoutSetupDrawsOnTheHiddenPlotWindows) {
  Run(30);
  EXPECT_FALSE(windows->Form3.Form.Visible());
  EXPECT_GT(CountPixels(windows->Form3.Canvas.Image(), ToRgb(Blue)), 0);
  // The frame spans columns 14 to 225 and rows 19 to 217, which is 2 * 212 + 2 * 197 = 818 pixels.
  // More than 844 black ones cannot come from the frame alone.
  EXPECT_GT(CountPixels(windows->Form4.Canvas.Image(), ToRgb(Black)), 4 * 211);
}

TEST_F(CommandTest, SetupDuringARunClearsThePhaseDiagramAndThePlotsGoOn) {
  bool clearedAtOnce = false;
  int stripPixelsBefore = 0;
  AtGeneration(20, [&] {
    stripPixelsBefore = CountPixels(windows->Form3.Canvas.Image(), ToRgb(Red));
    Click(Main().Button2);
    // Checked inside the action, because the generations that follow draw the frame and dots
    // again.
    clearedAtOnce = IsClearedPhaseDiagram(windows->Form4.Canvas.Image());
  });
  Run(40);

  EXPECT_TRUE(clearedAtOnce);
  EXPECT_TRUE(windows->Form3.Form.Visible());
  const QImage& phase = windows->Form4.Canvas.Image();
  // The frame's top left corner, which the clearing had turned white.
  EXPECT_EQ(phase.pixel(14, 19), ToRgb(Black)) << "the frame is drawn again";
  EXPECT_GT(CountPixels(phase, ToRgb(Black)), 4 * 211) << "frame and dots";
  EXPECT_GT(CountPixels(windows->Form3.Canvas.Image(), ToRgb(Red)), stripPixelsBefore);
  EXPECT_EQ(LoggedGenerations(), RunLog(40));
}

TEST_F(CommandTest, StopAndExitWithoutARunChangeNothingButExitClosesTheWindows) {
  Click(Main().Button3);
  EXPECT_TRUE(Main().control.stopRequested);
  EXPECT_TRUE(LogLines().empty());
  // The stop request left over from the idle press must not cut this run short.
  Run(2);
  EXPECT_EQ(LoggedGenerations(), RunLog(2));

  Click(Main().Button6);
  EXPECT_FALSE(Main().Form.Visible());
}

TEST_F(CommandTest, LogThatCannotBeWrittenIsReportedOnceAndTheRunsGoOn) {
  if (!IsTheFullDevice()) GTEST_SKIP() << "/dev/full is not the full device here";
  // On Linux this device opens normally and fails each write with "no space left", so the error
  // appears during the run and not here.
  ASSERT_TRUE(log.Open("/dev/full"));
  Run(30);
  Run(5);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Cannot write the log /dev/full: No space left on device"});
  // The last generation of the second run, which shows that it completed although the log was
  // still failing.
  EXPECT_EQ(Main().Label1.Caption(), "4");
  EXPECT_GT(CountPixels(windows->Form3.Canvas.Image(), ToRgb(Blue)), 0);
}

TEST_F(CommandTest, LogThatCannotBeOpenedIsReportedOnceTheWindowIsUp) {
  // A folder cannot be opened as the log.
  EXPECT_FALSE(log.Open(FolderPath()));
  // SetUp has already started windows with a working log, so a new set is built to go through the
  // start with the failed one.
  windows = std::make_unique<ProgramWindows>(log);
  windows->Start();
  EXPECT_TRUE(messages.texts.empty()) << "not before the event loop runs";
  // The report waits for the event loop; this call delivers it, since no run has pumped events
  // yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Cannot write the log " + FolderPath() + ": Is a directory"});

  Run(5);
  // Still the one message from the start: the run does not report the same log again.
  EXPECT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(Main().Label1.Caption(), "4");
}

}  // namespace
