/*
 * Chooses round tick values and draws the parts of a chart with cairo: text, frames, ticks, axis
 * labels, legends and colour scales. NiceTicks picks the values, NumberTicks labels them, and the
 * axis functions place them through a Panel. All text goes through DrawText, which also notes it
 * in a list when the surface has one attached. The axis labels repeat the offsets of the tick
 * functions to stay clear of the tick labels, so a change to one must be made in the other.
 */
#include "figures/drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace figures {

void SetColor(cairo_t* cr, Color color) { cairo_set_source_rgb(cr, color.red, color.green, color.blue); }

// ---------------------------------------------------------------------------
// Ticks

namespace {

// A step of mantissa x 10^exponent, mantissa 1, 2 or 5. Multiples of it are
// formed as k * mantissa / 10^-exponent for negative exponents, so that
// 3 x 0.1 reads 0.3 and not 0.30000000000000004.
struct Step {
  int mantissa;
  int exponent;

  double Multiple(long long k) const {
    return exponent >= 0 ? static_cast<double>(k * mantissa) * std::pow(10.0, exponent)
                         : static_cast<double>(k * mantissa) / std::pow(10.0, -exponent);
  }
  double Value() const { return Multiple(1); }
  // Goes through 1, 2, 5, 10, 20 and so on: after {5, -1}, which is 0.5, comes {1, 0}, which is 1.
  Step Next() const { return mantissa == 1 ? Step{2, exponent} : mantissa == 2 ? Step{5, exponent} : Step{1, exponent + 1}; }
};

// The multiples of the step within [low, high]: the first k and the count.
struct Multiples {
  long long first;
  long long count;
};

Multiples MultiplesWithin(double low, double high, Step step) {
  // A tolerance of a millionth of a step keeps an end that is a multiple
  // but for rounding (0.30000000000000004) among the ticks.
  const double s = step.Value();
  const long long first = static_cast<long long>(std::ceil(low / s - 1e-6));
  const long long last = static_cast<long long>(std::floor(high / s + 1e-6));
  // With no multiple in the range the count is 0: from 0.3 to 0.4 with step 1, first is 1 and last
  // is 0.
  return {first, std::max(0LL, last - first + 1)};
}

}  // namespace

// Gives no ticks for a range that is not finite or is reversed, or for maxTicks below 1, and one
// tick when both ends are equal. The equal case must return early, since the logarithm of a zero
// range is not finite.
std::vector<double> NiceTicks(double low, double high, int maxTicks, bool integersOnly) {
  if (!std::isfinite(low) || !std::isfinite(high) || high < low || maxTicks < 1) return {};
  if (low == high) return {low};
  // Start a decade below the even split into maxTicks steps and take the
  // first step that gives no more than maxTicks ticks.
  const double even = (high - low) / std::max(1, maxTicks);
  // From 0 to 1 with maxTicks 5, the even split is 0.2 and the search starts at 0.01. Steps up to
  // 0.2 give 101, 51, 21, 11 and 6 ticks, all too many; 0.5 gives 3, so the ticks are 0, 0.5 and
  // 1.
  Step step{1, static_cast<int>(std::floor(std::log10(even))) - 1};
  // From a step of 1 upwards every later step is whole too, so this one adjustment is enough.
  if (integersOnly && step.exponent < 0) step = {1, 0};
  Multiples m = MultiplesWithin(low, high, step);
  while (m.count > maxTicks) {
    step = step.Next();
    m = MultiplesWithin(low, high, step);
  }
  std::vector<double> ticks;
  ticks.reserve(static_cast<std::size_t>(m.count));
  for (long long k = m.first; k < m.first + m.count; ++k) ticks.push_back(step.Multiple(k) + 0.0);  // no -0
  return ticks;
}

// Finds the smallest 1, 2 or 5 times a power of ten that is not below the value. Zero, negative,
// NaN and infinite values give 1, so the result is always positive and can serve as the end of an
// axis.
double NiceCeiling(double value) {
  if (!(value > 0) || !std::isfinite(value)) return 1;
  // For 37 the search starts at 1 and passes 2, 5, 10 and 20 to end at 50. The tolerance in the
  // loop lets a value that exceeds a round number only by rounding error keep that number.
  Step step{1, static_cast<int>(std::floor(std::log10(value))) - 1};
  while (step.Value() < value * (1 - 1e-12)) step = step.Next();
  return step.Value();
}

