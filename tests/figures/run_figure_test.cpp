// The run figure drawn in memory: its layout, axes and ticks, the series at
// the places their values give, peaks kept when a long run is reduced to
// the panel's columns, the phase histogram's shades, and runs at the
// extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "figures/run_figure.h"
#include "support.h"

namespace {

using figures::Color;
using figures::ColorA;
using figures::ColorP;
using figures::ColorPA;
using figures::Ink;
using figures::RunFigureLayout;
using figures::RunRecorder;
using figtest::Image;
using figtest::Shows;

// A run's layout with the picture drawn from that run, so that a test can turn a value into
// coordinates with the layout and look at the pixel there in the image.
struct Drawn {
  RunFigureLayout layout;
  Image image;
};

// Layout and picture come from two separate calls, so the tests hold only while LayOutRunFigure
// gives the places at which RenderRunFigure draws the same run.
Drawn Draw(const RunRecorder& run) { return {figures::LayOutRunFigure(run), Image(figures::RenderRunFigure(run, "test run"))}; }

// Where generation g is drawn across: a run no longer than the panel has
// columns is drawn point to point, each generation at the middle of its
// share of the axis; a longer one at the middle of the column that holds g.
double GenerationX(const Drawn& d, const RunRecorder& run, int g) {
  const figures::Panel& p = d.layout.series;
  // With 200 generations on 1000 columns each has 5 units, and generation 10 lands at X(10.5),
  // 52.5 units from the frame's left edge.
  if (run.TotalGenerations() <= run.Columns()) return p.X(g + 0.5);
  // The frame is one unit wide per column. Generation 12345 of 50000 on 1000 columns gives 246.9,
  // so column 246, whose middle is 246.5 units in. Multiplying as double also keeps a large g from
  // overflowing an int.
  return p.frame.x + std::floor(static_cast<double>(g) * run.Columns() / run.TotalGenerations()) + 0.5;
}

// Adds the generations first to last, both included, asking the callback for each one's values
// through its reference parameters. Nothing is added when last is below first.
void Record(RunRecorder& run, int first, int last,
            const std::function<void(int g, double& fA, double& fP, double& fPA, int& wars)>& values) {
  for (int g = first; g <= last; ++g) {
    double fA = 0, fP = 0, fPA = 0;
    int wars = 0;
    values(g, fA, fP, fPA, wars);
    run.Add(g, fA, fP, fPA, wars);
  }
}

void RecordConstant(RunRecorder& run, double fA, double fP, double fPA, int wars) {
  Record(run, 0, run.TotalGenerations() - 1, [&](int, double& a, double& p, double& pa, int& w) {
    a = fA, p = fP, pa = fPA, w = wars;
  });
}

bool Inside(const figures::Rect& inner, const figures::Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.Right() <= outer.Right() && inner.Bottom() <= outer.Bottom();
}

TEST(RunFigureTest, LayoutKeepsThePanelsApartInsideTheFigure) {
  struct Case {
    int total, columns;
  };
  for (const Case& c : {Case{1, 1000}, Case{200, 1000}, Case{50000, 1000}, Case{50000, 100}, Case{3000, 2500}}) {
    SCOPED_TRACE(::testing::Message() << c.total << " generations, " << c.columns << " columns");
    const RunRecorder run(c.total, c.columns);
    const RunFigureLayout l = figures::LayOutRunFigure(run);
    const figures::Rect figure{0, 0, l.width, l.height};
    for (const figures::Rect& r : {l.series.frame, l.wars.frame, l.phase.frame, l.phaseScale}) {
      EXPECT_TRUE(Inside(r, figure));
    }
    EXPECT_EQ(l.series.frame.width, c.columns);
    EXPECT_EQ(l.wars.frame.x, l.series.frame.x);
    EXPECT_EQ(l.wars.frame.width, l.series.frame.width);
    EXPECT_GT(l.wars.frame.y, l.series.frame.Bottom());
    EXPECT_LT(l.wars.frame.height, l.series.frame.height);
    EXPECT_GT(l.phase.frame.x, l.series.frame.Right());
    EXPECT_GT(l.phaseScale.x, l.phase.frame.Right());
    EXPECT_EQ(l.phase.frame.width, l.phase.frame.height);
    // The generation axis spans the run; frequencies 0 and 1 stay inside the frame.
    EXPECT_DOUBLE_EQ(l.series.X(0), l.series.frame.x);
    EXPECT_DOUBLE_EQ(l.series.X(c.total), l.series.frame.Right());
    // The margin of 2 units keeps a line at frequency 0 or 1 from merging with the frame's own
    // line, where the two could not be told apart.
    EXPECT_LT(l.series.Y(0), l.series.frame.Bottom() - 2);
    EXPECT_GT(l.series.Y(1), l.series.frame.y + 2);
    EXPECT_GT(l.series.Y(0), l.series.Y(1));
  }
}

TEST(RunFigureTest, FramesTicksAndTickLabels) {
  RunRecorder run(50000);
  RecordConstant(run, 0.25, 0.75, 0.1, 6);
  const Drawn d = Draw(run);
  const figures::Panel& series = d.layout.series;
  const figures::Panel& wars = d.layout.wars;
  const figures::Panel& phase = d.layout.phase;

  // Each frame's line lies on the pixels just outside it.
  for (const figures::Rect& f : {series.frame, wars.frame, phase.frame}) {
    for (double t : {0.1, 0.5, 0.9}) {
      // Right() and Bottom() are the first positions past the frame, so the line there is sampled
      // at them directly, while on the left and top it is one unit before x and y.
      EXPECT_TRUE(figtest::IsDark(d.image.At(f.x - 1, f.y + t * f.height)));
      EXPECT_TRUE(figtest::IsDark(d.image.At(f.Right(), f.y + t * f.height)));
      EXPECT_TRUE(figtest::IsDark(d.image.At(f.x + t * f.width, f.y - 1)));
      EXPECT_TRUE(figtest::IsDark(d.image.At(f.x + t * f.width, f.Bottom())));
    }
  }

  struct TickMark {
    const char* name;
    double x, y;          // on the tick mark
    double clearX, clearY;  // beside it, where nothing is drawn
  };
  // The places beside the marks for 0.4, 10, 0.2 and 0.6 are taken at 0.5, 15, 0.3 and 0.7 on the
  // same axes, so a finer tick spacing that put marks there would fail this test.
  const TickMark ticks[] = {
      {"generation 10000 under the wars", wars.X(10000), wars.frame.Bottom() + 3, wars.X(10000) + 4,
       wars.frame.Bottom() + 3},
      {"generation 10000 under the series", series.X(10000), series.frame.Bottom() + 3, series.X(10000) + 4,
       series.frame.Bottom() + 3},
      {"frequency 0.4", series.frame.x - 4, series.Y(0.4), series.frame.x - 4, series.Y(0.5)},
      {"10 groups at war", wars.frame.x - 4, wars.Y(10), wars.frame.x - 4, wars.Y(15)},
      {"fA 0.2", phase.X(0.2), phase.frame.Bottom() + 3, phase.X(0.3), phase.frame.Bottom() + 3},
      {"fP 0.6", phase.frame.x - 4, phase.Y(0.6), phase.frame.x - 4, phase.Y(0.7)},
  };
  for (const TickMark& t : ticks) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(figtest::IsDark(d.image.At(t.x, t.y)));
    EXPECT_TRUE(figtest::IsPaper(d.image.At(t.clearX, t.clearY)));
  }

