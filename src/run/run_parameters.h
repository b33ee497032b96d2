// The parameters of one run, as the main window's fields give them when the
// run starts, or as the batch command, a study or any other caller checks
// them (parameter_table.h).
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

  friend bool operator==(const RunParameters&, const RunParameters&) = default;
};

// Messages of the checks made before a run: the window's own,
inline constexpr const char* GroupSizeTooLargeMessage = "Group size cannot be greater than 50!";
inline constexpr const char* GroupSizeTooSmallMessage = "Group size must be at least 1!";
inline constexpr const char* NumGroupsMessage = "Number of groups must be even, from 2 to 20!";
inline constexpr const char* KappaMessage = "Kappa must be from 0 to 1!";
// and those of the chances that the window takes whatever they are, but
// the batch command and study files only from 0 to 1.
inline constexpr const char* MigrationMessage = "Migration must be from 0 to 1!";
inline constexpr const char* MutationMessage = "Mutation must be from 0 to 1!";
inline constexpr const char* DeltaFMessage = "Delta f must be from 0 to 1!";
// The window runs no generation for a negative number; the batch command,
// study files and Python refuse it.
inline constexpr const char* GenerationsMessage = "Generations must be at least 0!";

// The generator's state before a run's first draw (the batch command's
// --seed, a Python run's seed): a state of the generator, from 1 to the
// largest.
inline constexpr std::int32_t LargestSeed = 2147483646;
inline constexpr const char* SeedMessage = "Seed must be a state of the generator, from 1 to 2147483646!";

// Reads the fourteen fields in their order and checks them as the window
// does (CheckParameters with the window's checks). A text that is not a
// number throws ConversionError for the first such field. A value the
// model cannot run with is shown in a message, with the focus moved to its
// field, and gives no parameters; values after it are not looked at.
std::optional<RunParameters> ReadRunParameters(ParameterFields& fields);
