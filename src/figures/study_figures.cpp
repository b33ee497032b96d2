#include "figures/study_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <utility>

namespace figures {

namespace {

bool Finite(double v) { return std::isfinite(v); }

bool Usable(const StudyPoint& p) {
  return p.replicates > 0 && std::all_of(p.swept.begin(), p.swept.end(), Finite);
}

// ---------------------------------------------------------------------------
// What the figures gather from the points

// The mean of the point means that are numbers, and the standard error of
// that mean from theirs: sqrt(sum of squares) / n, not a number when any
// standard error is not.
struct MeanSums {
  double sum = 0, squares = 0;
  int n = 0;

  void Add(const Estimate& e) {
    if (!Finite(e.mean)) return;
    sum += e.mean;
    squares += e.standardError * e.standardError;  // a NaN stays a NaN
    ++n;
  }
  Estimate Result() const {
    if (n == 0) return {};
    return {sum / n, std::sqrt(squares) / n};
  }
};

// The points that fall into one bin (of an axis, or a cell of a grid).
struct BinSums {
  int points = 0;
  std::int64_t replicates = 0;
  double valueSum = 0;  // of the points' values along the bin's axis
  MeanSums fA, fP, fPA, wars;

  void Add(const StudyPoint& p, double value) {
    ++points;
    replicates += p.replicates;
    valueSum += value;
    fA.Add(p.fA);
    fP.Add(p.fP);
    fPA.Add(p.fPA);
    wars.Add(p.wars);
  }
};

// The bins along a swept parameter: one per distinct value while there are
// at most `most` of them, otherwise `most` of equal width from the smallest
// value to the largest. Holds at most `most` values, however many it is
// made from.
class AxisBins {
 public:
  AxisBins() = default;
  AxisBins(std::span<const double> values, int most) {
    std::set<double> distinct;
    for (double v : values) {
      if (!Finite(v)) continue;
      v += 0.0;  // -0 and 0 are one value
      lowest_ = std::min(lowest_, v);
      highest_ = std::max(highest_, v);
      if (distinct.size() <= static_cast<std::size_t>(most)) distinct.insert(v);
    }
    if (distinct.size() <= static_cast<std::size_t>(most)) {
      values_.assign(distinct.begin(), distinct.end());
      count_ = static_cast<int>(values_.size());
    } else {
      binned_ = true;
      count_ = most;
    }
  }

  int Count() const { return count_; }
  // Bins of equal width rather than one per value.
  bool Binned() const { return binned_; }
  double Width() const { return (highest_ - lowest_) / count_; }
  double Lowest() const { return lowest_; }
  double Highest() const { return highest_; }

  // The bin of a value, or -1 for a value the axis does not take.
  int BinOf(double v) const {
    if (!Finite(v)) return -1;
    v += 0.0;
    if (!binned_) {
      const auto found = std::lower_bound(values_.begin(), values_.end(), v);
      return found != values_.end() && *found == v ? static_cast<int>(found - values_.begin()) : -1;
    }
    if (v < lowest_ || v > highest_) return -1;
    return std::clamp(static_cast<int>((v - lowest_) / (highest_ - lowest_) * count_), 0, count_ - 1);
  }
  // The smallest and largest value bin b takes in: its value, or its edges.
  double Low(int b) const { return binned_ ? lowest_ + Width() * b : values_[b]; }
  double High(int b) const { return binned_ ? (b + 1 == count_ ? highest_ : lowest_ + Width() * (b + 1)) : values_[b]; }

  // How the bins were made, for a caption: "" for one per value.
  std::string Description(const std::string& name) const {
    if (!binned_) return "";
    return name + " in " + std::to_string(count_) + " bins of width " + FormatNumber(Width());
  }