  // Labels under the generation ticks and left of the frequency ticks.
  int labelled = 0;
  // The box begins 9 units below the frame, past the tick mark sampled at 3, so that the count is
  // of the label's ink. Each sample that is not paper adds 1, among 13 rows of 40.
  for (double y = wars.frame.Bottom() + 9; y < wars.frame.Bottom() + 22; ++y) {
    for (double x = wars.X(10000) - 20; x < wars.X(10000) + 20; ++x) labelled += !figtest::IsPaper(d.image.At(x, y));
  }
  EXPECT_GT(labelled, 10);
  labelled = 0;
  for (double y = series.Y(0.4) - 6; y < series.Y(0.4) + 6; ++y) {
    for (double x = series.frame.x - 40; x < series.frame.x - 8; ++x) labelled += !figtest::IsPaper(d.image.At(x, y));
  }
  EXPECT_GT(labelled, 10);
}

TEST(RunFigureTest, ConstantSeriesAreLinesAtTheirValues) {
  RunRecorder run(50000);
  RecordConstant(run, 0.25, 0.75, 0.1, 6);
  const Drawn d = Draw(run);
  struct Line {
    const char* name;
    const figures::Panel& panel;
    double value;
    Color color;
  };
  const Line lines[] = {{"A", d.layout.series, 0.25, ColorA},
                        {"P", d.layout.series, 0.75, ColorP},
                        {"PA", d.layout.series, 0.1, ColorPA},
                        {"groups at war", d.layout.wars, 6, Ink}};
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    // The outer two fall in column 0 and column 998, so the lines are followed almost from edge to
    // edge.
    for (int g : {40, 12500, 25000, 37500, 49900}) {
      SCOPED_TRACE(::testing::Message() << "generation " << g);
      const double x = GenerationX(d, run, g), y = line.panel.Y(line.value);
      EXPECT_TRUE(Shows(d.image, x, y, line.color));
      EXPECT_TRUE(figtest::IsPaper(d.image.At(x, y - 5)));
      EXPECT_TRUE(figtest::IsPaper(d.image.At(x, y + 5)));
    }
  }
}

