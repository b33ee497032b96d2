#include "figures/study_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <utility>

#include "figures/drawing.h"
#include "figures/output.h"

namespace figures {

namespace {

bool Finite(double v) { return std::isfinite(v); }

bool Usable(const StudyPoint& p) {
  return p.replicates > 0 && std::all_of(p.swept.begin(), p.swept.end(), Finite);
}

void CheckPoints(const StudySummary& study) {
  for (std::size_t i = 0; i < study.points.size(); ++i) {
    if (study.points[i].swept.size() != study.sweptNames.size()) {
      throw FigureError("cannot draw the study " + study.name + ": its point " + std::to_string(i + 1) + " has " +
                        std::to_string(study.points[i].swept.size()) + " swept values for " +
                        std::to_string(study.sweptNames.size()) + " swept parameters");
    }
  }
}

// The mean of the estimates' means that are numbers, with the standard
// error of that mean from theirs.
Estimate Combine(const std::vector<const StudyPoint*>& points, Estimate StudyPoint::*series) {
  double sum = 0, squares = 0;
  int n = 0;
  for (const StudyPoint* p : points) {
    const Estimate& e = p->*series;
    if (!Finite(e.mean)) continue;
    sum += e.mean;
    squares += e.standardError * e.standardError;  // a NaN stays a NaN
    ++n;
  }
  if (n == 0) return {};
  return {sum / n, std::sqrt(squares) / n};
}

ValueMeans CombinePoints(double value, const std::vector<const StudyPoint*>& points) {
  return {value,
          static_cast<int>(points.size()),
          Combine(points, &StudyPoint::fA),
          Combine(points, &StudyPoint::fP),
          Combine(points, &StudyPoint::fPA),
          Combine(points, &StudyPoint::wars)};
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
  for (const ValueMeans& v : values) {
    const Estimate& e = v.*s.estimate;
    if (!Finite(e.mean)) continue;
    const double x = panel.X(v.value) + s.dodge, y = panel.Y(e.mean);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, 3.5, 0, 2 * std::numbers::pi);
  }
  SetColor(cr, s.color);
  cairo_fill(cr);
}

// The x axis of a swept parameter: a little beyond its smallest and largest
// value; ticks at the values themselves when they are few and far enough
// apart, nice round values otherwise.
std::vector<Tick> SweptAxis(Panel& top, Panel& bottom, const std::vector<ValueMeans>& values) {
  double low = values.front().value, high = values.back().value;
  const double margin = high > low ? (high - low) * 0.06 : std::max(std::abs(low) * 0.1, 0.5);
  top.xMin = bottom.xMin = low - margin;
  top.xMax = bottom.xMax = high + margin;
  double closest = top.frame.width;
  for (std::size_t i = 1; i < values.size(); ++i) {
    closest = std::min(closest, top.X(values[i].value) - top.X(values[i - 1].value));
  }
  if (values.size() <= 10 && closest >= 40) {
    std::vector<Tick> ticks;
    for (const ValueMeans& v : values) ticks.push_back({v.value, FormatNumber(v.value)});
    return ticks;
  }
  return NumberTicks(top.xMin, top.xMax, static_cast<int>(top.frame.width / 70) + 1);
}

constexpr double MeansWidth = 900, MeansPanelWidth = 640;
constexpr double FrequencyHeight = 300, MeansGap = 16, WarsHeight = 160;

void DrawMeansFigure(cairo_t* cr, const std::vector<ValueMeans>& values, const std::string& parameter,
                     const std::string& title, const std::string& caption, double height) {
  FillBackground(cr, MeansWidth, height);
  DrawHeading(cr, title, caption);

  Panel frequencies, wars;
  frequencies.frame = {LeftMargin, Top, MeansPanelWidth, FrequencyHeight};
  frequencies.padding = 6;
  wars.frame = {LeftMargin, Top + FrequencyHeight + MeansGap, MeansPanelWidth, WarsHeight};
  wars.padding = 4;
  std::vector<Estimate> warMeans;
  for (const ValueMeans& v : values) warMeans.push_back(v.wars);
  wars.yMax = UpperLimit(warMeans);
  const std::vector<Tick> xTicks = SweptAxis(frequencies, wars, values);

  DrawFrame(cr, frequencies.frame);
  DrawXTicks(cr, frequencies, xTicks, false);
  const std::vector<Tick> unit = NumberTicks(0, 1, 6);
  DrawYTicks(cr, frequencies, unit);
  DrawYLabel(cr, frequencies, "mean frequency", unit);
  DrawMeans(cr, frequencies, values, {&ValueMeans::fA, ColorA, -4});
  DrawMeans(cr, frequencies, values, {&ValueMeans::fP, ColorP, 0});
  DrawMeans(cr, frequencies, values, {&ValueMeans::fPA, ColorPA, 4});

  DrawFrame(cr, wars.frame);
  DrawXTicks(cr, wars, xTicks);
  DrawXLabel(cr, wars, parameter);
  const std::vector<Tick> warTicks = NumberTicks(0, wars.yMax, 5);
  DrawYTicks(cr, wars, warTicks);
  DrawYLabel(cr, wars, "groups at war", warTicks);
  DrawMeans(cr, wars, values, {&ValueMeans::wars, Ink, 0});

  DrawLegendColumn(cr, {{"A", ColorA}, {"P", ColorP}, {"PA", ColorPA}, {"groups at war", Ink}},
                   frequencies.frame.Right() + 24, Top);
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

void DrawPointFigure(cairo_t* cr, const ValueMeans& means, const std::string& title, const std::string& caption,
                     double height) {
  FillBackground(cr, BarsWidth, height);
  DrawHeading(cr, title, caption);

  Panel frequencies;
  frequencies.frame = {LeftMargin, Top, 330, BarsHeight};
  frequencies.xMax = 3;
  const std::vector<Tick> unit = NumberTicks(0, 1, 6);
  DrawBars(cr, frequencies, {{means.fA, ColorA}, {means.fP, ColorP}, {means.fPA, ColorPA}});
  DrawFrame(cr, frequencies.frame);
  DrawXTicks(cr, frequencies, CategoryTicks({"A", "P", "PA"}, frequencies.frame.width, 0));
  DrawYTicks(cr, frequencies, unit);
  DrawYLabel(cr, frequencies, "mean frequency", unit);

  Panel wars;
  wars.frame = {frequencies.frame.Right() + 100, Top, 80, BarsHeight};
  wars.yMax = UpperLimit({means.wars});
  const std::vector<Tick> warTicks = NumberTicks(0, wars.yMax, 5);
  DrawBars(cr, wars, {{means.wars, Muted}});
  DrawFrame(cr, wars.frame);
  DrawXTicks(cr, wars, CategoryTicks({"wars"}, wars.frame.width, 0));
  DrawYTicks(cr, wars, warTicks);
  DrawYLabel(cr, wars, "groups at war", warTicks);
}

// ---------------------------------------------------------------------------
// Heat maps over two swept parameters

struct Grid {
  std::vector<double> across, up;                 // distinct values, ascending
  std::vector<std::vector<Estimate>> fPA, wars;   // [up][across]; no mean where no point
  bool complete = true;
};

std::size_t IndexOf(const std::vector<double>& values, double v) {
  return static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), v) - values.begin());
}

