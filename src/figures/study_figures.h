// The figures of a study: runs at many points of its swept parameters,
// several replicates per point, summarised per point by the mean and
// standard error of the run summaries.
//
// The points are read as a stream, never held together: what a figure
// shows is gathered into bins whose number does not depend on the number
// of points, and scatters are drawn point by point as they are read, so
// the memory the figures take stays the same however many points there
// are (an SVG or PDF holds the cells of a large heat map, and the dots of
// a large scatter, as an image of each panel: cairo keeps every shape of a
// vector page in memory until the page is done). The bins along a swept
// parameter are its distinct values while there are at most LineBins of
// them (HeatBins for a heat map's axis); beyond that the parameter's range,
// from its smallest value to its largest, is cut into that many bins of
// equal width, and the caption says so.
//
// WriteStudyFigures writes each figure twice, as NAME.png and NAME.svg,
// into an existing directory. Which figures depends on how the points were
// chosen and on the number of swept parameters (P, Q, ... stand for their
// names as file-name parts, see FileNamePart).
//
// A grid:
//
//   none             means            the means of fA, fP and fPA as bars on
//                                     one axis and of the groups at war on
//                                     another, with standard-error bars (the
//                                     mean of the point means if the study
//                                     has several points);
//   one (P)          means-by-P       the means of fA, fP and fPA against P
//                                     and, in a panel below, the mean number
//                                     of groups at war, with standard-error
//                                     bars;
//   two (P, Q)       fPA-by-P-and-Q   heat maps over the grid, P across and Q
//                    wars-by-P-and-Q  up, of the mean fPA (scale 0 to 1) and
//                                     of the mean number of groups at war,
//                                     each with a colour scale; a grid cell
//                                     with no point is light grey. Each cell
//                                     also says its standard error and the
//                                     replicates it holds: written in the
//                                     cell when the cells are large enough
//                                     for three lines, otherwise shown as
//                                     two small heat maps beside the first,
//                                     "standard error" and "replicates";
//   three or more    means-by-P, ...  per swept parameter the figure of the
//                                     one-parameter case, each value's means
//                                     averaged over the other parameters (the
//                                     mean of the point means), as a caption
//                                     under the title says.
//
// A Latin hypercube (its points scattered over the parameters' ranges,
// each with values of its own, so no grid to average over):
//
//   one (P)          means-by-P       a dot per point at its value of P and
//                                     its mean of fA, fP and fPA, and below
//                                     of the groups at war; no lines, no bars;
//   two (P, Q)       fPA-by-P-and-Q   a scatter of the points, P across and Q
//                    wars-by-P-and-Q  up, each dot coloured by the point's
//                                     mean fPA (scale 0 to 1) or mean number
//                                     of groups at war, with a colour scale;
//   three or more    fPA-scatter-matrix  a matrix of such scatters, one panel
//                    wars-scatter-matrix per pair of parameters (the lower
//                                     triangle: the first parameters across,
//                                     the later ones up), with one colour
//                                     scale.
//
// Points with no replicates (and any with a swept value that is not a
// number) are left out; a study with no point left gets no figure. A mean
// that is not a number is left out of its figure, and a standard error that
// is not a number (fewer than two replicates) draws no bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "figures/drawing.h"
#include "figures/output.h"

namespace figures {

struct Estimate {
  double mean = std::numeric_limits<double>::quiet_NaN();
  // Not a number when unknown (fewer than two replicates).
  double standardError = std::numeric_limits<double>::quiet_NaN();
};

struct StudyPoint {
  std::vector<double> swept;  // one value per swept parameter, in the order of the axes
  int replicates = 0;
  Estimate fA, fP, fPA, wars;
};

// A swept parameter as the figures know it before any point is read: its
// name and the values it takes (a grid's values, or a sampled parameter's
// value at every point; in any order, repeats allowed). The values are
// only looked at while the figures are planned.
struct StudyAxis {
  std::string name;
  std::span<const double> values;
};

struct StudyShape {
  std::string name;
  bool sampled = false;  // a Latin hypercube rather than a grid
  std::vector<StudyAxis> axes;
};

// The study's points, in order: a source hands each to `visit`, one at a
// time. It is read once to plan the figures and again to draw a scatter,
// and must give the same points each time. What it throws passes through.
using PointVisitor = std::function<void(const StudyPoint&)>;
using PointSource = std::function<void(const PointVisitor& visit)>;

// Bins along an axis: the most of them, one per value up to that number.
inline constexpr int LineBins = 100;  // figures of means against a parameter
inline constexpr int HeatBins = 50;   // each axis of a heat map

// A figure of the study, planned and ready to draw: its file name without
// the extension, its size in units, where its panels are, and its drawing.
// The panels, in order: the means figures' frequencies and groups at war;
// a heat map's means, then its standard errors and replicates when those
// are drawn beside it; a scatter's one panel, or a scatter matrix's panels
// row by row from the top, left to right.
struct StudyFigure {
  std::string name;
  double width = 0, height = 0;
  std::vector<Panel> panels;
  DrawFunction draw;
};

// Reads the points once, gathering what the figures show, and returns the
// figures. Throws FigureError when a point has not one swept value per
// axis (naming the study and the point).
std::vector<StudyFigure> PlanStudyFigures(const StudyShape& study, const PointSource& points);

// Plans the figures and writes them into `directory`, each under a
// temporary name first; once all are written they are renamed into place,
// so a figure that cannot be drawn or written leaves every earlier figure
// as it was (but for a rename that fails, which leaves the figures renamed
// before it new). Returns the names of the files written, each figure's PNG
// before its SVG. Throws FigureError naming the file and the reason.
// `checkpoint`, when given, is called before each file is drawn: what it
// throws ends the writing the same way, every figure left as it was.
std::vector<std::string> WriteStudyFigures(const StudyShape& study, const PointSource& points,
                                           const std::string& directory,
                                           const std::function<void()>& checkpoint = {});

// The means for one bin of a swept parameter, over the points in it: for
// each series the mean of the point means, and as its standard error
// sqrt(sum of the squared standard errors) / points, which is not a number
// when any of them is not. `value` is the bin's value, or for a bin of
// several values the mean of its points' values; `low` and `high` are the
// smallest and largest value the bin takes in.
struct ValueMeans {
  double value;
  int points;
  std::int64_t replicates;
  double low, high;
  Estimate fA, fP, fPA, wars;
};

// Per bin of swept parameter `index` (at most `bins` of them), in
// ascending order of value, the means over the points (those with
// replicates) in the bin; bins without such a point are left out.
std::vector<ValueMeans> MeansByValue(const StudyShape& study, const PointSource& points, std::size_t index,
                                     int bins = LineBins);

// A parameter's name as part of a file name: letters, digits, "-", "_",
// "." and "+" are kept (as are the bytes of non-ASCII UTF-8 characters),
// anything else becomes "_"; a leading "." becomes "_"; an empty name
// becomes "parameter". Of two swept parameters whose names give the same
// part, the later one's part is followed by "-" and its position from 1.
std::string FileNamePart(std::string_view name);

}  // namespace figures