 private:
  std::vector<double> values_;  // one per bin, ascending, unless binned
  double lowest_ = std::numeric_limits<double>::infinity();
  double highest_ = -std::numeric_limits<double>::infinity();
  int count_ = 0;
  bool binned_ = false;
};

ValueMeans MeansOf(const BinSums& s, double low, double high) {
  const double value = low == high ? low : s.valueSum / s.points;
  return {value, s.points, s.replicates, low, high, s.fA.Result(), s.fP.Result(), s.fPA.Result(), s.wars.Result()};
}

// The points of a study read once: each checked, and the usable ones
// added to the bins of every axis, to the cells of a grid of two axes, and
// to the extremes the scatters' colour scales need.
struct Gathered {
  std::vector<AxisBins> axes;
  std::vector<std::vector<BinSums>> byAxis;  // [axis][bin]
  bool cells = false;                        // whether the grid cells below are gathered
  std::vector<BinSums> grid;                 // [up bin * across bins + across bin]
  BinSums all;
  std::uint64_t usable = 0;
  double mostWars = 0;  // the largest mean number of groups at war
};

Gathered Gather(const StudyShape& study, const PointSource& points, int most, bool cells) {
  Gathered g;
  for (const StudyAxis& axis : study.axes) g.axes.emplace_back(axis.values, most);
  for (const AxisBins& bins : g.axes) g.byAxis.emplace_back(static_cast<std::size_t>(bins.Count()));
  g.cells = cells && study.axes.size() == 2;
  if (g.cells) g.grid.resize(static_cast<std::size_t>(g.axes[0].Count()) * static_cast<std::size_t>(g.axes[1].Count()));
  std::uint64_t index = 0;
  std::vector<int> bins(study.axes.size());
  points([&](const StudyPoint& p) {
    ++index;
    if (p.swept.size() != study.axes.size()) {
      throw FigureError("cannot draw the study " + study.name + ": its point " + std::to_string(index) + " has " +
                        std::to_string(p.swept.size()) + " swept values for " + std::to_string(study.axes.size()) +
                        " swept parameters");
    }
    if (!Usable(p)) return;
    for (std::size_t k = 0; k < bins.size(); ++k) {
      bins[k] = g.axes[k].BinOf(p.swept[k]);
      if (bins[k] < 0) {
        throw FigureError("cannot draw the study " + study.name + ": its point " + std::to_string(index) +
                          " has the value " + FormatNumber(p.swept[k]) + " of " + study.axes[k].name +
                          ", which the study does not give it");
      }
    }
    ++g.usable;
    g.all.Add(p, 0);
    for (std::size_t k = 0; k < bins.size(); ++k) g.byAxis[k][static_cast<std::size_t>(bins[k])].Add(p, p.swept[k]);
    if (g.cells) {
      const std::size_t cell = static_cast<std::size_t>(bins[1]) * static_cast<std::size_t>(g.axes[0].Count()) +
                               static_cast<std::size_t>(bins[0]);
      g.grid[cell].Add(p, 0);
    }
    if (Finite(p.wars.mean)) g.mostWars = std::max(g.mostWars, p.wars.mean);
  });
  return g;
}

std::vector<ValueMeans> MeansAlong(const Gathered& g, std::size_t axis) {
  std::vector<ValueMeans> means;
  const AxisBins& bins = g.axes[axis];
  for (int b = 0; b < bins.Count(); ++b) {
    const BinSums& s = g.byAxis[axis][static_cast<std::size_t>(b)];
    if (s.points > 0) means.push_back(MeansOf(s, bins.Low(b), bins.High(b)));
  }
  return means;
}

// ---------------------------------------------------------------------------
// Figure geometry, in units.

constexpr double LeftMargin = 80;
constexpr double Top = 70;  // top of the panels, below the title and caption
constexpr double BottomMargin = 56;
constexpr double TitleTop = 14;
constexpr double CaptionMiddle = 42;

void DrawHeading(cairo_t* cr, const std::string& title, const std::string& caption) {
  DrawText(cr, title, LeftMargin, TitleTop, TitleStyle, Align::Start, Align::Start);
  DrawText(cr, caption, LeftMargin, CaptionMiddle, CaptionStyle, Align::Start, Align::Middle);
}

std::string Titled(const std::string& study, const std::string& what) {
  return study.empty() ? what : study + ": " + what;
}

// The top of an axis from 0 that holds every mean plus its standard error.
double UpperLimit(const std::vector<Estimate>& estimates) {
  double top = 0;
  for (const Estimate& e : estimates) {
    if (!Finite(e.mean)) continue;
    top = std::max(top, e.mean + (Finite(e.standardError) ? e.standardError : 0));
  }
  return NiceCeiling(top);
}

// The ticks of an axis from 0 to a top that NiceCeiling gave (1, 2 or 5
// times a power of ten): six at most, which always takes in the top itself.
std::vector<Tick> CountTicks(double top) { return NumberTicks(0, top, 6); }

// Ticks at the category (or grid) positions 0.5, 1.5, ..., labelled with
// the values, leaving labels out so that they stay `room` units apart.
std::vector<Tick> CategoryTicks(const std::vector<std::string>& labels, double length, double room) {
  const std::size_t n = labels.size();
  const std::size_t every =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(room * static_cast<double>(n) / length)));
  std::vector<Tick> ticks;
  for (std::size_t i = 0; i < n; ++i) ticks.push_back({static_cast<double>(i) + 0.5, i % every == 0 ? labels[i] : ""});
  return ticks;
}

// A standard-error bar: a vertical line from mean - se to mean + se with
// short caps, added to the current path.
void AddErrorBar(cairo_t* cr, const Panel& panel, double x, const Estimate& e) {
  if (!Finite(e.mean) || !Finite(e.standardError) || e.standardError <= 0) return;
  constexpr double cap = 3;
  const double low = panel.Y(std::max(panel.yMin, e.mean - e.standardError));
  const double high = panel.Y(std::min(panel.yMax, e.mean + e.standardError));
  cairo_move_to(cr, x, low);
  cairo_line_to(cr, x, high);
  cairo_move_to(cr, x - cap, low);
  cairo_line_to(cr, x + cap, low);
  cairo_move_to(cr, x - cap, high);
  cairo_line_to(cr, x + cap, high);
}