TEST(RunFigureTest, ASingleGenerationsPeakIsKeptInItsColumn) {
  struct Peak {
    const char* name;
    int generation;
    double fA, fP, fPA;
    int wars;
    // A member pointer, because each row's layout exists only after its run has been drawn; it is
    // applied to d.layout below.
    const figures::Panel RunFigureLayout::*panel;
    double value;
    Color color;
  };
  // Around each peak: A at 0.2, P at 0.5, PA at 0.05, no war.
  const Peak peaks[] = {
      {"A up to 0.95", 12345, 0.95, 0.5, 0.05, 0, &RunFigureLayout::series, 0.95, ColorA},
      {"P up to 0.85 in the first column", 31, 0.2, 0.85, 0.05, 0, &RunFigureLayout::series, 0.85, ColorP},
      {"PA up to 0.35 in the last generation", 49999, 0.2, 0.5, 0.35, 0, &RunFigureLayout::series, 0.35, ColorPA},
      {"P down to 0.01", 30000, 0.2, 0.01, 0.05, 0, &RunFigureLayout::series, 0.01, ColorP},
      {"16 groups at war", 777, 0.2, 0.5, 0.05, 16, &RunFigureLayout::wars, 16, Ink},
  };
  // At 50 generations to a column, a mean would hide these peaks: 49 values of 0.2 and one of 0.95
  // average 0.215. The picture has to show the column's own extremes, downwards as well as
  // upwards.
  for (const Peak& peak : peaks) {
    SCOPED_TRACE(peak.name);
    RunRecorder run(50000);
    Record(run, 0, 49999, [&](int g, double& fA, double& fP, double& fPA, int& wars) {
      if (g == peak.generation) {
        fA = peak.fA, fP = peak.fP, fPA = peak.fPA, wars = peak.wars;
      } else {
        fA = 0.2, fP = 0.5, fPA = 0.05, wars = 0;
      }
    });
    const Drawn d = Draw(run);
    const figures::Panel& panel = d.layout.*peak.panel;
    const double x = GenerationX(d, run, peak.generation), y = panel.Y(peak.value);
    EXPECT_TRUE(Shows(d.image, x, y, peak.color, 0));
    // Six columns to either side the series is back at its usual value, so its colour at the
    // peak's height there would mean a peak smeared over its neighbours.
    for (double away : {-6.0, 6.0}) {
      // Peaks in the first and last columns have one of these places outside the frame: column 0
      // is drawn at 0.5, and 0.5 - 6 is left of it.
      if (x + away < panel.frame.x || x + away >= panel.frame.Right()) continue;
      EXPECT_FALSE(Shows(d.image, x + away, y, peak.color)) << away << " units away";
    }
  }
}