std::vector<Tick> NumberTicks(double low, double high, int maxTicks, bool integersOnly) {
  const std::vector<double> values = NiceTicks(low, high, maxTicks, integersOnly);
  // Decimals enough for the step (the gap between two ticks), or for the
  // value itself when there is only one.
  int decimals = 0;
  const double step = values.size() >= 2 ? values[1] - values[0] : 0;
  // A step of 0.5 has a logarithm of about -0.3, rounded down to -1, so one decimal; a step of 20
  // needs none. The 1e-9 keeps a gap of 0.09999999999999998, from subtracting two ticks, at one
  // decimal instead of two.
  if (step > 0) decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  std::vector<Tick> ticks;
  for (double v : values) {
    char text[64];
    if (step > 0) {
      std::snprintf(text, sizeof text, "%.*f", decimals, v);
    } else {
      std::snprintf(text, sizeof text, "%s", FormatNumber(v).c_str());
    }
    ticks.push_back({v, text});
  }
  return ticks;
}

std::string FormatNumber(double value) {
  char text[64];
  // Four significant digits; adding 0.0 turns a negative zero into a plain one, which would
  // otherwise print as "-0".
  std::snprintf(text, sizeof text, "%.4g", value + 0.0);
  return text;
}

// ---------------------------------------------------------------------------
// Text

namespace {

void SelectFont(cairo_t* cr, const TextStyle& style) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, style.size);
}

// The height of a capital letter, as a share of the font size.
constexpr double CapHeight = 0.72;

// The key of a surface's list of drawn texts.
const cairo_user_data_key_t TextsKey{};

}  // namespace

void RecordTexts(cairo_surface_t* surface, std::vector<DrawnText>* texts) {
  // No destroy function is given, so the surface does not own the list: the caller must keep it
  // alive while text is drawn on the surface. A null list detaches the earlier one.
  cairo_surface_set_user_data(surface, &TextsKey, texts, nullptr);
}

// Measures the advance, not the inked area, so that spaces at the ends count. DrawText aligns by
// the same measure, which lets callers lay out text with this width.
double TextWidth(cairo_t* cr, const std::string& text, const TextStyle& style) {
  cairo_save(cr);
  SelectFont(cr, style);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_restore(cr);
  return extents.x_advance;
}

void DrawText(cairo_t* cr, const std::string& text, double x, double y, const TextStyle& style,
              Align horizontal, Align vertical) {
  if (text.empty()) return;
  cairo_save(cr);
  SelectFont(cr, style);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  const double width = extents.x_advance;
  const double left = horizontal == Align::Start ? x : horizontal == Align::Middle ? x - width / 2 : x - width;
  const double cap = CapHeight * style.size;
  // Vertical alignment goes by the height of capitals, not by the extents of this text, so labels
  // with and without descenders share a baseline. At size 10 the baseline lies 7.2 below y for
  // Start, 3.6 below for Middle, and at y for End.
  const double baseline = vertical == Align::Start ? y + cap : vertical == Align::Middle ? y + cap / 2 : y;
  SetColor(cr, style.color);
  if (auto* texts = static_cast<std::vector<DrawnText>*>(cairo_surface_get_user_data(cairo_get_target(cr), &TextsKey))) {
    // These x and y hide the parameters: they are the middle of the text, converted in place to
    // device coordinates, so that rotated or shifted text is recorded where it really lands.
    double x = left + width / 2, y = baseline - cap / 2;
    cairo_user_to_device(cr, &x, &y);
    texts->push_back({text, x, y});
  }
  cairo_move_to(cr, left, baseline);
  cairo_show_text(cr, text.c_str());
  // Showing text leaves a current point behind, and cairo_restore does not bring back the earlier
  // path, so it is dropped here.
  cairo_new_path(cr);
  cairo_restore(cr);
}

