// Command-line options of the batch command. Every model parameter is given
// as text, exactly as it would be typed into the main window's field, and
// is converted and checked by the same code when the run starts
// (parameter_table.h), with the bounds that the window leaves to others.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.h"
#include "run/parameter_table.h"
#include "run/run_parameters.h"

struct BatchOptions {
  FieldTexts fields = DefaultFieldTexts();  // the window's initial texts, unless given
  std::string runs = "1";
  std::string seed = "1";  // the generator's state before the first draw
  // The log, when --log is given. Without it the log is logout.txt, but
  // with --series and without --log no log is written.
  std::optional<std::string> log;
  std::string plot;       // a figure of each run, when not empty
  std::string series;     // the runs' series file (FILE.nc), when not empty
  std::optional<std::string> seriesEvery;  // its spacing, when given
  std::string digest;     // the runs' digests (run_digest.h), a line each, when not empty
  bool portable = false;  // the vector kernels off
  bool help = false;
};

// Parses the arguments (without the program name). Throws UsageError.
BatchOptions ParseBatchOptions(const std::vector<std::string>& args);

std::string BatchUsage();

// What the options ask for, read and checked as the batch command reads them
// before it writes anything.
struct BatchRun {
  RunParameters parameters;
  int runs = 1;
  std::int32_t seed = 1;
  std::string log;  // the log's file, "-" for standard output, or empty for none
  std::int64_t seriesEvery = 1;  // with --series: every how many generations it keeps
};
// The file of run `run` (from 0) of `runs`: the figure's file itself for a
// single run, else with the run's number, from 1, before the extension.
std::string PlotFileOfRun(const std::string& plot, int run, int runs);
// The parameters that differ from the defaults, for a figure's title.
std::string DifferingParameters(const BatchOptions& options);
inline constexpr const char* RunsMessage = "Runs must be at least 1!";
// The series file's title and description of what was run: the
// parameters that differ from the defaults, and the whole command with
// every option's value.
std::string SeriesTitle(const BatchOptions& options);
std::string SeriesDescription(const BatchOptions& options, const BatchRun& run);

// Bad input: a text that is not a number, or a value the model cannot run
// with; the message is the one the batch command shows: the option's name,
// then the window's message ("--migration: 'abc' is not a valid floating
// point value"), or the batch command's own for a chance out of [0, 1].
class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A refusal of an option's value: BadInput with the option's name first.
[[noreturn]] void RefuseOption(const std::string& option, const std::string& message);
// The option's value as an integer, as the window reads one; refused if it is not.
std::int32_t IntegerOption(const char* option, const std::string& text);
// Throws BadInput for the first value it refuses: --runs, --seed and
// --plot, then the model's options as the window reads and checks its
// fields, then the chances, then --series and --series-every.
BatchRun CheckBatchOptions(const BatchOptions& options);