TEST(RunFigureTest, AShortRunIsDrawnPointToPoint) {
  // 200 generations on 1000 columns: A rises steadily from 0 to 1 and P
  // zigzags between 0.4 and 0.6 from one generation to the next.
  RunRecorder run(200, 1000);
  Record(run, 0, 199, [](int g, double& fA, double& fP, double& fPA, int& wars) {
    // Dividing by 199, the last generation, brings A to exactly 1 there. PA stays at 0.9, away
    // from the points sampled on A and P.
    fA = g / 199.0, fP = g % 2 == 0 ? 0.4 : 0.6, fPA = 0.9, wars = 0;
  });
  const Drawn d = Draw(run);
  const figures::Panel& p = d.layout.series;
  for (int g : {0, 10, 35, 150, 198}) {  // away from where A crosses P
    SCOPED_TRACE(::testing::Message() << "generation " << g);
    // On each generation's point and halfway to the next.
    EXPECT_TRUE(Shows(d.image, p.X(g + 0.5), p.Y(g / 199.0), ColorA));
    // The points of g and g + 1 are at g + 0.5 and g + 1.5, so halfway is g + 1.0, where A has (g
    // + 0.5) / 199. This needs a next point, so 198 is the largest g that can be used.
    EXPECT_TRUE(Shows(d.image, p.X(g + 1.0), p.Y((g + 0.5) / 199.0), ColorA));
    // P passes 0.5 between two points, and only there.
    EXPECT_TRUE(Shows(d.image, p.X(g + 1.0), p.Y(0.5), ColorP));
    // At its own points P is at 0.4 or 0.6; ink at 0.5 there would mean the column was filled from
    // minimum to maximum instead of joined by a line.
    EXPECT_FALSE(Shows(d.image, p.X(g + 0.5), p.Y(0.5), ColorP));
    EXPECT_TRUE(Shows(d.image, p.X(g + 0.5), p.Y(g % 2 == 0 ? 0.4 : 0.6), ColorP));
  }
}

TEST(RunFigureTest, TheWarsAxisReachesTwentyOrTheMostSeen) {
  struct Case {
    int most, axisTop;
  };
  for (const Case& c : {Case{12, 20}, Case{20, 20}, Case{30, 30}}) {
    SCOPED_TRACE(::testing::Message() << "at most " << c.most << " groups at war");
    RunRecorder run(5000);
    Record(run, 0, 4999, [&](int g, double& fA, double& fP, double& fPA, int& wars) {
      // One generation holds the maximum and the rest hold 2, so the axis top has to come from the
      // extremes and not from typical values.
      fA = 0.3, fP = 0.6, fPA = 0.2, wars = g == 2500 ? c.most : 2;
    });
    const Drawn d = Draw(run);
    EXPECT_EQ(d.layout.wars.yMax, c.axisTop);
    EXPECT_TRUE(Shows(d.image, GenerationX(d, run, 2500), d.layout.wars.Y(c.most), Ink, 0));
    // Even a value equal to the axis top is drawn below the frame's upper edge, which leaves its
    // line visible.
    EXPECT_GT(d.layout.wars.Y(c.most), d.layout.wars.frame.y);
  }
}

