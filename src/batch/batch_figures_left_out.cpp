// A build without figures (no cairo or libpng): --plot is refused.
#include "batch/batch_outputs.h"

void CheckPlotOption(const BatchOptions& options) {
  if (!options.plot.empty())
    throw BadInput("--plot: figures are not part of this build of the program (it was built without cairo and libpng)");
}

std::unique_ptr<BatchOutput> MakeFigureOutput(const BatchOptions&, const BatchRun&) { return nullptr; }
