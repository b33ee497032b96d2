// The two live plots of the population-wide frequencies: a time-series strip
// (blue A, red P, grey PA) that sweeps its window every 1000 generations, and
// a phase diagram with a black dot at (fA, fP) per generation.
//
// The geometry is computed here from the windows' outer sizes; the drawing
// itself goes through DrawingSurface, which the desktop implements.
#pragma once

#include <cstdint>

struct Rgb {
  std::uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb Blue{0, 0, 255};
inline constexpr Rgb Red{255, 0, 0};
inline constexpr Rgb Grey{128, 128, 128};
inline constexpr Rgb White{255, 255, 255};
inline constexpr Rgb Black{0, 0, 0};

// A window's drawing surface: integer pixels of the client area, x to the
// right and y downward.
class DrawingSurface {
 public:
  virtual ~DrawingSurface() = default;
  // The window's outer size, border and title bar included.
  virtual int OuterWidth() const = 0;
  virtual int OuterHeight() const = 0;
  virtual void SetPenColor(Rgb color) = 0;
  virtual void SetPenWidth(int width) = 0;
  virtual void SetBrushColor(Rgb color) = 0;
  virtual void MoveTo(int x, int y) = 0;
  // A line from the current point, which moves to (x, y).
  virtual void LineTo(int x, int y) = 0;
  // Outlined with the pen, filled with the brush.
  virtual void Rectangle(int x1, int y1, int x2, int y2) = 0;
  // The ellipse inscribed in the rectangle, outlined and filled likewise.
  virtual void Ellipse(int x1, int y1, int x2, int y2) = 0;
};

// Where the strip's traces last ended; the desktop program keeps it from
// one generation to the next and from one run to the next.
struct PlotState {
  double plotX = 0;
  double plotYA = 0;
  double plotYP = 0;
  double plotYPA = 0;
};

// Draws one generation on the strip (`timeSeries`) and the phase diagram.
void UpdatePlots(DrawingSurface& timeSeries, DrawingSurface& phase, int generation, double fA, double fP,
                 double fPA, PlotState& state);

// Setup's clearing of the phase diagram: a white rectangle over the window.
void ClearPhaseDiagram(DrawingSurface& phase);