void Stroke(cairo_t* cr, Color color, double width) {
  cairo_save(cr);
  SetColor(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void AddDot(cairo_t* cr, double x, double y, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, radius, 0, 2 * std::numbers::pi);
}

// ---------------------------------------------------------------------------
// Means against one swept parameter

struct Series {
  Estimate ValueMeans::*estimate;
  Color color;
  double dodge;  // units left or right of the value, so that bars at one value do not hide each other
};

// One series on a panel: its standard-error bars, the line through its
// means and a dot at each mean.
void DrawMeans(cairo_t* cr, const Panel& panel, const std::vector<ValueMeans>& values, const Series& s) {
  for (const ValueMeans& v : values) AddErrorBar(cr, panel, panel.X(v.value) + s.dodge, v.*s.estimate);
  Stroke(cr, s.color, 1);
  bool started = false;
  int dots = 0;
  for (const ValueMeans& v : values) {
    const Estimate& e = v.*s.estimate;
    if (!Finite(e.mean)) continue;
    const double x = panel.X(v.value) + s.dodge, y = panel.Y(e.mean);
    if (started) {
      cairo_line_to(cr, x, y);
    } else {
      cairo_move_to(cr, x, y);
    }
    started = true;
    ++dots;
  }
  if (dots > 1) Stroke(cr, s.color, 1.5);
  cairo_new_path(cr);
  // Dots that keep apart when the values crowd.
  const double radius = std::clamp(panel.frame.width / static_cast<double>(values.size()) / 3, 1.5, 3.5);
  for (const ValueMeans& v : values) {
    const Estimate& e = v.*s.estimate;
    if (Finite(e.mean)) AddDot(cr, panel.X(v.value) + s.dodge, panel.Y(e.mean), radius);
  }
  SetColor(cr, s.color);
  cairo_fill(cr);
}

constexpr double MeansWidth = 900, MeansPanelWidth = 640;
constexpr double FrequencyHeight = 300, MeansGap = 16, WarsHeight = 160;
constexpr double MeansHeight = Top + FrequencyHeight + MeansGap + WarsHeight + BottomMargin;

// The two panels of a means figure and their axes.
struct MeansLayout {
  Panel frequencies, wars;
  std::vector<Tick> xTicks, warTicks;
};

// The x axis of a swept parameter from `low` to `high`, a little beyond
// both; ticks at the values themselves when they are few and far enough
// apart, nice round values otherwise.
MeansLayout LayOutMeans(double low, double high, const std::vector<double>& values, double warsTop) {
  MeansLayout l;
  l.frequencies.frame = {LeftMargin, Top, MeansPanelWidth, FrequencyHeight};
  l.frequencies.padding = 6;
  l.wars.frame = {LeftMargin, Top + FrequencyHeight + MeansGap, MeansPanelWidth, WarsHeight};
  l.wars.padding = 4;
  l.wars.yMax = warsTop;
  l.warTicks = CountTicks(warsTop);
  const double margin = high > low ? (high - low) * 0.06 : std::max(std::abs(low) * 0.1, 0.5);
  l.frequencies.xMin = l.wars.xMin = low - margin;
  l.frequencies.xMax = l.wars.xMax = high + margin;
  double closest = l.frequencies.frame.width;
  for (std::size_t i = 1; i < values.size(); ++i) {
    closest = std::min(closest, l.frequencies.X(values[i]) - l.frequencies.X(values[i - 1]));
  }
  if (!values.empty() && values.size() <= 10 && closest >= 40) {
    for (double v : values) l.xTicks.push_back({v, FormatNumber(v)});
  } else {
    l.xTicks = NumberTicks(l.frequencies.xMin, l.frequencies.xMax, static_cast<int>(MeansPanelWidth / 70) + 1);
  }
  return l;
}

// The frames, axes and legend of a means figure; the data go on top.
void DrawMeansFrame(cairo_t* cr, const MeansLayout& l, const std::string& parameter, const std::string& title,
                    const std::string& caption) {
  FillBackground(cr, MeansWidth, MeansHeight);
  DrawHeading(cr, title, caption);
  DrawFrame(cr, l.frequencies.frame);
  DrawXTicks(cr, l.frequencies, l.xTicks, false);
  const std::vector<Tick> unit = NumberTicks(0, 1, 6);
  DrawYTicks(cr, l.frequencies, unit);
  DrawYLabel(cr, l.frequencies, "mean frequency", unit);
  DrawFrame(cr, l.wars.frame);
  DrawXTicks(cr, l.wars, l.xTicks);
  DrawXLabel(cr, l.wars, parameter);
  DrawYTicks(cr, l.wars, l.warTicks);
  DrawYLabel(cr, l.wars, "groups at war", l.warTicks);
  DrawLegendColumn(cr, {{"A", ColorA}, {"P", ColorP}, {"PA", ColorPA}, {"groups at war", Ink}},
                   l.frequencies.frame.Right() + 24, Top);
}

StudyFigure MeansFigure(const std::string& name, const std::vector<ValueMeans>& values, const std::string& parameter,
                        const std::string& title, const std::string& caption) {
  std::vector<double> positions;
  std::vector<Estimate> warMeans;
  for (const ValueMeans& v : values) {
    positions.push_back(v.value);
    warMeans.push_back(v.wars);
  }
  const MeansLayout l = LayOutMeans(positions.front(), positions.back(), positions, UpperLimit(warMeans));
  return {name, MeansWidth, MeansHeight, {l.frequencies, l.wars}, [=](cairo_t* cr) {
            DrawMeansFrame(cr, l, parameter, title, caption);
            DrawMeans(cr, l.frequencies, values, {&ValueMeans::fA, ColorA, -4});
            DrawMeans(cr, l.frequencies, values, {&ValueMeans::fP, ColorP, 0});
            DrawMeans(cr, l.frequencies, values, {&ValueMeans::fPA, ColorPA, 4});
            DrawMeans(cr, l.wars, values, {&ValueMeans::wars, Ink, 0});
          }};
}

// ---------------------------------------------------------------------------
// Means of a single point (no swept parameter)

void DrawBars(cairo_t* cr, const Panel& panel, const std::vector<std::pair<Estimate, Color>>& bars) {
  constexpr double halfWidth = 0.3;  // of a category's width
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Estimate& e = bars[i].first;
    if (!Finite(e.mean)) continue;
    const double left = panel.X(static_cast<double>(i) + 0.5 - halfWidth);
    const double right = panel.X(static_cast<double>(i) + 0.5 + halfWidth);
    const double top = panel.Y(std::clamp(e.mean, panel.yMin, panel.yMax));
    cairo_rectangle(cr, left, top, right - left, panel.Y(0) - top);
    SetColor(cr, bars[i].second);
    cairo_fill(cr);
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    AddErrorBar(cr, panel, panel.X(static_cast<double>(i) + 0.5), bars[i].first);
  }
  Stroke(cr, Ink, 1.2);
}

constexpr double BarsWidth = 640, BarsHeight = 330;

