// The simulation page's engine, built natively: its runs against the
// golden logs, run in slices as the page's worker runs them; the window's
// refusals; Stop and Slow between slices; and the plots' pixels.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "page_session.h"

namespace {

std::string Golden(const std::string& name) { return ReadFile(std::string(PA_GOLDEN_DIR) + "/" + name); }

// Runs the run that Run started to its end in slices of `slice`
// generations, and returns the log written meanwhile.
std::string RunInSlices(PageSession& session, int slice) {
  std::string log;
  while (session.Advance(slice) != PageSession::Progress::Ended) log += session.TakeLog();
  return log + session.TakeLog();
}

struct SessionTest : testing::Test {
  ScratchFolder folder{"web-engine"};
  PageSession session{folder / "logout.txt"};

  void Set(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, text] : fields) ASSERT_TRUE(session.SetField(name, text)) << name;
  }
};

// The first run after the page loads is the desktop program's first run,
// and the next one goes on with the stream, whatever the slices.
TEST_F(SessionTest, RunsAreTheGoldenLogs) {
  Set({{"generations", "300"}});
  ASSERT_FALSE(session.Run());
  EXPECT_EQ(session.runStartState(), 1);
  EXPECT_EQ(RunInSlices(session, 7), Golden("defaults.txt"));
  EXPECT_EQ(session.generation(), 299);
  EXPECT_EQ(session.error(), "");

  ScratchFolder other("web-engine");
  PageSession twice(other / "logout.txt");
  for (const auto& [name, text] : std::map<std::string, std::string>{
           {"generations", "150"}, {"mutation", "0.02"}, {"delta-c", "0.3"}, {"exchange-benefit", "0.05"}})
    twice.SetField(name, text);
  std::string log;
  std::int32_t secondStart = 0;
  for (int run = 0; run < 2; ++run) {
    ASSERT_FALSE(twice.Run());
    if (run == 1) secondStart = twice.runStartState();
    log += RunInSlices(twice, run == 0 ? 1 : 1000);
  }
  EXPECT_EQ(log, Golden("two-runs.txt"));
  EXPECT_EQ(ReadFile(other / "logout.txt"), log);

  // A session set to the second run's start state makes the second run alone.
  ScratchFolder third("web-engine");
  PageSession again(third / "logout.txt");
  for (const auto& [name, text] : std::map<std::string, std::string>{
           {"generations", "150"}, {"mutation", "0.02"}, {"delta-c", "0.3"}, {"exchange-benefit", "0.05"}})
    again.SetField(name, text);
  ASSERT_FALSE(again.SetState(std::to_string(secondStart)));
  ASSERT_FALSE(again.Run());
  const std::string golden = Golden("two-runs.txt");
  EXPECT_EQ(RunInSlices(again, 50), golden.substr(golden.find("generation", 1)));
}

// A value out of its bounds is refused with the window's message and the
// field to focus, a text that is no number with the conversion's message;
// neither starts a run or takes a draw.
TEST_F(SessionTest, RefusedFields) {
  struct Case {
    const char* field;
    const char* text;
    const char* message;
    const char* focus;
  };
  const Case cases[] = {
      {"group-size", "51", "Group size cannot be greater than 50!", "group-size"},
      {"group-size", "0", "Group size must be at least 1!", "group-size"},
      {"migration", "abc", "'abc' is not a valid floating point value", ""},
      {"generations", "1e3", "'1e3' is not a valid integer value", ""},
      {"initial-seed-a", "x", "'x' is not a valid floating point value", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchFolder scratch("web-engine");
    PageSession page(scratch / "logout.txt");
    ASSERT_TRUE(page.SetField(c.field, c.text));
    const auto refusal = page.Run();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message, c.message);
    EXPECT_EQ(refusal->field, c.focus);
    EXPECT_FALSE(page.running());
    EXPECT_EQ(page.State(), 1);
    EXPECT_EQ(page.TakeLog(), "");
  }
  EXPECT_FALSE(session.SetField("no-such-field", "1"));

  // The address's start state is read as the batch command reads --seed.
  EXPECT_EQ(session.SetState("0"), "seed: Seed must be a state of the generator, from 1 to 2147483646!");
  EXPECT_EQ(session.SetState("2147483647"), "seed: Seed must be a state of the generator, from 1 to 2147483646!");
  EXPECT_EQ(session.SetState("12x"), "seed: '12x' is not a valid integer value");
  EXPECT_EQ(session.State(), 1);
  EXPECT_FALSE(session.SetState(" 2147483646"));
  EXPECT_EQ(session.State(), 2147483646);
}

// Stop between two slices ends the run at the start of the next
// generation: the log holds the generations done, and the next run goes on
// with the stream from there.
TEST_F(SessionTest, StopBetweenSlices) {
  Set({{"generations", "300"}});
  ASSERT_FALSE(session.Run());
  ASSERT_EQ(session.Advance(40), PageSession::Progress::Running);
  session.Stop();
  EXPECT_EQ(session.Advance(40), PageSession::Progress::Ended);
  EXPECT_EQ(session.generation(), 40);
  const std::string golden = Golden("defaults.txt");
  std::size_t end = 0;
  for (int line = 0; line < 41; ++line) end = golden.find('\n', end) + 1;
  EXPECT_EQ(session.TakeLog(), golden.substr(0, end));

  ASSERT_FALSE(session.Run());
  EXPECT_NE(session.runStartState(), 1);
  EXPECT_EQ(RunInSlices(session, 100).substr(0, 10), "generation");
}

