#include "batch/batch_options.h"

#include <algorithm>
#include <optional>

#include "figures/output.h"
#include "run/text_conversion.h"

namespace {
// The options besides the model's.
constexpr std::string_view commandOptions[] = {"--runs", "--seed", "--plot", "--log"};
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
    if (SetOptionText(o.fields, std::string_view(name).substr(2), value)) continue;
    if (name == "--runs") o.runs = value;
    else if (name == "--seed") o.seed = value;
    else if (name == "--plot") o.plot = value;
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
    left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
    text += left + std::string(help) + " [" + std::string(initial) + "]\n";
  };
  for (const Parameter* parameter : ModelOptions()) line(parameter->Option(), parameter->initial, parameter->help);
  line("--runs", "1", "runs one after another in one process, as if Run were pressed that often");
  line("--seed", "1", "the generator's state before the first draw, from 1 to 2147483646; 1 is the desktop program's");
  line("--log", "logout.txt", "log file; - for standard output");
  line("--plot", "none", "a figure of each run: FILE.png, FILE.svg or FILE.pdf (FILE-K.png for run K of several)");
  text +=
      "  --portable                run without the vector kernels (the same results, slower)\n"
      "  --help                    this text\n\n"
      "SIGINT and SIGTERM stop the run at the end of its generation; no other run starts.\n\n"
      "Exit status: 0 done; 1 the log could not be written, or another run holds it;\n"
      "2 bad input (nothing written); 3 a run ended with an arithmetic error (the other\n"
      "runs still ran); 130 or 143 stopped by SIGINT or SIGTERM.\n";
  return text;
}

namespace {
// A message about an option starts with the option's name.
[[noreturn]] void Refuse(const std::string& option, const std::string& message) {
  throw BadInput(option + ": " + message);
}

std::int32_t Integer(const char* option, const std::string& text) {
  try {
    return StrToInt(text);
  } catch (const ConversionError& e) {
    Refuse(option, e.what());
  }
}
}  // namespace

BatchRun CheckBatchOptions(const BatchOptions& options) {
  BatchRun run;
  run.runs = Integer("--runs", options.runs);
  if (run.runs < 1) Refuse("--runs", RunsMessage);
  run.seed = Integer("--seed", options.seed);
  if (run.seed < 1 || run.seed > LargestSeed) Refuse("--seed", SeedMessage);
  if (!options.plot.empty() && !figures::ImageFormatOf(options.plot))
    Refuse("--plot", "'" + options.plot + "' must end in .png, .svg or .pdf");
  const ParameterCheck check = CheckParameters(options.fields, ParameterChecks::Full);
  if (check.refusal) throw BadInput(check.refusal->OptionMessage());
  run.parameters = *check.parameters;
  return run;
}

std::string PlotFileOfRun(const std::string& plot, int run, int runs) {
  if (runs <= 1) return plot;
  const std::size_t dot = plot.rfind('.');
  return plot.substr(0, dot) + "-" + std::to_string(run + 1) + plot.substr(dot);
}

std::string DifferingParameters(const BatchOptions& options) {
  std::string text;
  for (const Parameter* parameter : ModelOptions()) {
    const std::string& value = options.fields[static_cast<int>(parameter->field)];
    if (value == parameter->initial) continue;
    if (!text.empty()) text += ", ";
    text += std::string(parameter->name) + " " + value;
  }
  if (options.seed != "1") text += (text.empty() ? "" : ", ") + std::string("seed ") + options.seed;
  return text.empty() ? "default parameters" : text;
}