StudyFigure PointFigure(const ValueMeans& means, const std::string& title, const std::string& caption) {
  Panel frequencies;
  frequencies.frame = {LeftMargin, Top, 330, BarsHeight};
  frequencies.xMax = 3;
  Panel wars;
  wars.frame = {frequencies.frame.Right() + 100, Top, 80, BarsHeight};
  wars.yMax = UpperLimit({means.wars});
  const double height = Top + BarsHeight + BottomMargin;
  return {"means", BarsWidth, height, {frequencies, wars}, [=](cairo_t* cr) {
            FillBackground(cr, BarsWidth, height);
            DrawHeading(cr, title, caption);
            const std::vector<Tick> unit = NumberTicks(0, 1, 6);
            DrawBars(cr, frequencies, {{means.fA, ColorA}, {means.fP, ColorP}, {means.fPA, ColorPA}});
            DrawFrame(cr, frequencies.frame);
            DrawXTicks(cr, frequencies, CategoryTicks({"A", "P", "PA"}, frequencies.frame.width, 0));
            DrawYTicks(cr, frequencies, unit);
            DrawYLabel(cr, frequencies, "mean frequency", unit);
            const std::vector<Tick> warTicks = CountTicks(wars.yMax);
            DrawBars(cr, wars, {{means.wars, Muted}});
            DrawFrame(cr, wars.frame);
            DrawXTicks(cr, wars, CategoryTicks({"wars"}, wars.frame.width, 0));
            DrawYTicks(cr, wars, warTicks);
            DrawYLabel(cr, wars, "groups at war", warTicks);
          }};
}

// ---------------------------------------------------------------------------
// Colour scales

ColorScale RampScale(double top, const std::string& label, bool integers = false) {
  ColorScale scale;
  constexpr int bands = 64;
  for (int b = 0; b < bands; ++b) scale.bands.push_back(RampColor((b + 0.5) / bands));
  for (const Tick& t : NumberTicks(0, top, 6, integers)) scale.ticks.push_back({t.value / top, t.label});
  scale.label = label;
  return scale;
}

// ---------------------------------------------------------------------------
// Heat maps over two swept parameters of a grid

// An axis of a heat map: categories 0 to n for one bin per value (each
// labelled with its value), or the range of the values for bins of equal
// width (with round ticks).
struct HeatAxis {
  double min = 0, max = 1;
  std::vector<double> edges;  // of the bins, in the axis' units: bins + 1 of them
  bool categories = true;
};

HeatAxis MakeHeatAxis(const AxisBins& bins) {
  HeatAxis axis;
  axis.categories = !bins.Binned();
  for (int b = 0; b <= bins.Count(); ++b) {
    axis.edges.push_back(axis.categories ? b : b == bins.Count() ? bins.Highest() : bins.Low(b));
  }
  axis.min = axis.edges.front();
  axis.max = axis.edges.back();
  return axis;
}

std::vector<Tick> HeatTicks(const HeatAxis& axis, const AxisBins& bins, double length, double room) {
  if (!axis.categories) return NumberTicks(axis.min, axis.max, static_cast<int>(length / (room + 20)) + 1);
  std::vector<std::string> labels;
  for (int b = 0; b < bins.Count(); ++b) labels.push_back(FormatNumber(bins.Low(b)));
  return CategoryTicks(labels, length, room);
}

// The cells' values, [up][across] as one list, for one summary.
struct HeatCell {
  Estimate estimate;
  std::int64_t replicates = 0;
  bool filled = false;  // a point lies in the cell
};

constexpr double HeatFrameWidth = 560, HeatFrameHeight = 480, HeatLeft = 90;
constexpr double ScaleGap = 30, ScaleWidth = 16;
constexpr double HeatWidth = 860;  // with the scale, when the cells hold their own labels
constexpr double SideLeft = 860, SideWidth = 260, SideHeight = 190, SideGap = 100, SideScaleGap = 16;
constexpr double SideFigureWidth = SideLeft + SideWidth + SideScaleGap + 12 + 100;
// The smallest cell that holds its mean, standard error and replicates.
constexpr double LabelledCellWidth = 48, LabelledCellHeight = 42;

struct HeatLayout {
  double width = 0, height = 0;
  Panel means, errors, replicates;
  bool labelled = false;  // three lines in each cell; otherwise the side panels
  std::vector<Tick> xTicks, yTicks;
};

HeatLayout LayOutHeatMap(const HeatAxis& across, const HeatAxis& up) {
  HeatLayout l;
  l.means.frame = {HeatLeft, Top, HeatFrameWidth, HeatFrameHeight};
  const std::size_t columns = across.edges.size() - 1, rows = up.edges.size() - 1;
  l.labelled = HeatFrameWidth / static_cast<double>(columns) >= LabelledCellWidth &&
               HeatFrameHeight / static_cast<double>(rows) >= LabelledCellHeight;
  l.errors.frame = {SideLeft, Top + 18, SideWidth, SideHeight};
  l.replicates.frame = {SideLeft, Top + 18 + SideHeight + SideGap, SideWidth, SideHeight};
  for (Panel* p : {&l.means, &l.errors, &l.replicates}) {
    p->xMin = across.min;
    p->xMax = across.max;
    p->yMin = up.min;
    p->yMax = up.max;
  }
  l.width = l.labelled ? HeatWidth : SideFigureWidth;
  l.height = Top + HeatFrameHeight + BottomMargin;
  return l;
}

// The cells a vector file (SVG or PDF) gets as shapes at most, over all
// of a heat map's panels; more are drawn there as an image of each panel
// at one pixel per unit, which shows them exactly as the PNG does, since
// their edges lie on whole units. cairo keeps a vector page's every shape
// in memory until the page is done.
constexpr std::size_t MostVectorCells = 1000;

// Fills the cells of a panel with colours from `color` (nullopt: no data),
// as shapes or, when `asImage`, through an image of the panel.
void FillCells(cairo_t* cr, const Panel& panel, const HeatAxis& across, const HeatAxis& up, bool asImage,
               const std::function<std::optional<Color>(std::size_t i, std::size_t j)>& color) {
  Surface image;
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> layer(nullptr, cairo_destroy);
  cairo_t* target = cr;
  if (asImage) {
    image.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(panel.frame.width)),
                                           static_cast<int>(std::ceil(panel.frame.height))));
    CheckCairo(image.get());
    RequireDrawingMemory();
    layer.reset(cairo_create(image.get()));
    CheckCairo(layer.get());
    cairo_translate(layer.get(), -panel.frame.x, -panel.frame.y);
    target = layer.get();
  }
  for (std::size_t j = 0; j + 1 < up.edges.size(); ++j) {
    for (std::size_t i = 0; i + 1 < across.edges.size(); ++i) {
      // Edges on whole units, so that neighbouring cells meet without a seam.
      const double left = std::round(panel.X(across.edges[i])), right = std::round(panel.X(across.edges[i + 1]));
      const double lower = std::round(panel.Y(up.edges[j])), upper = std::round(panel.Y(up.edges[j + 1]));
      cairo_rectangle(target, left, upper, right - left, lower - upper);
      SetColor(target, color(i, j).value_or(NoData));
      cairo_fill(target);
    }
  }
  if (!asImage) return;
  CheckCairo(layer.get());
  cairo_surface_flush(image.get());
  cairo_set_source_surface(cr, image.get(), panel.frame.x, panel.frame.y);
  cairo_rectangle(cr, panel.frame.x, panel.frame.y, panel.frame.width, panel.frame.height);
  cairo_fill(cr);
}