// Slow mode pauses after every generation until Regular.
TEST_F(SessionTest, SlowPausesEveryGeneration) {
  Set({{"generations", "5"}});
  session.SetSlow(true);
  ASSERT_FALSE(session.Run());
  EXPECT_EQ(session.Advance(100), PageSession::Progress::Paused);
  EXPECT_EQ(session.Advance(100), PageSession::Progress::Paused);
  session.SetSlow(false);
  EXPECT_EQ(session.Advance(100), PageSession::Progress::Ended);
  EXPECT_EQ(session.generation(), 4);
}

// An arithmetic error ends the run with its message, and the log keeps the
// generations before it.
TEST_F(SessionTest, ArithmeticErrorEndsTheRun) {
  Set({{"exchange-benefit", "1e308"}, {"generations", "50"}});
  ASSERT_FALSE(session.Run());
  EXPECT_EQ(RunInSlices(session, 10).substr(0, 10), "generation");
  EXPECT_EQ(session.error(), "Floating point overflow");
  EXPECT_FALSE(session.running());
  ASSERT_FALSE(session.Run());
  EXPECT_EQ(session.error(), "");
}

// The surface's shapes: lines one pixel over split as the desktop's canvas
// splits them, rectangles without their right and bottom edges, and the
// phase diagram's small dots as Qt draws them.
TEST(RasterSurfaceTest, Shapes) {
  struct Case {
    const char* name;
    void (*draw)(RasterSurface&);
    std::vector<std::string> rows;  // '#' black, '.' white, from (0, 0)
  };
  const Case cases[] = {
      {"a line one column over, downward", [](RasterSurface& s) { s.MoveTo(0, 0); s.LineTo(1, 3); },
       {"#...", "#...", "#...", ".#.."}},
      {"a line one column over, upward", [](RasterSurface& s) { s.MoveTo(0, 3); s.LineTo(1, 0); },
       {".#..", "#...", "#...", "#..."}},
      {"a line one row over", [](RasterSurface& s) { s.MoveTo(0, 0); s.LineTo(3, 1); },
       {"###.", "...#", "....", "...."}},
      {"a rectangle", [](RasterSurface& s) { s.SetBrushColor(Black); s.Rectangle(1, 1, 4, 3); },
       {"....", ".###", ".###", "...."}},
      {"a dot 3 by 1", [](RasterSurface& s) { s.Ellipse(0, 0, 3, 1); }, {"##..", "....", "....", "...."}},
      {"a dot 3 by 2", [](RasterSurface& s) { s.Ellipse(0, 0, 3, 2); }, {".#..", "###.", "....", "...."}},
      {"a dot 2 by 2", [](RasterSurface& s) { s.Ellipse(1, 1, 3, 3); }, {"....", ".##.", ".##.", "...."}},
      {"a dot of one pixel", [](RasterSurface& s) { s.Ellipse(1, 1, 2, 2); }, {"....", "....", "....", "...."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterSurface surface(4 + RasterSurface::FrameWidth, 4 + RasterSurface::FrameHeight, White);
    surface.SetPenColor(Black);
    c.draw(surface);
    std::vector<std::string> rows;
    for (int y = 0; y < 4; ++y) {
      std::string row;
      for (int x = 0; x < 4; ++x) row += surface.PixelAt(x, y) == Black ? '#' : '.';
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// A run draws on both plots, and Setup clears the phase diagram to white
// inside the pen's outline, whose right and bottom edges lie beyond the
// client area, as on the desktop.
TEST_F(SessionTest, PlotsAndSetup) {
  RasterSurface& phase = session.phasePlot();
  EXPECT_EQ(phase.width(), 245);
  EXPECT_EQ(phase.height(), 250);
  EXPECT_EQ(session.seriesPlot().width(), 695);
  session.Setup();
  EXPECT_EQ(phase.PixelAt(0, 0), Black);
  EXPECT_EQ(phase.PixelAt(1, 1), White);
  EXPECT_EQ(phase.PixelAt(244, 249), White);
  phase.TakeChanged();
  Set({{"generations", "50"}});
  ASSERT_FALSE(session.Run());
  RunInSlices(session, 50);
  int black = 0, blue = 0;
  for (int y = 0; y < phase.height(); ++y)
    for (int x = 0; x < phase.width(); ++x) black += phase.PixelAt(x, y) == Black;
  for (int y = 0; y < session.seriesPlot().height(); ++y)
    for (int x = 0; x < session.seriesPlot().width(); ++x) blue += session.seriesPlot().PixelAt(x, y) == Blue;
  EXPECT_GT(black, 400);  // the frame, and the dots
  EXPECT_GT(blue, 30);    // fifty generations of A
  EXPECT_GT(phase.TakeChanged().width, 0);
  EXPECT_EQ(phase.TakeChanged().width, 0);
}

}  // namespace