Grid MakeGrid(const std::vector<const StudyPoint*>& points) {
  Grid grid;
  std::map<std::pair<double, double>, std::vector<const StudyPoint*>> cells;
  for (const StudyPoint* p : points) {
    grid.across.push_back(p->swept[0]);
    grid.up.push_back(p->swept[1]);
    cells[{p->swept[0], p->swept[1]}].push_back(p);
  }
  for (std::vector<double>* v : {&grid.across, &grid.up}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  grid.fPA.assign(grid.up.size(), std::vector<Estimate>(grid.across.size()));
  grid.wars = grid.fPA;
  grid.complete = cells.size() == grid.across.size() * grid.up.size();
  for (const auto& [at, cellPoints] : cells) {
    const std::size_t i = IndexOf(grid.across, at.first), j = IndexOf(grid.up, at.second);
    grid.fPA[j][i] = Combine(cellPoints, &StudyPoint::fPA);
    grid.wars[j][i] = Combine(cellPoints, &StudyPoint::wars);
  }
  return grid;
}

std::vector<std::string> Labels(const std::vector<double>& values) {
  std::vector<std::string> labels;
  for (double v : values) labels.push_back(FormatNumber(v));
  return labels;
}

constexpr double HeatWidth = 860, HeatFrameWidth = 560, HeatFrameHeight = 480, HeatLeft = 90;

void DrawHeatMap(cairo_t* cr, const Grid& grid, const std::vector<std::vector<Estimate>>& cells, double top,
                 const std::string& scaleLabel, const std::vector<std::string>& names, const std::string& title,
                 const std::string& caption, double height) {
  FillBackground(cr, HeatWidth, height);
  DrawHeading(cr, title, caption);

  Panel panel;
  panel.frame = {HeatLeft, Top, HeatFrameWidth, HeatFrameHeight};
  panel.xMax = static_cast<double>(grid.across.size());
  panel.yMax = static_cast<double>(grid.up.size());
  const double cellWidth = panel.frame.width / panel.xMax, cellHeight = panel.frame.height / panel.yMax;
  const bool labelled = cellWidth >= 44 && cellHeight >= 20;
  for (std::size_t j = 0; j < grid.up.size(); ++j) {
    for (std::size_t i = 0; i < grid.across.size(); ++i) {
      // Edges on whole units, so that neighbouring cells meet without a seam.
      const double left = std::round(panel.X(static_cast<double>(i)));
      const double right = std::round(panel.X(static_cast<double>(i + 1)));
      const double lower = std::round(panel.Y(static_cast<double>(j)));
      const double upper = std::round(panel.Y(static_cast<double>(j + 1)));
      const Estimate& e = cells[j][i];
      const double t = e.mean / top;
      cairo_rectangle(cr, left, upper, right - left, lower - upper);
      SetColor(cr, Finite(e.mean) ? RampColor(t) : NoData);
      cairo_fill(cr);
      if (labelled && Finite(e.mean)) {
        char text[32];
        std::snprintf(text, sizeof text, top <= 1 ? "%.2f" : "%.3g", e.mean);
        const TextStyle style{TickStyle.size, false, t < 0.6 ? Paper : Ink};
        DrawText(cr, text, (left + right) / 2, (upper + lower) / 2, style, Align::Middle, Align::Middle);
      }
    }
  }
  DrawFrame(cr, panel.frame);
  const std::vector<Tick> xTicks = CategoryTicks(Labels(grid.across), panel.frame.width, 48);
  const std::vector<Tick> yTicks = CategoryTicks(Labels(grid.up), panel.frame.height, 18);
  DrawXTicks(cr, panel, xTicks);
  DrawYTicks(cr, panel, yTicks);
  DrawXLabel(cr, panel, names[0]);
  DrawYLabel(cr, panel, names[1], yTicks);

  ColorScale scale;
  constexpr int bands = 64;
  for (int b = 0; b < bands; ++b) scale.bands.push_back(RampColor((b + 0.5) / bands));
  for (Tick t : NumberTicks(0, top, 6)) scale.ticks.push_back({t.value / top, t.label});
  scale.label = scaleLabel;
  DrawColorScale(cr, {panel.frame.Right() + 30, Top, 16, HeatFrameHeight}, scale);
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

class FigureWriter {
 public:
  explicit FigureWriter(const std::string& directory) : directory_(directory) {}

  // NAME.png and NAME.svg, each figure width x height units.
  void Write(const std::string& name, double width, double height, const DrawFunction& draw) {
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Svg}) {
      const std::string file = name + std::string(ExtensionOf(format));
      WriteFigureFile((directory_ / file).string(), format, width, height, draw);
      written_.push_back(file);
    }
  }
  std::vector<std::string> Written() && { return std::move(written_); }

 private:
  std::filesystem::path directory_;
  std::vector<std::string> written_;
};

}  // namespace