TEST(RunFigureTest, PhaseCellsAreShadedByHowOftenTheRunVisitedThem) {
  struct Visit {
    const char* name;
    double fA, fP;
    int generations;
  };
  const Visit often{"visited 5000 times", 0.305, 0.705, 5000};
  const Visit sometimes{"visited 50 times", 0.805, 0.205, 50};
  const Visit once{"visited once", 0.505, 0.505, 1};
  RunRecorder run(often.generations + sometimes.generations + once.generations);
  int g = 0;
  for (const Visit& v : {often, sometimes, once}) {
    for (int i = 0; i < v.generations; ++i) run.Add(g++, v.fA, v.fP, 0.1, 0);
  }
  const Drawn d = Draw(run);
  const figures::Panel& phase = d.layout.phase;
  // Looks at the middle of a cell: the bin plus a half, divided by the number of bins, is the axis
  // value there. Sampling the exact fA and fP could hit an edge shared with the next cell.
  auto cellCentre = [&](double fA, double fP) {
    constexpr double n = RunRecorder::PhaseBins;
    return d.image.At(phase.X((RunRecorder::PhaseBin(fA) + 0.5) / n), phase.Y((RunRecorder::PhaseBin(fP) + 0.5) / n));
  };
  const double darkest = figtest::Luma(cellCentre(often.fA, often.fP));
  const double middle = figtest::Luma(cellCentre(sometimes.fA, sometimes.fP));
  const double lightest = figtest::Luma(cellCentre(once.fA, once.fP));
  EXPECT_TRUE(figtest::IsDark(cellCentre(often.fA, often.fP)));
  EXPECT_LT(darkest, middle);
  EXPECT_LT(middle, lightest);
  // A shade in proportion to the count would give this cell 1/5000 of the darkest one's ink, too
  // faint to see.
  EXPECT_LT(lightest, 240) << "a cell visited once among 5051 generations must still show";
  // The shading stays in its cell.
  for (double dA : {-0.01, 0.0, 0.01}) {
    // Steps of 0.01 have to reach other cells, which holds while a cell is no wider than that.
    for (double dP : {-0.01, 0.0, 0.01}) {
      if (dA == 0 && dP == 0) continue;
      EXPECT_TRUE(figtest::IsPaper(cellCentre(often.fA + dA, often.fP + dP))) << dA << ", " << dP;
    }
  }
  EXPECT_TRUE(figtest::IsPaper(cellCentre(0.1, 0.1)));
}

// A run at an extreme: what it records, and marks that must show. Where
// the three series coincide their antialiased edges blend, so such a mark
// asks only for ink at the value and none a few units above and below.
struct Mark {
  int generation;
  // On the frequency axis: marks are looked for in the series panel only.
  double value;
  std::optional<Color> color;
};
struct ExtremeRun {
  const char* name;
  int total;
  int lastRecorded;  // -1: nothing recorded
  double fA, fP, fPA;
  int wars;
  std::vector<Mark> marks;
};

