#include "figures/run_figure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace figures {

namespace {

using Slot = RunRecorder::Slot;

// Figure geometry, in units. Compact: a PNG's time to encode grows with
// its pixels.
constexpr double LeftMargin = 72;
constexpr double Top = 56;              // top of the series and phase panels
constexpr double SeriesHeight = 300;
constexpr double PanelGap = 12;         // between the series and the wars panel
constexpr double WarsHeight = 96;
constexpr double PhaseGap = 84;         // between the series and the phase panel
constexpr double PhaseCell = 3;         // units per cell of the histogram
constexpr double ScaleGap = 20;         // between the phase panel and its colour scale
constexpr double ScaleWidth = 12;
constexpr double RightMargin = 64;
constexpr double BottomMargin = 50;     // below the wars panel: tick labels and axis label

// The least top of the wars axis: the number of groups.
constexpr int WarsAxisMinimum = 20;

// Shades of the phase histogram: level 0 for cells visited once, the top
// level for the most visited cell.
constexpr int PhaseLevels = 16;

constexpr double TraceWidth = 1.5;
constexpr double CrossHalf = 4;  // half the size of the cross that marks a single column

int MostWars(const RunRecorder& run) {
  int most = std::numeric_limits<int>::min();
  for (const Slot& s : run.Slots()) {
    if (!s.Empty()) most = std::max(most, s.maxWars);
  }
  return most;
}

// A series' trace, one path.
//
// A run longer than the panel is wide has a slot per column, drawn as a
// vertical segment, as wide as the column, from the series' smallest to its
// largest value in that column. A column whose range lies wholly above or
// below the previous column's reaches to that column's nearer end, so that
// the trace stays connected through a jump; each segment also reaches half
// a trace's width beyond its ends, so that a column whose value did not
// change still shows as a line. Such a path is all vertical segments that
// abut, which cairo strokes as boxes, several times faster than a zigzag
// joining the columns' ends.
//
// A shorter run is drawn point to point with round joins.
//
// A series drawn at a single slot is its range there, crossed at the middle.
template <typename T>
void DrawTrace(cairo_t* cr, const Panel& panel, const RunRecorder& run, T Slot::*min, T Slot::*max, Color color) {
  const std::span<const Slot> slots = run.Slots();
  const bool byColumn = run.TotalGenerations() > static_cast<int>(slots.size());
  const double perSlot = static_cast<double>(run.TotalGenerations()) / static_cast<double>(slots.size());
  const double half = TraceWidth / 2;
  const double columnWidth = panel.frame.width / static_cast<double>(slots.size());
  auto y = [&](T v) { return panel.Y(std::clamp(static_cast<double>(v), panel.yMin, panel.yMax)); };

  int drawn = 0;
  double onlyX = 0, onlyTop = 0, onlyBottom = 0;
  double previousTop = 0, previousBottom = 0;
  std::size_t previous = slots.size();  // none
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Slot& s = slots[i];
    if (s.Empty()) continue;
    const double x = panel.X((static_cast<double>(i) + 0.5) * perSlot);
    const double top = y(s.*max), bottom = y(s.*min);  // top <= bottom: y grows downward
    if (byColumn) {
      double from = top, to = bottom;
      if (previous + 1 == i) {
        from = std::min(from, previousBottom);
        to = std::max(to, previousTop);
      }
      cairo_move_to(cr, x, from - half);
      cairo_line_to(cr, x, to + half);
      previousTop = top;
      previousBottom = bottom;
    } else if (drawn == 0) {
      cairo_move_to(cr, x, top);
    } else {
      cairo_line_to(cr, x, top);
    }
    previous = i;
    onlyX = x;
    onlyTop = top;
    onlyBottom = bottom;
    ++drawn;
  }
  if (drawn == 0) return;
  if (drawn == 1) {
    // The column's range and a cross at its middle.
    const double middle = (onlyTop + onlyBottom) / 2;
    cairo_new_path(cr);
    cairo_move_to(cr, onlyX, std::min(onlyTop, middle - CrossHalf));
    cairo_line_to(cr, onlyX, std::max(onlyBottom, middle + CrossHalf));
    cairo_move_to(cr, onlyX - CrossHalf, middle);
    cairo_line_to(cr, onlyX + CrossHalf, middle);
  }
  cairo_save(cr);
  SetColor(cr, color);
  cairo_set_line_width(cr, byColumn && drawn > 1 ? columnWidth : TraceWidth);
  if (byColumn || drawn == 1) {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  } else {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

Color PhaseShade(int level) {
  const double grey = 0.85 * (1 - static_cast<double>(level) / (PhaseLevels - 1));
  return {grey, grey, grey};
}

// The shade level of a cell visited `count` times (count >= 1) when the
// most visited cell has `most` visits: logarithmic, so that the cells a long
// run passes through once stay light while it dwells elsewhere.
int PhaseLevel(std::uint32_t count, std::uint32_t most) {
  if (most <= 1) return PhaseLevels - 1;
  return static_cast<int>(std::lround((PhaseLevels - 1) * std::log(static_cast<double>(count)) /
                                      std::log(static_cast<double>(most))));
}

// The histogram: one filled path per shade level, each a set of rectangles
// that join neighbouring cells of a row at the same level.
void DrawPhaseCells(cairo_t* cr, const Panel& panel, const RunRecorder& run, std::uint32_t most) {
  constexpr int bins = RunRecorder::PhaseBins;
  const std::span<const std::uint32_t> cells = run.PhaseCells();
  const double cell = panel.frame.width / bins;
  std::vector<int> levels(cells.size(), -1);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] > 0) levels[i] = PhaseLevel(cells[i], most);
  }
  for (int level = 0; level < PhaseLevels; ++level) {
    bool any = false;
    for (int row = 0; row < bins; ++row) {
      const int* line = &levels[static_cast<std::size_t>(row * bins)];
      for (int column = 0; column < bins;) {
        if (line[column] != level) {
          ++column;
          continue;
        }
        int end = column + 1;
        while (end < bins && line[end] == level) ++end;
        cairo_rectangle(cr, panel.frame.x + column * cell, panel.frame.Bottom() - (row + 1) * cell,
                        (end - column) * cell, cell);
        any = true;
        column = end;
      }
    }
    if (any) {
      SetColor(cr, PhaseShade(level));
      cairo_fill(cr);
    }
  }
}

