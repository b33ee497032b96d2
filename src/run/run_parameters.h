// The parameters of one run, read from the main window's fields when the
// run starts.
#pragma once

#include <cstdint>
#include <optional>

#include "run/run_window.h"

struct RunParameters {
  std::int16_t numGroups = 0;
  std::int16_t groupSize = 0;
  double mutationRate = 0;
  std::int32_t totalGenerations = 0;
  double benefit = 0;
  double cost = 0;
  double exchangeBenefit = 0;
  double seedA = 0;
  double seedP = 0;
  double migrationRate = 0;
  double baseline = 0;
  double kappa = 0;
  double deltaF = 0;
  double deltaC = 0;
};

// Messages of the checks made before a run.
inline constexpr const char* GroupSizeTooLargeMessage = "Group size cannot be greater than 50!";
inline constexpr const char* GroupSizeTooSmallMessage = "Group size must be at least 1!";
inline constexpr const char* NumGroupsMessage = "Number of groups must be even, from 2 to 20!";
inline constexpr const char* KappaMessage = "Kappa must be from 0 to 1!";

// Reads the fourteen fields in their order. A text that is not a number
// throws ConversionError for the first such field. A value the model cannot
// run with is shown in a message, with the focus moved to its field, and
// gives no parameters; fields after it are not read.
std::optional<RunParameters> ReadRunParameters(ParameterFields& fields);
