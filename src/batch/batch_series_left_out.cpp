// A build without series files (no netCDF): --series is refused.
#include "batch/batch_outputs.h"

void CheckSeriesOptions(const BatchOptions& options, BatchRun&) {
  if (!options.series.empty())
    throw BadInput("--series: series files are not part of this build of the program (it was built without netCDF)");
  if (options.seriesEvery) throw BadInput("--series-every: goes with --series FILE.nc");
}

std::unique_ptr<BatchOutput> MakeSeriesOutput(const BatchOptions&, const BatchRun&) { return nullptr; }
