// The plots as drawn into the plot windows' images at the windows' designed
// sizes: Form3 703 x 175 (sx3 = 0.703, sy3 = 175 / 130), Form4 253 x 277
// (sx4 = 253 / 120, sy4 = 277 / 140).
#include <QImage>
#include <QPixmap>
#include <ostream>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace {

constexpr QRgb White_ = qRgb(255, 255, 255);

class PlotTest : public DesktopTest {
 protected:
  void Draw(int generation, double fA, double fP, double fPA) { Main().PlotGeneration(generation, {fA, fP, fPA}); }
  void DrawGenerations(int first, int last, double fA, double fP, double fPA) {
    for (int g = first; g <= last; ++g) Draw(g, fA, fP, fPA);
  }
  const QImage& Strip() { return windows->Form3.Canvas.Image(); }
  const QImage& Phase() { return windows->Form4.Canvas.Image(); }
};

// Frequency 1 lies 5 units of sy3 below the top of the strip, 0 at 105.
TEST_F(PlotTest, FrequenciesOneHalfAndZeroAreDrawnOnRows6_74And141) {
  DrawGenerations(0, 99, 1.0, 0.5, 0.0);
  struct Trace {
    const char* name;
    Rgb color;
    int row;
  };
  for (const Trace& trace : {Trace{"A at 1", Blue, 6}, Trace{"P at 0.5", Red, 74}, Trace{"PA at 0", Grey, 141}}) {
    SCOPED_TRACE(trace.name);
    for (int x = 0; x <= 60; ++x) {
      EXPECT_EQ(Strip().pixel(x, trace.row), ToRgb(trace.color)) << "column " << x;
      EXPECT_EQ(Strip().pixel(x, trace.row - 1), White_) << "column " << x;
      EXPECT_EQ(Strip().pixel(x, trace.row + 1), White_) << "column " << x;
    }
  }
}

// A second sweep over a first one: the first sweep holds A at 1 (blue, row
// 6), P at 0.5 (red, row 74) and PA at 0 (grey, row 141) for generations 0
// to 999; the second has A at 0, P at 1 and PA at 0.5, so that its colours
// on rows 6, 74 and 141 are red, grey and blue.
struct SecondSweep {
  const char* name;
  int first, last;          // generations of the second sweep
  int bandFirst, bandLast;  // columns of the last eraser band
  int newUpTo;              // last column of the second sweep's traces
};
void PrintTo(const SecondSweep& value, std::ostream* out) { *out << value.name; }

class SweepTest : public PlotTest, public ::testing::WithParamInterface<SecondSweep> {};

