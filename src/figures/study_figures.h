// The figures of a study: runs over a grid of swept parameters with several
// replicates per point, summarised per point by the mean and standard error
// of the run summaries.
//
// WriteStudyFigures writes each figure twice, as NAME.png and NAME.svg, into
// an existing directory. Which figures depends on the number of swept
// parameters (P, Q, ... stand for their names as file-name parts, see
// FileNamePart):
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
//                                     with no point is light grey;
//   three or more    means-by-P, ...  per swept parameter the figure of the
//                                     one-parameter case, each value's means
//                                     averaged over the other parameters (the
//                                     mean of the point means), as a caption
//                                     under the title says.
//
// Points with no replicates (and any with a swept value that is not a
// number) are left out; a study with no point left gets no figure. A mean
// that is not a number is left out of its figure, and a standard error that
// is not a number (fewer than two replicates) draws no bar.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace figures {

struct Estimate {
  double mean = std::numeric_limits<double>::quiet_NaN();
  // Not a number when unknown (fewer than two replicates).
  double standardError = std::numeric_limits<double>::quiet_NaN();
};

struct StudyPoint {
  std::vector<double> swept;  // one value per swept parameter, in the order of sweptNames
  int replicates = 0;
  Estimate fA, fP, fPA, wars;
};

struct StudySummary {
  std::string name;
  std::vector<std::string> sweptNames;
  std::vector<StudyPoint> points;
};

// Writes the study's figures into `directory` and returns the names of the
// files written, each figure's PNG before its SVG. Throws FigureError when a
// point has not one swept value per swept parameter, or when a file cannot
// be written (naming it and the reason).
std::vector<std::string> WriteStudyFigures(const StudySummary& study, const std::string& directory);

// The means for one value of a swept parameter, over the points that have
// that value: for each series the mean of the point means, and as its
// standard error sqrt(sum of the squared standard errors) / points, which is
// not a number when any of them is not.
struct ValueMeans {
  double value;
  int points;
  Estimate fA, fP, fPA, wars;
};

// Per distinct value of swept parameter `index`, in ascending order, the
// means over the points (those with replicates) that have that value.
std::vector<ValueMeans> MeansByValue(const StudySummary& study, std::size_t index);

// A parameter's name as part of a file name: letters, digits, "-", "_",
// "." and "+" are kept (as are the bytes of non-ASCII UTF-8 characters),
// anything else becomes "_"; a leading "." becomes "_"; an empty name
// becomes "parameter". Of two swept parameters whose names give the same
// part, the later one's part is followed by "-" and its position from 1.
std::string FileNamePart(std::string_view name);

}  // namespace figures