std::string CellNumber(double v, bool unit) {
  char text[32];
  std::snprintf(text, sizeof text, unit ? "%.2f" : "%.3g", v);
  return text;
}

struct HeatMapPlan {
  HeatAxis across, up;
  std::vector<Tick> xTicks, yTicks, sideXTicks, sideYTicks;
  std::vector<HeatCell> cells;  // [j * columns + i]
  double top = 1;               // of the colour scale
  double topError = 1;          // of the standard errors' scale
  std::int64_t mostReplicates = 1;
  bool unit = true;             // values from 0 to 1, written with two decimals
  std::vector<std::string> names;
};

void DrawHeatMap(cairo_t* cr, const HeatMapPlan& plan, const HeatLayout& l, const std::string& scaleLabel,
                 const std::string& title, const std::string& caption) {
  FillBackground(cr, l.width, l.height);
  DrawHeading(cr, title, caption);
  const std::size_t columns = plan.across.edges.size() - 1;
  auto cell = [&](std::size_t i, std::size_t j) -> const HeatCell& { return plan.cells[j * columns + i]; };
  const bool vector = cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE;
  const bool asImage = vector && plan.cells.size() * (l.labelled ? 1 : 3) > MostVectorCells;
  FillCells(cr, l.means, plan.across, plan.up, asImage, [&](std::size_t i, std::size_t j) -> std::optional<Color> {
    const HeatCell& c = cell(i, j);
    if (!c.filled || !Finite(c.estimate.mean)) return std::nullopt;
    return RampColor(c.estimate.mean / plan.top);
  });
  // The labels of the cells: the mean; with room, its standard error and
  // the replicates under it.
  const double cellHeight = l.means.frame.height / static_cast<double>(plan.up.edges.size() - 1);
  const double cellWidth = l.means.frame.width / static_cast<double>(columns);
  const bool oneLine = cellWidth >= 44 && cellHeight >= 20;
  for (std::size_t j = 0; j + 1 < plan.up.edges.size() && oneLine; ++j) {
    for (std::size_t i = 0; i < columns; ++i) {
      const HeatCell& c = cell(i, j);
      if (!c.filled || !Finite(c.estimate.mean)) continue;
      const double t = c.estimate.mean / plan.top;
      const TextStyle style{TickStyle.size, false, t < 0.6 ? Paper : Ink};
      const double x = l.means.X((plan.across.edges[i] + plan.across.edges[i + 1]) / 2);
      const double y = l.means.Y((plan.up.edges[j] + plan.up.edges[j + 1]) / 2);
      if (!l.labelled) {
        DrawText(cr, CellNumber(c.estimate.mean, plan.unit), x, y, style, Align::Middle, Align::Middle);
        continue;
      }
      constexpr double line = 13;
      DrawText(cr, CellNumber(c.estimate.mean, plan.unit), x, y - line, style, Align::Middle, Align::Middle);
      if (Finite(c.estimate.standardError)) {
        DrawText(cr, "\u00b1 " + CellNumber(c.estimate.standardError, false), x, y, style, Align::Middle, Align::Middle);
      }
      DrawText(cr, "n = " + std::to_string(c.replicates), x, y + line, style, Align::Middle, Align::Middle);
    }
  }
  DrawFrame(cr, l.means.frame);
  DrawXTicks(cr, l.means, plan.xTicks);
  DrawYTicks(cr, l.means, plan.yTicks);
  DrawXLabel(cr, l.means, plan.names[0]);
  DrawYLabel(cr, l.means, plan.names[1], plan.yTicks);
  DrawColorScale(cr, {l.means.frame.Right() + ScaleGap, Top, ScaleWidth, HeatFrameHeight},
                 RampScale(plan.top, scaleLabel));
  if (l.labelled) return;

  // Beside it, the standard error of each cell's mean and its replicates.
  struct Side {
    const Panel& panel;
    const char* heading;
    std::function<std::optional<Color>(const HeatCell&)> color;
    ColorScale scale;
  };
  const Side sides[] = {
      {l.errors, "standard error",
       [&](const HeatCell& c) -> std::optional<Color> {
         if (!c.filled || !Finite(c.estimate.standardError)) return std::nullopt;
         return RampColor(c.estimate.standardError / plan.topError);
       },
       RampScale(plan.topError, "")},
      {l.replicates, "replicates",
       [&](const HeatCell& c) -> std::optional<Color> {
         if (!c.filled) return std::nullopt;
         return RampColor(static_cast<double>(c.replicates) / static_cast<double>(plan.mostReplicates));
       },
       RampScale(static_cast<double>(plan.mostReplicates), "", true)},
  };
  for (const Side& side : sides) {
    FillCells(cr, side.panel, plan.across, plan.up, asImage,
              [&](std::size_t i, std::size_t j) { return side.color(cell(i, j)); });
    DrawFrame(cr, side.panel.frame);
    DrawText(cr, side.heading, side.panel.frame.x, side.panel.frame.y - 8, LabelStyle, Align::Start, Align::End);
    DrawXTicks(cr, side.panel, plan.sideXTicks);
    DrawYTicks(cr, side.panel, plan.sideYTicks);
    DrawColorScale(cr, {side.panel.frame.Right() + SideScaleGap, side.panel.frame.y, 12, side.panel.frame.height},
                   side.scale);
  }
}

