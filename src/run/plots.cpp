#include "run/plots.h"

#include "model/extended.h"

namespace {
// A coordinate in pixels: truncated toward zero.
int Pixel(Extended v) { return static_cast<int>(v); }
}  // namespace

void UpdatePlots(DrawingSurface& timeSeries, DrawingSurface& phase, int generation, double fA, double fP,
                 double fPA, PlotState& state) {
  // Scales from the windows' current outer sizes.
  constexpr Extended thousandth = 0.001;  // the double constant 0.001, widened
  const double sx3 = static_cast<double>(timeSeries.OuterWidth() * thousandth);
  const double sy3 = static_cast<double>(timeSeries.OuterHeight() / Extended(130));
  const double sx4 = static_cast<double>(phase.OuterWidth() / Extended(120));
  const double sy4 = static_cast<double>(phase.OuterHeight() / Extended(140));

  // Heights on the strip: frequency 1 at the top, 0 at 100 units down.
  const double yA = static_cast<double>((100 - 100 * static_cast<Extended>(fA)) * sy3);
  const double yP = static_cast<double>((100 - 100 * static_cast<Extended>(fP)) * sy3);
  const double yPA = static_cast<double>((100 - 100 * static_cast<Extended>(fPA)) * sy3);

  // The strip advances one step per generation and starts over every 1000.
  double x;
  if (generation % 1000 != 0) {
    x = static_cast<double>(state.plotX + static_cast<Extended>(sx3));
  } else {
    if (generation == 0) {
      state.plotYA = yA;
      state.plotYP = yP;
      state.plotYPA = yPA;
    }
    state.plotX = 0;
    x = 0;
  }

  const double top = static_cast<double>(5 * static_cast<Extended>(sy3));
  auto trace = [&](Rgb color, double from, double to) {
    timeSeries.SetPenColor(color);
    timeSeries.MoveTo(Pixel(state.plotX), Pixel(top + static_cast<Extended>(from)));
    timeSeries.LineTo(Pixel(x), Pixel(top + static_cast<Extended>(to)));
  };
  timeSeries.SetPenWidth(1);
  trace(Blue, state.plotYA, yA);
  trace(Red, state.plotYP, yP);
  trace(Grey, state.plotYPA, yPA);

  // The eraser band just ahead of the pen wipes the previous sweep.
  timeSeries.SetPenColor(White);
  timeSeries.Rectangle(Pixel(x + 2), 0, Pixel(x + 14), timeSeries.OuterHeight());

  // The phase diagram's frame, in units of (sx4, sy4).
  auto unitX = [&](Extended u) { return Pixel(u * sx4); };
  auto unitY = [&](Extended v) { return Pixel(v * sy4); };
  auto edge = [&](int u1, int v1, int u2, int v2) {
    phase.MoveTo(unitX(u1), unitY(v1));
    phase.LineTo(unitX(u2), unitY(v2));
  };
  edge(7, 10, 107, 10);
  edge(107, 10, 107, 110);
  edge(107, 110, 7, 110);
  edge(7, 110, 7, 10);

  // The dot at (fA, fP): a one-unit box, fA to the right, fP upward.
  phase.SetBrushColor(Black);
  const double a = static_cast<double>(100 * static_cast<Extended>(fA));
  const double q = static_cast<double>(100 * (1 - static_cast<Extended>(fP)));
  phase.Ellipse(Pixel(static_cast<Extended>(a) * sx4 + 7 * static_cast<Extended>(sx4)),
                Pixel(static_cast<Extended>(q) * sy4 + 10 * static_cast<Extended>(sy4)),
                Pixel(static_cast<Extended>(a) * sx4 + 8 * static_cast<Extended>(sx4)),
                Pixel(static_cast<Extended>(q) * sy4 + 11 * static_cast<Extended>(sy4)));

  state.plotX = x;
  state.plotYA = yA;
  state.plotYP = yP;
  state.plotYPA = yPA;
}

void ClearPhaseDiagram(DrawingSurface& phase) {
  phase.SetBrushColor(White);
  phase.Rectangle(0, 0, phase.OuterWidth(), phase.OuterHeight());
}