ColorScale PhaseScale(std::uint32_t most) {
  ColorScale scale;
  for (int level = 0; level < PhaseLevels; ++level) scale.bands.push_back(PhaseShade(level));
  scale.label = "generations in a cell";
  if (most == 0) return scale;
  if (most == 1) {
    scale.ticks.push_back({1, "1"});
    return scale;
  }
  const double top = std::log(static_cast<double>(most));
  for (double count = 1; count <= most; count *= 10) {
    scale.ticks.push_back({std::log(count) / top, FormatNumber(count)});
  }
  if (most < 10) scale.ticks.push_back({1, FormatNumber(most)});
  return scale;
}

std::string RunNote(const RunRecorder& run) {
  if (run.RecordedGenerations() == 0) return "no generation was recorded";
  if (run.LastGeneration() + 1 < run.TotalGenerations()) {
    return "the run ended at generation " + std::to_string(run.LastGeneration()) + " of 0 to " +
           std::to_string(run.TotalGenerations() - 1);
  }
  return "";
}

}  // namespace

RunFigureLayout LayOutRunFigure(const RunRecorder& run) {
  RunFigureLayout layout;
  const double columns = run.Columns();
  const double total = run.TotalGenerations();

  layout.series.frame = {LeftMargin, Top, columns, SeriesHeight};
  layout.series.xMax = total;
  layout.series.padding = 6;

  layout.wars.frame = {LeftMargin, Top + SeriesHeight + PanelGap, columns, WarsHeight};
  layout.wars.xMax = total;
  layout.wars.yMax = std::max(WarsAxisMinimum, MostWars(run));
  layout.wars.padding = 4;

  const double side = PhaseCell * RunRecorder::PhaseBins;
  layout.phase.frame = {layout.series.frame.Right() + PhaseGap, Top, side, side};
  layout.phaseScale = {layout.phase.frame.Right() + ScaleGap, Top, ScaleWidth, side};

  layout.width = layout.phaseScale.Right() + RightMargin;
  layout.height = std::max(layout.wars.frame.Bottom(), layout.phase.frame.Bottom()) + BottomMargin;
  return layout;
}