std::vector<StudyFigure> HeatMaps(const StudyShape& study, const Gathered& g, const std::vector<std::string>& parts) {
  const AxisBins& acrossBins = g.axes[0];
  const AxisBins& upBins = g.axes[1];
  HeatMapPlan base;
  base.across = MakeHeatAxis(acrossBins);
  base.up = MakeHeatAxis(upBins);
  base.names = {study.axes[0].name, study.axes[1].name};
  base.xTicks = HeatTicks(base.across, acrossBins, HeatFrameWidth, 48);
  base.yTicks = HeatTicks(base.up, upBins, HeatFrameHeight, 18);
  base.sideXTicks = HeatTicks(base.across, acrossBins, SideWidth, 40);
  base.sideYTicks = HeatTicks(base.up, upBins, SideHeight, 16);
  const HeatLayout layout = LayOutHeatMap(base.across, base.up);

  bool complete = true;
  for (const BinSums& s : g.grid) complete = complete && s.points > 0;
  std::string caption = "each cell: the mean over the replicates of its point";
  const std::string binsAcross = acrossBins.Description(study.axes[0].name);
  const std::string binsUp = upBins.Description(study.axes[1].name);
  if (!binsAcross.empty() || !binsUp.empty()) {
    caption = "each cell: the mean of the point means in it (" + binsAcross +
              (!binsAcross.empty() && !binsUp.empty() ? ", " : "") + binsUp + ")";
  }
  caption += layout.labelled ? ", \u00b1 its standard error, and n, the replicates it holds"
                             : "; right: its standard error and the replicates it holds";
  if (!complete) caption += "; light grey: no point";

  const std::string by = " by " + study.axes[0].name + " and " + study.axes[1].name;
  const std::string stem = "-by-" + parts[0] + "-and-" + parts[1];
  struct Summary {
    const char* file;
    MeanSums BinSums::*sums;
    bool unit;
    const char* scaleLabel;
    const char* what;
  };
  std::vector<StudyFigure> figures;
  for (const Summary& s : {Summary{"fPA", &BinSums::fPA, true, "mean fPA", "mean fPA"},
                           Summary{"wars", &BinSums::wars, false, "mean groups at war", "mean groups at war"}}) {
    HeatMapPlan plan = base;
    plan.unit = s.unit;
    double most = 0, mostError = 0;
    for (const BinSums& b : g.grid) {
      HeatCell c;
      c.filled = b.points > 0;
      c.estimate = (b.*s.sums).Result();
      c.replicates = b.replicates;
      plan.cells.push_back(c);
      if (Finite(c.estimate.mean)) most = std::max(most, c.estimate.mean);
      if (Finite(c.estimate.standardError)) mostError = std::max(mostError, c.estimate.standardError);
      plan.mostReplicates = std::max(plan.mostReplicates, c.replicates);
    }
    plan.top = s.unit ? 1 : NiceCeiling(most);
    plan.topError = NiceCeiling(mostError);
    const std::string title = Titled(study.name, std::string(s.what) + by);
    std::vector<Panel> panels = {layout.means};
    if (!layout.labelled) panels.insert(panels.end(), {layout.errors, layout.replicates});
    figures.push_back({s.file + stem, layout.width, layout.height, panels,
                       [plan, layout, label = std::string(s.scaleLabel), title, caption](cairo_t* cr) {
                         DrawHeatMap(cr, plan, layout, label, title, caption);
                       }});
  }
  return figures;
}

// ---------------------------------------------------------------------------
// Scatters of a Latin hypercube's points

// Dots drawn as vector shapes into an SVG or PDF file at most; a scatter of
// more (points times panels) is drawn there as an image of each panel at
// twice the resolution, since cairo holds a vector page's every shape in
// memory until the page is done (about 1.5 kB a dot).
constexpr std::uint64_t MostVectorDots = 5000;
constexpr double LayerResolution = 2;

double DotRadius(std::uint64_t points, const Rect& frame) {
  const double spacing = std::sqrt(frame.width * frame.height / static_cast<double>(std::max<std::uint64_t>(points, 1)));
  return std::clamp(spacing * 0.3, 1.2, 4.0);
}

// An axis of a scatter panel: the values' range, a little beyond both ends.
void SetRange(double low, double high, double& min, double& max) {
  const double margin = high > low ? (high - low) * 0.04 : std::max(std::abs(low) * 0.1, 0.5);
  min = low - margin;
  max = high + margin;
}

// Where one panel's dots go, and the parameters it plots.
struct ScatterPanel {
  Panel panel;
  std::size_t across, up;
};