TEST_P(SweepTest, EraserBandAndTheReturnToColumnZero) {
  const SecondSweep& sweep = GetParam();
  DrawGenerations(0, 999, 1.0, 0.5, 0.0);
  DrawGenerations(sweep.first, sweep.last, 0.0, 1.0, 0.5);
  const QImage& strip = Strip();
  const int right = strip.width() - 1;  // 694, the client area's last column

  for (int x = sweep.bandFirst; x <= sweep.bandLast; ++x)
    for (int y = 0; y < strip.height(); ++y) ASSERT_EQ(strip.pixel(x, y), White_) << x << ", " << y;
  EXPECT_NE(strip.pixel(sweep.bandLast + 1, 6), White_) << "the band is 12 columns wide";

  for (int x = 1; x <= sweep.newUpTo; ++x) {
    EXPECT_EQ(strip.pixel(x, 6), ToRgb(Red)) << x;
    EXPECT_EQ(strip.pixel(x, 74), ToRgb(Grey)) << x;
    EXPECT_EQ(strip.pixel(x, 141), ToRgb(Blue)) << x;
  }
  for (int x = sweep.bandLast + 1; x <= right; ++x) {
    EXPECT_EQ(strip.pixel(x, 6), ToRgb(Blue)) << x;
    EXPECT_EQ(strip.pixel(x, 74), ToRgb(Red)) << x;
    EXPECT_EQ(strip.pixel(x, 141), ToRgb(Grey)) << x;
  }
  // Column 0 holds the second sweep's first point.
  EXPECT_EQ(strip.pixel(0, 6), ToRgb(Red));
  EXPECT_EQ(strip.pixel(0, 74), ToRgb(Grey));
  EXPECT_EQ(strip.pixel(0, 141), ToRgb(Blue));

  // No stroke joins the end of the first sweep to the start of the second:
  // right of column 0 every trace runs along one of the three rows.
  for (int x = 1; x <= right; ++x) {
    for (int y = 0; y < strip.height(); ++y) {
      if (y != 6 && y != 74 && y != 141) {
        ASSERT_EQ(strip.pixel(x, y), White_) << x << ", " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepTest,
    ::testing::Values(
        // A new run starts at generation 0 with the band at columns 2 to 13.
        SecondSweep{"NewRun", 0, 0, 2, 13, 0},
        // Generation 1100 is at x = 70.3: the band runs from 72.3 to 84.3.
        SecondSweep{"Wrap", 1000, 1100, 72, 83, 68}),
    [](const auto& info) { return std::string(info.param.name); });

// At the wrap the three segments of generation 1000 run down column 0 from
// the heights of generation 999 to the new ones.
TEST_F(PlotTest, WrapAt1000DrawsVerticalStrokesAtColumnZero) {
  DrawGenerations(0, 999, 1.0, 0.5, 0.0);
  Draw(1000, 0.0, 1.0, 0.5);
  const QImage& strip = Strip();
  for (int y = 6; y <= 141; ++y) EXPECT_NE(strip.pixel(0, y), White_) << "row " << y;
  EXPECT_EQ(strip.pixel(0, 100), ToRgb(Grey)) << "PA from 0 up to 0.5";
  EXPECT_EQ(strip.pixel(0, 40), ToRgb(Red)) << "P from 0.5 up to 1";
  EXPECT_EQ(strip.pixel(0, 5), White_);
  EXPECT_EQ(strip.pixel(0, 142), White_);
}

struct Dot {
  const char* name;
  double fA, fP;
  int x1, y1, x2, y2;  // corners of the dot's box
};
void PrintTo(const Dot& value, std::ostream* out) { *out << value.name; }

class DotTest : public PlotTest, public ::testing::WithParamInterface<Dot> {};

TEST_P(DotTest, FillsTheTwoByTwoBoxAtItsCorners) {
  const Dot& dot = GetParam();
  Click(Main().Button2);  // white phase diagram
  Draw(0, dot.fA, dot.fP, 0);
  const QImage& phase = Phase();
  for (int x = dot.x1; x < dot.x2; ++x)
    for (int y = dot.y1; y < dot.y2; ++y) EXPECT_EQ(phase.pixel(x, y), ToRgb(Black)) << x << ", " << y;
  EXPECT_EQ(phase.pixel(dot.x2, dot.y2), White_);
  EXPECT_EQ(phase.pixel(dot.x1 - 1, dot.y1 - 1), White_);
}

INSTANTIATE_TEST_SUITE_P(Corners, DotTest,
                         ::testing::Values(Dot{"NoneNone", 0, 0, 14, 217, 16, 219}, Dot{"AllAll", 1, 1, 225, 19, 227, 21},
                                           Dot{"HalfHalf", 0.5, 0.5, 120, 118, 122, 120},
                                           Dot{"AllNone", 1, 0, 225, 217, 227, 219}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlotTest, FrameIsTheSquareFromPixel14_19To225_217) {
  Click(Main().Button2);
  Draw(0, 0.5, 0.5, 0);
  const QImage& phase = Phase();
  for (int i = 14; i <= 225; ++i) {
    EXPECT_EQ(phase.pixel(i, 19), ToRgb(Black)) << "top, column " << i;
    EXPECT_EQ(phase.pixel(i, 217), ToRgb(Black)) << "bottom, column " << i;
  }
  for (int i = 19; i <= 217; ++i) {
    EXPECT_EQ(phase.pixel(14, i), ToRgb(Black)) << "left, row " << i;
    EXPECT_EQ(phase.pixel(225, i), ToRgb(Black)) << "right, row " << i;
  }
  for (QPoint outside : {QPoint(13, 19), QPoint(14, 18), QPoint(226, 217), QPoint(225, 218), QPoint(15, 20),
                         QPoint(224, 216)})
    EXPECT_EQ(phase.pixel(outside), White_) << outside.x() << ", " << outside.y();
}

TEST_F(PlotTest, DotsAccumulateUntilSetupClearsThem) {
  Click(Main().Button2);
  Draw(0, 0.5, 0.5, 0);
  Draw(1, 1, 1, 0);
  EXPECT_EQ(Phase().pixel(120, 118), ToRgb(Black));
  EXPECT_EQ(Phase().pixel(226, 20), ToRgb(Black));

  Click(Main().Button2);
  for (QPoint p : {QPoint(120, 118), QPoint(226, 20), QPoint(14, 19)}) EXPECT_EQ(Phase().pixel(p), White_);

  Draw(2, 0, 0, 0);
  EXPECT_EQ(Phase().pixel(15, 218), ToRgb(Black));
  EXPECT_EQ(Phase().pixel(14, 19), ToRgb(Black));
  EXPECT_EQ(Phase().pixel(120, 118), White_);
}

// The windows' paint handlers show the images: a window that was covered
// or minimised shows its plot again when it is repainted.
TEST_F(PlotTest, RepaintedWindowsShowTheirPlots) {
  Click(Main().Button2);
  DrawGenerations(0, 99, 1.0, 0.5, 0.0);

  const QImage strip = windows->Form3.Form.Widget().grab().toImage();
  EXPECT_EQ(strip.pixel(30, 6), ToRgb(Blue));
  EXPECT_EQ(strip.pixel(30, 74), ToRgb(Red));

  const QImage phase = windows->Form4.Form.Widget().grab().toImage();
  EXPECT_EQ(phase.pixel(225, 118), ToRgb(Black));
  EXPECT_EQ(phase.pixel(226, 118), ToRgb(Black)) << "the dot at fA = 1, fP = 0.5";
  // The axis letter "a" is drawn over the plot, below the frame.
  bool letter = false;
  for (int x = 96; x < 106; ++x)
    for (int y = 219; y < 240; ++y) letter = letter || (phase.pixel(x, y) != White_ && Phase().pixel(x, y) == White_);
  EXPECT_TRUE(letter);
}

}  // namespace
