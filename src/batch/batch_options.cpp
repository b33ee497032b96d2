/*
 * Turns the command line into BatchOptions, still as text, and then into a checked BatchRun with
 * numbers. ParseBatchOptions only sorts values into fields; CheckBatchOptions converts them and
 * throws BadInput at the first one it refuses, so it has to run before the plot's name or the
 * series' spacing is used. The model's options come from ParameterTable, so parsing, the usage
 * text and the titles follow a change of the table. The remaining functions build file names and
 * descriptions from the same two structs.
 */
#include "batch/batch_options.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "batch/batch_outputs.h"
#include "run/log_stream.h"
#include "run/text_conversion.h"

namespace {
// The options besides the model's.
constexpr std::string_view commandOptions[] = {"--runs", "--seed", "--plot", "--log", "--series", "--series-every",
                                               "--digest"};
constexpr std::string_view flags[] = {"--help", "-h", "--portable"};

// The model's options: every parameter that is one.
std::vector<const Parameter*> ModelOptions() {
  std::vector<const Parameter*> options;
  for (const Parameter& parameter : ParameterTable())
    if (parameter.IsOption()) options.push_back(&parameter);
  return options;
}
}  // namespace

BatchOptions ParseBatchOptions(const std::vector<std::string>& args) {
  std::vector<std::string> modelNames;
  for (const Parameter* parameter : ModelOptions()) modelNames.push_back(parameter->Option());
  OptionSyntax syntax;
  syntax.valued.assign(modelNames.begin(), modelNames.end());
  syntax.valued.insert(syntax.valued.end(), std::begin(commandOptions), std::end(commandOptions));
  syntax.flags.assign(std::begin(flags), std::end(flags));
  const ParsedOptions parsed = ParseOptions(args, syntax);

  BatchOptions o;
  o.help = parsed.Has("--help") || parsed.Has("-h");
  o.portable = parsed.Has("--portable");
  for (const auto& [name, value] : parsed.values) {
    // SetOptionText gets the name without its two dashes and tells whether it took the value as a
    // model parameter's; the names it declines are the command's own.
    if (SetOptionText(o.fields, std::string_view(name).substr(2), value)) continue;
    // The last branch takes whatever is left for --log, so a name added to commandOptions needs a
    // branch of its own here.
    if (name == "--runs") o.runs = value;
    else if (name == "--seed") o.seed = value;
    else if (name == "--plot") o.plot = value;
    else if (name == "--series") o.series = value;
    else if (name == "--series-every") o.seriesEvery = value;
    else if (name == "--digest") o.digest = value;
    else o.log = value;
  }
  return o;
}

std::string BatchUsage() {
  std::string text =
      "Usage: parochial-altruism-batch [OPTION VALUE]...\n"
      "Runs the simulation without windows, writing the same log as the desktop\n"
      "program. Every value is read as it would be typed into the main window.\n\n"
      "Options (default in brackets):\n";
  auto line = [&](const std::string& name, std::string_view initial, std::string_view help) {
    std::string left = "  " + name + " VALUE";
    // The help starts after 28 characters, or one space after a longer name: "  --runs VALUE" has
    // 14 characters and gets 14 spaces, while 28 characters or more get a single one.
    left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
    text += left + std::string(help) + " [" + std::string(initial) + "]\n";
  };
  for (const Parameter* parameter : ModelOptions()) line(parameter->Option(), parameter->initial, parameter->help);
  line("--runs", "1", "runs one after another in one process, as if Run were pressed that often");
  line("--seed", "1", "the generator's state before the first draw, from 1 to 2147483646; 1 is the desktop program's");
  line("--log", "logout.txt", "log file; - for standard output (with --series, no log unless --log is given)");
  line("--plot", "none", "a figure of each run: FILE.png, FILE.svg or FILE.pdf (FILE-K.png for run K of several)");
  line("--series", "none", "the runs' time series as FILE.nc (NetCDF-4): counts of A, P, PA and wars");
  line("--series-every", "1", "with --series, keep generations 0, K, 2K, ... and the last of each run");
  text +=
      "  --digest FILE             for each run a line of 16 hexadecimal digits, the digest of its\n"
      "                            payoffs, selection weights and fractions, the same on every processor\n"
      "  --portable                run without the vector kernels (the same results, slower)\n"
      "  --help                    this text\n\n"
      "SIGINT and SIGTERM stop the run at the end of its generation; no other run starts.\n\n"
      "Exit status: 0 done; 1 the log, a figure, the series or the digests could not be\n"
      "written, or another run holds the log;\n"
      "2 bad input (nothing written); 3 a run ended with an arithmetic error (the other\n"
      "runs still ran); 130 or 143 stopped by SIGINT or SIGTERM.\n";
  return text;
}