std::vector<ValueMeans> MeansByValue(const StudySummary& study, std::size_t index) {
  CheckPoints(study);
  std::map<double, std::vector<const StudyPoint*>> byValue;
  if (index < study.sweptNames.size()) {
    for (const StudyPoint& p : study.points) {
      if (Usable(p)) byValue[p.swept[index] + 0.0].push_back(&p);  // -0 and 0 are one value
    }
  }
  std::vector<ValueMeans> means;
  for (const auto& [value, points] : byValue) means.push_back(CombinePoints(value, points));
  return means;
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

std::vector<std::string> WriteStudyFigures(const StudySummary& study, const std::string& directory) {
  CheckPoints(study);
  std::vector<const StudyPoint*> usable;
  for (const StudyPoint& p : study.points) {
    if (Usable(p)) usable.push_back(&p);
  }
  if (usable.empty()) return {};

  const std::vector<std::string>& names = study.sweptNames;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string part = FileNamePart(names[i]);
    if (std::find(parts.begin(), parts.end(), part) != parts.end()) part.append("-").append(std::to_string(i + 1));
    parts.push_back(part);
  }

  FigureWriter writer(directory);
  const double meansHeight = Top + FrequencyHeight + MeansGap + WarsHeight + BottomMargin;
  if (names.empty()) {
    const ValueMeans means = CombinePoints(0, usable);
    int replicates = 0;
    for (const StudyPoint* p : usable) replicates += p->replicates;
    const std::string caption =
        (usable.size() == 1 ? "bars: the mean over " + std::to_string(replicates) + " replicates"
                            : "bars: the mean of " + std::to_string(usable.size()) + " points' means") +
        "; lines: \u00b1 one standard error";
    writer.Write("means", BarsWidth, Top + BarsHeight + BottomMargin, [&](cairo_t* cr) {
      DrawPointFigure(cr, means, Titled(study.name, "means"), caption, Top + BarsHeight + BottomMargin);
    });
  } else if (names.size() == 1) {
    const std::vector<ValueMeans> values = MeansByValue(study, 0);
    writer.Write("means-by-" + parts[0], MeansWidth, meansHeight, [&](cairo_t* cr) {
      DrawMeansFigure(cr, values, names[0], Titled(study.name, "means by " + names[0]),
                      "points: the mean over each point's replicates; bars: \u00b1 one standard error", meansHeight);
    });
  } else if (names.size() == 2) {
    const Grid grid = MakeGrid(usable);
    const std::string caption = std::string("each cell: the mean over the replicates of its point") +
                                (grid.complete ? "" : "; light grey: no point");
    const double height = Top + HeatFrameHeight + BottomMargin;
    const std::string by = " by " + names[0] + " and " + names[1];
    const std::string stem = "-by-" + parts[0] + "-and-" + parts[1];
    writer.Write("fPA" + stem, HeatWidth, height, [&](cairo_t* cr) {
      DrawHeatMap(cr, grid, grid.fPA, 1, "mean fPA", names, Titled(study.name, "mean fPA" + by), caption, height);
    });
    double mostWars = 0;
    for (const auto& row : grid.wars) {
      for (const Estimate& e : row) {
        if (Finite(e.mean)) mostWars = std::max(mostWars, e.mean);
      }
    }
    writer.Write("wars" + stem, HeatWidth, height, [&](cairo_t* cr) {
      DrawHeatMap(cr, grid, grid.wars, NiceCeiling(mostWars), "mean groups at war", names,
                  Titled(study.name, "mean groups at war" + by), caption, height);
    });
  } else {
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::vector<std::string> others;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != k) others.push_back(names[i]);
      }
      const std::vector<ValueMeans> values = MeansByValue(study, k);
      const std::string caption = "points: the mean over " + JoinNames(others) +
                                  " of the point means; bars: \u00b1 one standard error from the replicates";
      writer.Write("means-by-" + parts[k], MeansWidth, meansHeight, [&](cairo_t* cr) {
        DrawMeansFigure(cr, values, names[k], Titled(study.name, "means by " + names[k]), caption, meansHeight);
      });
    }
  }
  return std::move(writer).Written();
}

}  // namespace figures