// Draws the dots of every usable point into every panel, as the points are
// read: straight onto the surface, or onto one image per panel that is
// then painted onto the surface (see MostVectorDots).
void DrawDots(cairo_t* cr, const std::vector<ScatterPanel>& panels, const PointSource& points,
              Estimate StudyPoint::*summary, double top, double radius, std::uint64_t usable) {
  const bool vector = cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE;
  const bool layered = vector && usable * panels.size() > MostVectorDots;
  struct Layer {
    Surface surface;
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr{nullptr, cairo_destroy};
  };
  std::vector<Layer> layers;
  if (layered) {
    for (const ScatterPanel& p : panels) {
      Layer layer;
      layer.surface.reset(cairo_image_surface_create(
          CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(p.panel.frame.width * LayerResolution)),
          static_cast<int>(std::ceil(p.panel.frame.height * LayerResolution))));
      CheckCairo(layer.surface.get());
      cairo_surface_set_device_scale(layer.surface.get(), LayerResolution, LayerResolution);
      layer.cr.reset(cairo_create(layer.surface.get()));
      CheckCairo(layer.cr.get());
      cairo_translate(layer.cr.get(), -p.panel.frame.x, -p.panel.frame.y);
      cairo_set_line_width(layer.cr.get(), 0.5);
      layers.push_back(std::move(layer));
    }
    RequireDrawingMemory();
  }
  cairo_save(cr);
  cairo_set_line_width(cr, 0.5);
  points([&](const StudyPoint& p) {
    if (!Usable(p)) return;
    const Estimate& e = p.*summary;
    if (!Finite(e.mean)) return;
    const Color fill = RampColor(e.mean / top);
    for (std::size_t k = 0; k < panels.size(); ++k) {
      cairo_t* target = layered ? layers[k].cr.get() : cr;
      const Panel& panel = panels[k].panel;
      AddDot(target, panel.X(p.swept[panels[k].across]), panel.Y(p.swept[panels[k].up]), radius);
      SetColor(target, fill);
      cairo_fill_preserve(target);
      cairo_set_source_rgba(target, 0, 0, 0, 0.55);
      cairo_stroke(target);
    }
  });
  cairo_restore(cr);
  for (std::size_t k = 0; k < layers.size(); ++k) {
    CheckCairo(layers[k].cr.get());
    cairo_surface_flush(layers[k].surface.get());
    const Rect& frame = panels[k].panel.frame;
    cairo_set_source_surface(cr, layers[k].surface.get(), frame.x, frame.y);
    cairo_rectangle(cr, frame.x, frame.y, frame.width, frame.height);
    cairo_fill(cr);
  }
}

// A scatter of two parameters, or the matrix of every pair.
std::vector<StudyFigure> Scatters(const StudyShape& study, const Gathered& g, const PointSource& points,
                                  const std::vector<std::string>& parts) {
  const std::size_t k = study.axes.size();
  std::vector<ScatterPanel> panels;
  double width = 0, height = 0;
  Rect scale;
  const bool matrix = k > 2;
  double side = HeatFrameWidth;
  constexpr double gap = 12;
  if (!matrix) {
    ScatterPanel p{{}, 0, 1};
    p.panel.frame = {HeatLeft, Top, HeatFrameWidth, HeatFrameHeight};
    panels.push_back(p);
    scale = {p.panel.frame.Right() + ScaleGap, Top, ScaleWidth, HeatFrameHeight};
    width = HeatWidth;
    height = Top + HeatFrameHeight + BottomMargin;
  } else {
    // Row r holds parameter r + 1 up; column c parameter c across; c <= r.
    const double n = static_cast<double>(k - 1);
    side = std::clamp(std::floor((640 - gap * (n - 1)) / n), 70.0, 220.0);
    for (std::size_t r = 0; r + 1 < k; ++r) {
      for (std::size_t c = 0; c <= r; ++c) {
        ScatterPanel p{{}, c, r + 1};
        p.panel.frame = {HeatLeft + static_cast<double>(c) * (side + gap), Top + static_cast<double>(r) * (side + gap),
                         side, side};
        panels.push_back(p);
      }
    }
    const double extent = n * side + (n - 1) * gap;
    scale = {HeatLeft + extent + ScaleGap, Top, ScaleWidth, std::min(extent, HeatFrameHeight)};
    width = scale.Right() + 110;
    height = Top + extent + BottomMargin;
  }
  for (ScatterPanel& p : panels) {
    SetRange(g.axes[p.across].Lowest(), g.axes[p.across].Highest(), p.panel.xMin, p.panel.xMax);
    SetRange(g.axes[p.up].Lowest(), g.axes[p.up].Highest(), p.panel.yMin, p.panel.yMax);
  }
  const double radius = DotRadius(g.usable, panels.front().panel.frame);
  const int tickCount = static_cast<int>(side / 70) + 1;

  std::vector<StudyFigure> figures;
  struct Summary {
    const char* file;
    Estimate StudyPoint::*estimate;
    double top;
    const char* what;
  };
  const std::string caption = "each dot: a sampled point, coloured by its mean over its replicates";
  for (const Summary& s : {Summary{"fPA", &StudyPoint::fPA, 1, "mean fPA"},
                           Summary{"wars", &StudyPoint::wars, NiceCeiling(g.mostWars), "mean groups at war"}}) {
    const std::string name = matrix ? std::string(s.file) + "-scatter-matrix"
                                    : std::string(s.file) + "-by-" + parts[0] + "-and-" + parts[1];
    const std::string title =
        Titled(study.name, std::string(s.what) + (matrix ? " by pairs of parameters"
                                                         : " by " + study.axes[0].name + " and " + study.axes[1].name));
    std::vector<std::string> names;
    for (const StudyAxis& a : study.axes) names.push_back(a.name);
    std::vector<Panel> framed;
    for (const ScatterPanel& p : panels) framed.push_back(p.panel);
    const std::uint64_t usable = g.usable;
    figures.push_back({name, width, height, framed, [=](cairo_t* cr) {
                         FillBackground(cr, width, height);
                         DrawHeading(cr, title, caption);
                         DrawDots(cr, panels, points, s.estimate, s.top, radius, usable);
                         for (const ScatterPanel& p : panels) {
                           DrawFrame(cr, p.panel.frame);
                           const bool bottom = !matrix || p.up + 1 == k;
                           const bool left = !matrix || p.across == 0;
                           const std::vector<Tick> xTicks = NumberTicks(p.panel.xMin, p.panel.xMax, tickCount);
                           const std::vector<Tick> yTicks = NumberTicks(p.panel.yMin, p.panel.yMax, tickCount);
                           DrawXTicks(cr, p.panel, xTicks, bottom);
                           if (bottom) DrawXLabel(cr, p.panel, names[p.across]);
                           if (left) {
                             DrawYTicks(cr, p.panel, yTicks);
                             DrawYLabel(cr, p.panel, names[p.up], yTicks);
                           }
                         }
                         DrawColorScale(cr, scale, RampScale(s.top, s.what));
                       }});
  }
  return figures;
}