TEST(RunFigureTest, ExtremeRunsLeaveNoPanelBlank) {
  const ExtremeRun runs[] = {
      {"every value 0", 50000, 49999, 0, 0, 0, 0, {{0, 0, {}}, {25000, 0, {}}, {49999, 0, {}}}},
      {"every value 1", 50000, 49999, 1, 1, 1, 20, {{0, 1, {}}, {25000, 1, {}}, {49999, 1, {}}}},
      {"one generation", 1, 0, 0.2, 0.5, 0.1, 2, {{0, 0.2, ColorA}, {0, 0.5, ColorP}, {0, 0.1, ColorPA}}},
      {"one generation of a long run", 50000, 0, 0.2, 0.5, 0.1, 2, {{0, 0.2, ColorA}, {0, 0.5, ColorP}}},
      {"stopped at generation 9999", 50000, 9999, 0.3, 0.6, 0.2, 4, {{0, 0.3, ColorA}, {9999, 0.6, ColorP}}},
      {"stopped in a short run", 300, 119, 0.3, 0.6, 0.2, 4, {{0, 0.3, ColorA}, {119, 0.2, ColorPA}}},
  };
  for (const ExtremeRun& r : runs) {
    SCOPED_TRACE(r.name);
    RunRecorder run(r.total);
    Record(run, 0, r.lastRecorded, [&](int, double& fA, double& fP, double& fPA, int& wars) {
      fA = r.fA, fP = r.fP, fPA = r.fPA, wars = r.wars;
    });
    const Drawn d = Draw(run);
    const RunFigureLayout& l = d.layout;
    EXPECT_GT(figtest::InkedPixelsInside(d.image, l.series.frame), 0);
    EXPECT_GT(figtest::InkedPixelsInside(d.image, l.wars.frame), 0);
    EXPECT_GT(figtest::InkedPixelsInside(d.image, l.phase.frame), 0);
    for (const Mark& m : r.marks) {
      SCOPED_TRACE(::testing::Message() << "generation " << m.generation << " at " << m.value);
      const double x = GenerationX(d, run, m.generation), y = l.series.Y(m.value);
      if (m.color) {
        EXPECT_TRUE(Shows(d.image, x, y, *m.color));
      } else {
        EXPECT_FALSE(figtest::IsPaper(d.image.At(x, y)));
        EXPECT_TRUE(figtest::IsPaper(d.image.At(x, y - 5)));
        EXPECT_TRUE(figtest::IsPaper(d.image.At(x, y + 5)));
      }
    }
    EXPECT_TRUE(Shows(d.image, GenerationX(d, run, 0), l.wars.Y(r.wars), Ink));
    const int bin = RunRecorder::PhaseBin(r.fA), binP = RunRecorder::PhaseBin(r.fP);
    constexpr double n = RunRecorder::PhaseBins;
    // Constant values put every recorded generation in one cell. As the most visited cell it must
    // be dark even when a single generation went into it.
    EXPECT_TRUE(figtest::IsDark(d.image.At(l.phase.X((bin + 0.5) / n), l.phase.Y((binP + 0.5) / n))));

    if (r.lastRecorded == 0) {
      // A single column gets a cross, so that it shows as more than a dot.
      const double x = GenerationX(d, run, 0);
      // For a run of one generation x is the middle of the panel. For one of 50000 it is half a
      // unit from the left edge, where an arm to the left has no room; the arms to the right and
      // downwards are the ones checked.
      EXPECT_TRUE(Shows(d.image, x + 3, l.series.Y(r.fP), ColorP));
      EXPECT_TRUE(Shows(d.image, x, l.series.Y(r.fP) + 3, ColorP));
    }
    if (r.lastRecorded + 1 < r.total) {
      // Nothing right of the last generation recorded.
      const double from = GenerationX(d, run, r.lastRecorded) + 6;
      // Six units leave room for the line's width and the cross. Generation 9999 of 50000 is in
      // column 199, drawn at 199.5, so the strip from 205.5 to the right edge must be bare. The
      // phase panel has no generation axis and is left out.
      for (const figures::Rect& f : {l.series.frame, l.wars.frame}) {
        EXPECT_EQ(figtest::InkedPixelsInside(d.image, {from, f.y, f.Right() - from, f.height}), 0);
      }
    }
  }
}

TEST(RunFigureTest, ARunStoppedInItsFirstColumnShowsTheColumnsRangeAndACross) {
  // 50000 generations on 1000 columns: generations 0 to 30 all fall in the
  // first column, where A goes from 0.2 to 0.8.
  RunRecorder run(50000);
  Record(run, 0, 30, [](int g, double& fA, double& fP, double& fPA, int& wars) {
    fA = 0.2 + 0.6 * g / 30, fP = 0.05, fPA = 0.05, wars = 0;
  });
  const Drawn d = Draw(run);
  const figures::Panel& p = d.layout.series;
  const double x = GenerationX(d, run, 0);
  for (double v : {0.2, 0.35, 0.5, 0.65, 0.8}) EXPECT_TRUE(Shows(d.image, x, p.Y(v), ColorA)) << "at " << v;
  EXPECT_TRUE(Shows(d.image, x + 3, p.Y(0.5), ColorA)) << "the cross at the middle";
  // Three units to the side only the cross's arm has ink, at (0.2 + 0.8) / 2; the range line
  // itself does not reach that far.
  EXPECT_FALSE(Shows(d.image, x + 3, p.Y(0.3), ColorA));
}

TEST(RunFigureTest, ARunWithNothingRecordedDrawsEmptyPanels) {
  RunRecorder run(100);
  const Drawn d = Draw(run);
  // The frame's lines lie just outside it, so they add nothing to these counts.
  EXPECT_EQ(figtest::InkedPixelsInside(d.image, d.layout.series.frame), 0);
  EXPECT_EQ(figtest::InkedPixelsInside(d.image, d.layout.wars.frame), 0);
  EXPECT_EQ(figtest::InkedPixelsInside(d.image, d.layout.phase.frame), 0);
  EXPECT_TRUE(figtest::IsDark(d.image.At(d.layout.series.frame.x - 1, d.layout.series.Y(0.5))));
}

}  // namespace