void DrawUpwardText(cairo_t* cr, const std::string& text, double x, double y, const TextStyle& style) {
  cairo_save(cr);
  // Moving before turning puts the centre of the text at (x, y); in the other order the offset
  // itself would be rotated.
  cairo_translate(cr, x, y);
  cairo_rotate(cr, -std::numbers::pi / 2);
  DrawText(cr, text, 0, 0, style, Align::Middle, Align::Middle);
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Axes and legends

namespace {

// The middle of the pixel that holds `v`: a one-unit line there covers that
// pixel exactly.
double Crisp(double v) { return std::floor(v) + 0.5; }

constexpr double TickLength = 5;
constexpr double TickGap = 3;  // between a tick mark and its label

double WidestLabel(cairo_t* cr, const std::vector<Tick>& ticks) {
  double widest = 0;
  for (const Tick& t : ticks) widest = std::max(widest, TextWidth(cr, t.label, TickStyle));
  return widest;
}

void StrokeInk(cairo_t* cr, double width) {
  SetColor(cr, Ink);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // Strokes the whole current path and clears it, so callers can gather many tick marks and draw
  // them in one stroke.
  cairo_stroke(cr);
}

constexpr double SwatchLength = 22;
constexpr double SwatchWidth = 2.5;

void DrawSwatch(cairo_t* cr, Color color, double x, double y) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + SwatchLength, y);
  SetColor(cr, color);
  cairo_set_line_width(cr, SwatchWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
}

}  // namespace

void FillBackground(cairo_t* cr, double width, double height) {
  cairo_rectangle(cr, 0, 0, width, height);
  SetColor(cr, Paper);
  cairo_fill(cr);
}

void DrawFrame(cairo_t* cr, const Rect& frame) {
  // The one-unit line lies just outside the rectangle: for x 10 and width 100 it is centred on 9.5
  // and 110.5, covering 9 to 10 and 110 to 111, and hides nothing drawn inside.
  cairo_rectangle(cr, frame.x - 0.5, frame.y - 0.5, frame.width + 1, frame.height + 1);
  StrokeInk(cr, 1);
}

void DrawXTicks(cairo_t* cr, const Panel& panel, const std::vector<Tick>& ticks, bool withLabels) {
  const double bottom = panel.frame.Bottom() + 1;  // below the frame's line
  for (const Tick& t : ticks) {
    // Only the mark is moved to the middle of a pixel; its label is centred on the exact position.
    const double x = Crisp(panel.X(t.value));
    cairo_move_to(cr, x, bottom);
    cairo_line_to(cr, x, bottom + TickLength);
  }
  if (!ticks.empty()) StrokeInk(cr, 1);
  if (!withLabels) return;
  for (const Tick& t : ticks) {
    DrawText(cr, t.label, panel.X(t.value), bottom + TickLength + TickGap, TickStyle, Align::Middle, Align::Start);
  }
}

void DrawYTicks(cairo_t* cr, const Panel& panel, const std::vector<Tick>& ticks) {
  const double left = panel.frame.x - 1;  // left of the frame's line
  for (const Tick& t : ticks) {
    const double y = Crisp(panel.Y(t.value));
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, left - TickLength, y);
  }
  if (!ticks.empty()) StrokeInk(cr, 1);
  for (const Tick& t : ticks) {
    DrawText(cr, t.label, left - TickLength - TickGap, panel.Y(t.value), TickStyle, Align::End, Align::Middle);
  }
}

void DrawXLabel(cairo_t* cr, const Panel& panel, const std::string& label) {
  // Repeats the distances used in DrawXTicks, then adds the height of one row of tick labels and a
  // gap of 8.
  const double top = panel.frame.Bottom() + 1 + TickLength + TickGap + TickStyle.size + 8;
  DrawText(cr, label, panel.frame.x + panel.frame.width / 2, top, LabelStyle, Align::Middle, Align::Start);
}

void DrawYLabel(cairo_t* cr, const Panel& panel, const std::string& label, const std::vector<Tick>& ticks) {
  // Needs the ticks that were drawn, because the widest label decides how far left the text must
  // go. Half the font size is added because the upward text is centred on x.
  const double x = panel.frame.x - 1 - TickLength - TickGap - WidestLabel(cr, ticks) - 8 - LabelStyle.size / 2;
  DrawUpwardText(cr, label, x, panel.frame.y + panel.frame.height / 2, LabelStyle);
}