void RefuseOption(const std::string& option, const std::string& message) { throw BadInput(option + ": " + message); }

std::int32_t IntegerOption(const char* option, const std::string& text) {
  try {
    return StrToInt(text);
  } catch (const ConversionError& e) {
    // RefuseOption does not return, so no value is needed after the catch; the caller sees
    // BadInput with the option's name in front.
    RefuseOption(option, e.what());
  }
}

BatchRun CheckBatchOptions(const BatchOptions& options) {
  BatchRun run;
  run.runs = IntegerOption("--runs", options.runs);
  if (run.runs < 1) RefuseOption("--runs", RunsMessage);
  run.seed = IntegerOption("--seed", options.seed);
  if (run.seed < 1 || run.seed > LargestSeed) RefuseOption("--seed", SeedMessage);
  CheckPlotOption(options);
  const ParameterCheck check = CheckParameters(options.fields, ParameterChecks::Full);
  if (check.refusal) throw BadInput(check.refusal->OptionMessage());
  run.parameters = *check.parameters;
  // Reached only when CheckParameters refused nothing: a negative count is turned away here, while
  // 0 passes.
  if (run.parameters.totalGenerations < 0) RefuseOption("--generations", GenerationsMessage);

  run.log = options.log.value_or(options.series.empty() ? LogFileName : "");
  CheckSeriesOptions(options, run);
  // Makes two spellings of one place compare equal, such as out.txt and ./out.txt, with symbolic
  // links followed. The weak form is used because the files need not exist yet.
  const auto place = [](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  };
  if (!options.digest.empty()) {
    // An empty log and "-" name no file, so they cannot clash with the digests' file.
    if (!run.log.empty() && run.log != "-" && place(run.log) == place(options.digest))
      RefuseOption("--digest", "'" + options.digest + "' is the log too");
    if (!options.series.empty() && place(options.series) == place(options.digest))
      RefuseOption("--digest", "'" + options.digest + "' is the series file too");
  }
  return run;
}

std::string PlotFileOfRun(const std::string& plot, int run, int runs) {
  if (runs <= 1) return plot;
  // The last dot starts the extension, so run 0 of 3 with out.d/fig.png gives out.d/fig-1.png.
  // There has to be a dot, which the endings CheckPlotOption accepts ensure; without one the
  // second substr would throw.
  const std::size_t dot = plot.rfind('.');
  return plot.substr(0, dot) + "-" + std::to_string(run + 1) + plot.substr(dot);
}

std::string SeriesTitle(const BatchOptions& options) {
  return "parochial-altruism-batch, " + DifferingParameters(options);
}

std::string SeriesDescription(const BatchOptions& options, const BatchRun& run) {
  std::string text = "parochial-altruism-batch";
  for (const Parameter* parameter : ModelOptions())
    text += " " + parameter->Option() + " " + options.fields[static_cast<int>(parameter->field)];
  // The model's values above are the texts as given, but runs, seed and spacing come from the
  // checked numbers in `run`, so a spacing is written even when --series-every was not given.
  text += " --runs " + std::to_string(run.runs) + " --seed " + std::to_string(run.seed) + " --series-every " +
          std::to_string(run.seriesEvery) + "\n";
  return text;
}

std::string DifferingParameters(const BatchOptions& options) {
  std::string text;
  for (const Parameter* parameter : ModelOptions()) {
    const std::string& value = options.fields[static_cast<int>(parameter->field)];
    // Texts are compared, not numbers: a default of 0.1 typed as 0.10 would count as different.
    if (value == parameter->initial) continue;
    if (!text.empty()) text += ", ";
    text += std::string(parameter->name) + " " + value;
  }
  // The seed is added apart from the model's options, by the same comparison of texts; with
  // nothing else changed, 5 gives "seed 5" without a comma.
  if (options.seed != "1") text += (text.empty() ? "" : ", ") + std::string("seed ") + options.seed;
  return text.empty() ? "default parameters" : text;
}
