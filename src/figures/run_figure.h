// The figure of one run, from what a RunRecorder collected.
//
// Left, the time series over every generation of the run: fA, fP and fPA
// (blue, red and grey) from 0 to 1, and below it a thin panel of the number
// of groups at war (black, from 0 to 20 or to the most seen). Each series is
// one stroked path. A run of more generations than the panel has columns is
// drawn as a vertical stroke per column, as wide as the column, from the
// series' smallest to its largest value in that column (reaching on to the
// previous column's range where the series jumped), so that no peak is
// lost; a shorter run is drawn point to point. A series drawn at a single
// column (a run of one generation, or one stopped within its first column)
// also gets a cross there. A run that ended early is drawn up to its last
// recorded generation and says so under the title.
//
// Right, the phase diagram: fA across, fP up, as a histogram of visits of
// RunRecorder::PhaseBins cells along each axis, each visited cell shaded
// from light grey (one generation) to black (the most visited cell) on a
// logarithmic scale, with a colour scale beside it.
//
// The title is the caller's; the legend (A, P, PA) is above the time series.
#pragma once

#include <cairo.h>

#include <string>

#include "figures/drawing.h"
#include "figures/output.h"
#include "figures/run_recorder.h"

namespace figures {

// Where the run figure's parts are, in its units (pixels of a PNG).
struct RunFigureLayout {
  double width = 0, height = 0;
  Panel series;  // generation across (0 to the run's total), frequency up
  Panel wars;    // generation across, groups at war up
  Panel phase;   // fA across, fP up
  Rect phaseScale;
};

// The layout for a run: the series panels are run.Columns() units wide, one
// slot of the recorder per column (or per run.Columns() / slots units for a
// run with fewer generations than columns).
RunFigureLayout LayOutRunFigure(const RunRecorder& run);

// The figure drawn with its top left corner at the origin of `cr`.
void DrawRunFigure(cairo_t* cr, const RunRecorder& run, const std::string& title);

// The figure as an opaque image, one pixel per unit of the layout.
Surface RenderRunFigure(const RunRecorder& run, const std::string& title);

// The figure written to `path`. Throws FigureError when the file cannot be
// written, naming it and the reason.
void WriteRunFigure(const RunRecorder& run, const std::string& title, const std::string& path, ImageFormat format);

}  // namespace figures