void DrawRunFigure(cairo_t* cr, const RunRecorder& run, const std::string& title) {
  const RunFigureLayout layout = LayOutRunFigure(run);
  FillBackground(cr, layout.width, layout.height);

  DrawText(cr, title, LeftMargin, 14, TitleStyle, Align::Start, Align::Start);
  DrawText(cr, RunNote(run), LeftMargin, 38, CaptionStyle, Align::Start, Align::Middle);
  DrawLegendRow(cr, {{"A", ColorA}, {"P", ColorP}, {"PA", ColorPA}}, layout.series.frame.Right(), 42);

  // The time series and the wars below it share the generation axis.
  const int maxTicks = run.Columns() / 90 + 1;
  const std::vector<Tick> generations = NumberTicks(0, run.TotalGenerations(), maxTicks, true);

  const Panel& series = layout.series;
  DrawFrame(cr, series.frame);
  DrawXTicks(cr, series, generations, false);
  const std::vector<Tick> frequencies = NumberTicks(0, 1, 6);
  DrawYTicks(cr, series, frequencies);
  DrawYLabel(cr, series, "frequency", frequencies);
  DrawTrace(cr, series, run, &Slot::minA, &Slot::maxA, ColorA);
  DrawTrace(cr, series, run, &Slot::minP, &Slot::maxP, ColorP);
  DrawTrace(cr, series, run, &Slot::minPA, &Slot::maxPA, ColorPA);

  const Panel& wars = layout.wars;
  DrawFrame(cr, wars.frame);
  DrawXTicks(cr, wars, generations);
  DrawXLabel(cr, wars, "generation");
  const std::vector<Tick> warTicks = NumberTicks(0, wars.yMax, 3, true);
  DrawYTicks(cr, wars, warTicks);
  DrawYLabel(cr, wars, "groups at war", warTicks);
  DrawTrace(cr, wars, run, &Slot::minWars, &Slot::maxWars, Ink);

  const Panel& phase = layout.phase;
  const std::span<const std::uint32_t> cells = run.PhaseCells();
  const std::uint32_t most = *std::max_element(cells.begin(), cells.end());
  DrawPhaseCells(cr, phase, run, most);
  DrawFrame(cr, phase.frame);
  const std::vector<Tick> unit = NumberTicks(0, 1, 6);
  DrawXTicks(cr, phase, unit);
  DrawYTicks(cr, phase, unit);
  DrawXLabel(cr, phase, "fA (altruists)");
  DrawYLabel(cr, phase, "fP (parochial)", unit);
  DrawColorScale(cr, layout.phaseScale, PhaseScale(most));
}

Surface RenderRunFigure(const RunRecorder& run, const std::string& title) {
  const RunFigureLayout layout = LayOutRunFigure(run);
  return RenderImage(layout.width, layout.height, [&](cairo_t* cr) { DrawRunFigure(cr, run, title); });
}

void WriteRunFigure(const RunRecorder& run, const std::string& title, const std::string& path, ImageFormat format) {
  const RunFigureLayout layout = LayOutRunFigure(run);
  WriteFigureFile(path, format, layout.width, layout.height, [&](cairo_t* cr) { DrawRunFigure(cr, run, title); });
}

}  // namespace figures
