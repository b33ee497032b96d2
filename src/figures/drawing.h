// The pieces every figure is built from: colours, rectangles, panels that
// map data to the figure's units, nice tick values, text, axes, legends and
// colour scales. Units are pixels of a PNG and points of an SVG or PDF; y
// grows downward, as in cairo.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

namespace figures {

// Each component from 0 to 1.
struct Color {
  double red, green, blue;
  bool operator==(const Color&) const = default;
};

constexpr Color FromRgb(int red, int green, int blue) { return {red / 255.0, green / 255.0, blue / 255.0}; }

// The series' colours, as in the desktop's live plots.
inline constexpr Color ColorA = FromRgb(0, 0, 255);
inline constexpr Color ColorP = FromRgb(255, 0, 0);
inline constexpr Color ColorPA = FromRgb(128, 128, 128);
// Axes, text and the number of groups at war.
inline constexpr Color Ink = FromRgb(0, 0, 0);
inline constexpr Color Paper = FromRgb(255, 255, 255);
// Captions and notes.
inline constexpr Color Muted = FromRgb(90, 90, 90);
// Heat-map cells that have no data.
inline constexpr Color NoData = FromRgb(225, 225, 225);

void SetColor(cairo_t* cr, Color color);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double Right() const { return x + width; }
  double Bottom() const { return y + height; }
};

// A panel: the frame its axes are drawn on and the linear map from data to
// the figure's units inside it. `padding` keeps the data's lowest and
// highest values that far inside the frame's bottom and top edges, so that
// a trace at either end of the axis stays clear of the frame.
struct Panel {
  Rect frame;
  double xMin = 0, xMax = 1;
  double yMin = 0, yMax = 1;
  double padding = 0;

  double X(double x) const { return frame.x + (x - xMin) / (xMax - xMin) * frame.width; }
  double Y(double y) const {
    return frame.Bottom() - padding - (y - yMin) / (yMax - yMin) * (frame.height - 2 * padding);
  }
};

// ---------------------------------------------------------------------------
// Ticks

// Round values from `low` to `high`, both included when they are multiples
// of the step: the multiples within the range of the smallest step of 1, 2
// or 5 times a power of ten that gives at most `maxTicks` of them.
// `integersOnly` keeps the step at 1 or more. A single value when
// low == high; none for a range that is not finite or is reversed.
std::vector<double> NiceTicks(double low, double high, int maxTicks, bool integersOnly = false);

// The smallest value of 1, 2 or 5 times a power of ten that is at least
// `value`; 1 for a value that is not positive and finite.
double NiceCeiling(double value);

struct Tick {
  double value;
  std::string label;
};

// NiceTicks labelled with as many decimals as their step needs.
std::vector<Tick> NumberTicks(double low, double high, int maxTicks, bool integersOnly = false);

// A value as a label: up to four significant digits, as printf's %g.
std::string FormatNumber(double value);

// ---------------------------------------------------------------------------
// Text

enum class Align { Start, Middle, End };

struct TextStyle {
  double size = 12;
  bool bold = false;
  Color color = Ink;
};

inline constexpr TextStyle TitleStyle{17, true, Ink};
inline constexpr TextStyle LabelStyle{13, false, Ink};
inline constexpr TextStyle TickStyle{11, false, Ink};
inline constexpr TextStyle CaptionStyle{12, false, Muted};

double TextWidth(cairo_t* cr, const std::string& text, const TextStyle& style);

// Text placed by its box: horizontally its left edge, middle or right edge
// at x; vertically its top (the height of a capital), middle or baseline at y.
void DrawText(cairo_t* cr, const std::string& text, double x, double y, const TextStyle& style,
              Align horizontal, Align vertical);

// Text that reads upward, its middle at (x, y).
void DrawUpwardText(cairo_t* cr, const std::string& text, double x, double y, const TextStyle& style);

// The texts of a drawing, for reading back what a figure says: attached to
// a surface, the list receives every text that DrawText (or
// DrawUpwardText) puts on it, with the middle of the text's box in the
// surface's units. Attach nullptr to stop.
struct DrawnText {
  std::string text;
  double x, y;
};
void RecordTexts(cairo_surface_t* surface, std::vector<DrawnText>* texts);

// ---------------------------------------------------------------------------
// Axes and legends

void FillBackground(cairo_t* cr, double width, double height);

// A one-unit black rectangle just outside `frame`, so that it hides none of
// the data drawn inside.
void DrawFrame(cairo_t* cr, const Rect& frame);

// Tick marks outside the frame's bottom (left) edge at each tick's value,
// all in one path, and their labels below (left of) them. A panel sharing
// its x axis with a panel below leaves the labels to that panel.
void DrawXTicks(cairo_t* cr, const Panel& panel, const std::vector<Tick>& ticks, bool withLabels = true);
void DrawYTicks(cairo_t* cr, const Panel& panel, const std::vector<Tick>& ticks);

// Axis labels: centred under the x tick labels, or reading upward left of
// the widest of the y tick labels `ticks`.
void DrawXLabel(cairo_t* cr, const Panel& panel, const std::string& label);
void DrawYLabel(cairo_t* cr, const Panel& panel, const std::string& label, const std::vector<Tick>& ticks);

// Each entry is a short stroked line in its colour (one path per entry)
// followed by its label.
struct LegendEntry {
  std::string label;
  Color color;
};
// A row of entries whose right end is at `right`, centred on the height y.
void DrawLegendRow(cairo_t* cr, const std::vector<LegendEntry>& entries, double right, double y);
// A column of entries starting at (x, top).
void DrawLegendColumn(cairo_t* cr, const std::vector<LegendEntry>& entries, double x, double top);

// ---------------------------------------------------------------------------
// Colour scales

// The heat maps' scale from 0 (dark violet) through blue and green to 1
// (yellow): lightness grows steadily along it, so it reads in grey too.
Color RampColor(double t);

// A vertical bar of equal bands, the first at the bottom, framed, with its
// ticks (values from 0 at the bottom to 1 at the top) and labels on its
// right and its label reading upward beyond them.
struct ColorScale {
  std::vector<Color> bands;
  std::vector<Tick> ticks;
  std::string label;
};
void DrawColorScale(cairo_t* cr, const Rect& bar, const ColorScale& scale);

}  // namespace figures