void DrawLegendRow(cairo_t* cr, const std::vector<LegendEntry>& entries, double right, double y) {
  constexpr double gap = 5, spacing = 16;
  double width = 0;
  for (const LegendEntry& e : entries) width += SwatchLength + gap + TextWidth(cr, e.label, LabelStyle) + spacing;
  // The width counts a spacing after every entry, so the last one is taken off to end the row at
  // `right`. Two labels 40 wide take 83 each, 166 in all, and the row starts at right - 150.
  double x = right - (width - spacing);
  for (const LegendEntry& e : entries) {
    DrawSwatch(cr, e.color, x, y);
    x += SwatchLength + gap;
    DrawText(cr, e.label, x, y, LabelStyle, Align::Start, Align::Middle);
    x += TextWidth(cr, e.label, LabelStyle) + spacing;
  }
}

void DrawLegendColumn(cairo_t* cr, const std::vector<LegendEntry>& entries, double x, double top) {
  constexpr double rowHeight = 20;
  // Rows are placed by their middle: with top at 0 they lie at 10, 30, 50 and so on.
  double y = top + rowHeight / 2;
  for (const LegendEntry& e : entries) {
    DrawSwatch(cr, e.color, x, y);
    DrawText(cr, e.label, x + SwatchLength + 5, y, LabelStyle, Align::Start, Align::Middle);
    y += rowHeight;
  }
}

// ---------------------------------------------------------------------------
// Colour scales

Color RampColor(double t) {
  // Five stops, evenly spaced, joined linearly.
  static constexpr std::array<Color, 5> stops = {FromRgb(68, 1, 84), FromRgb(59, 82, 139), FromRgb(33, 145, 140),
                                                 FromRgb(94, 201, 98), FromRgb(253, 231, 37)};
  // Limits t to 0 to 1; NaN fails the first comparison and becomes 0.
  t = t > 0 ? (t < 1 ? t : 1) : 0;
  const double position = t * (stops.size() - 1);
  // The limit keeps stops[i + 1] within the array at t = 1, where position is 4: i stays 3 and f
  // is 1, which gives the last stop. For t = 0.3, position is 1.2, so the colour lies a fifth of
  // the way from stop 1 to stop 2.
  const std::size_t i = std::min(stops.size() - 2, static_cast<std::size_t>(position));
  const double f = position - static_cast<double>(i);
  const Color a = stops[i], b = stops[i + 1];
  return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f};
}

// Bands are stacked from the bottom up in equal heights, and a tick's value is a share of the
// bar's height, not a data value: 0 is the bottom and 1 the top.
void DrawColorScale(cairo_t* cr, const Rect& bar, const ColorScale& scale) {
  const std::size_t n = scale.bands.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Edges rounded to whole units, so that neighbouring bands meet without a seam.
    const double bottom = std::round(bar.Bottom() - bar.height * static_cast<double>(i) / n);
    // The same formula gives the bottom of the next band. Three bands in a bar from 0 to 100 have
    // their edges at 100, 67, 33 and 0.
    const double top = std::round(bar.Bottom() - bar.height * static_cast<double>(i + 1) / n);
    cairo_rectangle(cr, bar.x, top, bar.width, bottom - top);
    SetColor(cr, scale.bands[i]);
    cairo_fill(cr);
  }
  DrawFrame(cr, bar);
  const double right = bar.Right() + 1;
  for (const Tick& t : scale.ticks) {
    const double y = Crisp(bar.Bottom() - t.value * bar.height);
    cairo_move_to(cr, right, y);
    cairo_line_to(cr, right + TickLength, y);
  }
  if (!scale.ticks.empty()) StrokeInk(cr, 1);
  for (const Tick& t : scale.ticks) {
    DrawText(cr, t.label, right + TickLength + TickGap, bar.Bottom() - t.value * bar.height, TickStyle,
             Align::Start, Align::Middle);
  }
  // Mirrors DrawYLabel on the right side: the label stands beyond the widest tick label.
  const double labelX = right + TickLength + TickGap + WidestLabel(cr, scale.ticks) + 8 + LabelStyle.size / 2;
  DrawUpwardText(cr, scale.label, labelX, bar.y + bar.height / 2, LabelStyle);
}

}  // namespace figures
