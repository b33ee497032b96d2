// The per-run variables of a series.nc, which describe each run as the
// study's runs.csv does: where it stands in its study (point, replicate),
// where its random stream starts, every model parameter, how it ended and
// how many generations it completed. The study command and the batch
// command write the same ones, so that their files read alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_parameters.h"
#include "series/series_netcdf.h"

// A run's values of the per-run variables.
struct RunDescription {
  std::int64_t point = 0, replicate = 0;
  std::int64_t startState = 1;  // the generator's state before the run's first draw
  // Every model parameter (the batch command's options, generations
  // among them), in the parameter table's order.
  std::vector<double> parameters;
  std::string status;  // "done", or the arithmetic error that ended the run
  std::int64_t generationsRun = 0;
};

// The per-run variables after `members`, in order: point, replicate,
// start_state, each model parameter under its runs.csv name (its option's
// name with '_' for '-'; int64 for an integer parameter, double for the
// others), status (a string) and generations_run. Each has a long_name,
// and the chances (migration, mutation, kappa, delta_f) units "1".
std::vector<RunVariable> RunVariables();

// A run's values in the order of RunVariables(). Throws
// std::invalid_argument when it does not hold one value per model
// parameter.
std::vector<RunValue> RunValues(const RunDescription& run);

// The model parameters of a run as RunDescription holds them.
std::vector<double> ParameterValues(const RunParameters& parameters);