// A Latin hypercube of one parameter: a dot per point at its value and its
// means; no lines and no bars, since no two points share a value.
StudyFigure SampledMeansFigure(const StudyShape& study, const Gathered& g, const PointSource& points,
                               const std::string& part) {
  const MeansLayout l = LayOutMeans(g.axes[0].Lowest(), g.axes[0].Highest(), {}, NiceCeiling(g.mostWars));
  const std::string name = study.axes[0].name;
  const std::string title = Titled(study.name, "means by " + name);
  const std::string caption = "each dot: a sampled point's mean over its replicates";
  const double radius = std::clamp(DotRadius(g.usable, l.frequencies.frame) * 0.6, 1.2, 3.5);
  return {"means-by-" + part, MeansWidth, MeansHeight, {l.frequencies, l.wars}, [=](cairo_t* cr) {
            DrawMeansFrame(cr, l, name, title, caption);
            struct Dots {
              const Panel& panel;
              Estimate StudyPoint::*estimate;
              Color color;
            };
            const Dots dots[] = {{l.frequencies, &StudyPoint::fA, ColorA},
                                 {l.frequencies, &StudyPoint::fP, ColorP},
                                 {l.frequencies, &StudyPoint::fPA, ColorPA},
                                 {l.wars, &StudyPoint::wars, Ink}};
            points([&](const StudyPoint& p) {
              if (!Usable(p)) return;
              for (const Dots& d : dots) {
                const Estimate& e = p.*d.estimate;
                if (!Finite(e.mean)) continue;
                AddDot(cr, d.panel.X(p.swept[0]), d.panel.Y(std::clamp(e.mean, d.panel.yMin, d.panel.yMax)), radius);
                SetColor(cr, d.color);
                cairo_fill(cr);
              }
            });
          }};
}

// ---------------------------------------------------------------------------
// Files

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

std::vector<std::string> FileNameParts(const StudyShape& study) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < study.axes.size(); ++i) {
    std::string part = FileNamePart(study.axes[i].name);
    if (std::find(parts.begin(), parts.end(), part) != parts.end()) part.append("-").append(std::to_string(i + 1));
    parts.push_back(part);
  }
  return parts;
}

std::string MeansCaption(const std::string& what, const AxisBins& bins, const std::string& name) {
  std::string caption = what;
  if (bins.Binned()) caption += " (" + bins.Description(name) + ")";
  return caption;
}

}  // namespace

std::vector<ValueMeans> MeansByValue(const StudyShape& study, const PointSource& points, std::size_t index,
                                     int bins) {
  const Gathered g = Gather(study, points, bins, false);
  if (index >= g.axes.size()) return {};
  return MeansAlong(g, index);
}

std::string FileNamePart(std::string_view name) {
  std::string part;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '+' || u >= 0x80;
    part += kept ? c : '_';
  }
  if (part.empty()) return "parameter";
  if (part[0] == '.') part[0] = '_';
  return part;
}

std::vector<StudyFigure> PlanStudyFigures(const StudyShape& study, const PointSource& points) {
  const std::size_t k = study.axes.size();
  const bool heat = !study.sampled && k == 2;
  const Gathered g = Gather(study, points, heat ? HeatBins : LineBins, heat);
  if (g.usable == 0) return {};
  const std::vector<std::string> parts = FileNameParts(study);
  std::vector<StudyFigure> figures;

  if (k == 0) {
    const ValueMeans means = MeansOf(g.all, 0, 0);
    const std::string caption =
        (g.usable == 1 ? "bars: the mean over " + std::to_string(g.all.replicates) + " replicates"
                       : "bars: the mean of " + std::to_string(g.usable) + " points' means") +
        "; lines: \u00b1 one standard error";
    figures.push_back(PointFigure(means, Titled(study.name, "means"), caption));
  } else if (study.sampled && k == 1) {
    figures.push_back(SampledMeansFigure(study, g, points, parts[0]));
  } else if (study.sampled) {
    figures = Scatters(study, g, points, parts);
  } else if (k == 1) {
    const std::string& name = study.axes[0].name;
    figures.push_back(MeansFigure("means-by-" + parts[0], MeansAlong(g, 0), name, Titled(study.name, "means by " + name),
                                  MeansCaption("points: the mean over each point's replicates", g.axes[0], name) +
                                      "; bars: \u00b1 one standard error"));
  } else if (k == 2) {
    figures = HeatMaps(study, g, parts);
  } else {
    for (std::size_t a = 0; a < k; ++a) {
      std::vector<std::string> others;
      for (std::size_t i = 0; i < k; ++i) {
        if (i != a) others.push_back(study.axes[i].name);
      }
      const std::string& name = study.axes[a].name;
      const std::string caption =
          MeansCaption("points: the mean over " + JoinNames(others) + " of the point means", g.axes[a], name) +
          "; bars: \u00b1 one standard error from the replicates";
      figures.push_back(
          MeansFigure("means-by-" + parts[a], MeansAlong(g, a), name, Titled(study.name, "means by " + name), caption));
    }
  }
  return figures;
}

std::vector<std::string> WriteStudyFigures(const StudyShape& study, const PointSource& points,
                                           const std::string& directory, const std::function<void()>& checkpoint) {
  const std::vector<StudyFigure> figures = PlanStudyFigures(study, points);
  // Every file written under its temporary name first; only then are they
  // renamed into place.
  std::vector<PendingFigure> pending;
  std::vector<std::string> written;
  for (const StudyFigure& figure : figures) {
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Svg}) {
      if (checkpoint) checkpoint();
      const std::string file = figure.name + std::string(ExtensionOf(format));
      pending.push_back(PrepareFigureFile((std::filesystem::path(directory) / file).string(), format, figure.width,
                                          figure.height, figure.draw));
      written.push_back(file);
    }
  }
  for (PendingFigure& p : pending) p.Commit();
  return written;
}

}  // namespace figures
