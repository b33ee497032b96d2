#include "batch/batch_options.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "figures/output.h"
#include "run/run_parameters.h"
#include "run/text_conversion.h"

namespace {
struct ModelOption {
  const char* name;
  Field field;
  const char* initial;
  const char* help;
};

// The window's fields that a batch run can set. The typed seeds for A and P
// are left out: a run draws its own.
constexpr ModelOption modelOptions[] = {
    {"--groups", Field::NumberOfGroups, "20", "number of groups; even, from 2 to 20"},
    {"--group-size", Field::GroupSize, "26", "members per group; from 1 to 50"},
    {"--migration", Field::MigrationRate, "0.25", "chance that a member migrates in a generation; from 0 to 1"},
    {"--mutation", Field::MutationRate, "0.005", "chance that an offspring trait mutates; from 0 to 1"},
    {"--kappa", Field::Kappa, "1", "chance that a group meets another group; from 0 to 1"},
    {"--delta-f", Field::DeltaF, "0.14", "chance that a fighter dies in a war; from 0 to 1"},
    {"--delta-c", Field::DeltaC, "2.5", "civilian deaths in a conquered group, per unit of PA difference"},
    {"--generations", Field::TotalGenerations, "50000", "generations per run"},
    {"--benefit", Field::Benefit, "0.02", "B, benefit of the public good"},
    {"--cost", Field::Cost, "0.01", "C, cost paid by each altruist"},
    {"--baseline", Field::Baseline, "1", "baseline payoff of every member"},
    {"--exchange-benefit", Field::ExchangeBenefit, "0.001", "gain of a tolerant member per tolerant member of a trading partner"},
};
}  // namespace

BatchOptions DefaultBatchOptions() {
  BatchOptions o;
  for (const ModelOption& option : modelOptions) o.fields[static_cast<int>(option.field)] = option.initial;
  o.fields[static_cast<int>(Field::InitialSeedA)] = "0";
  o.fields[static_cast<int>(Field::InitialSeedP)] = "0";
  return o;
}

BatchOptions ParseBatchOptions(const std::vector<std::string>& args) {
  BatchOptions o = DefaultBatchOptions();
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "--help" || name == "-h" || name == "--portable") {
      if (hasValue) throw UsageError("option " + name + " takes no value");
      (name == "--portable" ? o.portable : o.help) = true;
      continue;
    }
    auto take = [&]() {
      if (hasValue) return value;
      if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
      return args[++i];
    };
    bool known = false;
    for (const ModelOption& option : modelOptions) {
      if (name == option.name) {
        o.fields[static_cast<int>(option.field)] = take();
        known = true;
        break;
      }
    }
    if (known) continue;
    if (name == "--runs") o.runs = take();
    else if (name == "--seed") o.seed = take();
    else if (name == "--plot") o.plot = take();
    else if (name == "--log") o.log = take();
    else throw UsageError("unknown option '" + args[i] + "'");
  }
  return o;
}

std::string BatchUsage() {
  std::string text =
      "Usage: parochial-altruism-batch [OPTION VALUE]...\n"
      "Runs the simulation without windows, writing the same log as the desktop\n"
      "program. Every value is read as it would be typed into the main window.\n\n"
      "Options (default in brackets):\n";
  auto line = [&](const std::string& name, const std::string& initial, const std::string& help) {
    std::string left = "  " + name + " VALUE";
    left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
    text += left + help + " [" + initial + "]\n";
  };
  for (const ModelOption& option : modelOptions) line(option.name, option.initial, option.help);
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
// The options as the fields that a run reads. It keeps the first message
// shown with the field it is about, and the field read last: the one whose
// text a conversion error is about, as each text is converted as soon as
// it is read.
class OptionFields final : public ParameterFields {
 public:
  explicit OptionFields(const BatchOptions& options) : options_(options) {}
  std::string FieldText(Field field) override {
    lastRead = field;
    return options_.fields[static_cast<int>(field)];
  }
  void ShowMessage(const std::string& text) override {
    if (message.empty()) message = text;
  }
  void FocusField(Field field) override {
    if (!focused) focused = field;
  }
  std::string message;
  std::optional<Field> focused;
  std::optional<Field> lastRead;

 private:
  const BatchOptions& options_;
};

// The option that sets a field; empty for the typed seeds, which are not options.
std::string OptionName(std::optional<Field> field) {
  for (const ModelOption& option : modelOptions)
    if (field == option.field) return option.name;
  return {};
}

// A message about an option starts with the option's name.
[[noreturn]] void Refuse(const std::string& option, const std::string& message) {
  throw BadInput(option.empty() ? message : option + ": " + message);
}

std::int32_t Integer(const char* option, const std::string& text) {
  try {
    return StrToInt(text);
  } catch (const ConversionError& e) {
    Refuse(option, e.what());
  }
}

// The chances that the window takes as typed (a chance of 1 or more always
// comes true, one of 0 or less never does) and that a batch run refuses
// outside [0, 1]. Kappa is refused by the window too.
struct ChanceOption {
  Field field;
  double RunParameters::*value;
  const char* message;
};
constexpr ChanceOption chanceOptions[] = {
    {Field::MigrationRate, &RunParameters::migrationRate, MigrationMessage},
    {Field::MutationRate, &RunParameters::mutationRate, MutationMessage},
    {Field::DeltaF, &RunParameters::deltaF, DeltaFMessage},
};
}  // namespace

BatchRun CheckBatchOptions(const BatchOptions& options) {
  BatchRun run;
  run.runs = Integer("--runs", options.runs);
  if (run.runs < 1) Refuse("--runs", RunsMessage);
  run.seed = Integer("--seed", options.seed);
  if (run.seed < 1 || run.seed > LargestSeed) Refuse("--seed", SeedMessage);
  if (!options.plot.empty() && !figures::ImageFormatOf(options.plot))
    Refuse("--plot", "'" + options.plot + "' must end in .png, .svg or .pdf");

  // The fields are read and checked by the run's own code, as the window's are.
  OptionFields fields(options);
  std::optional<RunParameters> parameters;
  try {
    parameters = ReadRunParameters(fields);
  } catch (const ConversionError& e) {
    Refuse(OptionName(fields.lastRead), e.what());
  }
  if (!parameters) Refuse(OptionName(fields.focused), fields.message);
  for (const ChanceOption& chance : chanceOptions) {
    const double value = (*parameters).*chance.value;
    if (!(value >= 0 && value <= 1)) Refuse(OptionName(chance.field), chance.message);
  }
  run.parameters = *parameters;
  return run;
}

std::vector<ModelOptionName> ModelOptionNames() {
  std::vector<ModelOptionName> names;
  for (const ModelOption& option : modelOptions) names.push_back({std::string_view(option.name).substr(2), option.field});
  return names;
}

bool SetModelOption(BatchOptions& options, std::string_view name, std::string text) {
  for (const ModelOption& option : modelOptions) {
    if (std::string_view(option.name).substr(2) == name) {
      options.fields[static_cast<int>(option.field)] = std::move(text);
      return true;
    }
  }
  return false;
}

std::string PlotFileOfRun(const std::string& plot, int run, int runs) {
  if (runs <= 1) return plot;
  const std::size_t dot = plot.rfind('.');
  return plot.substr(0, dot) + "-" + std::to_string(run + 1) + plot.substr(dot);
}

std::string DifferingParameters(const BatchOptions& options) {
  std::string text;
  for (const ModelOption& option : modelOptions) {
    const std::string& value = options.fields[static_cast<int>(option.field)];
    if (value == option.initial) continue;
    if (!text.empty()) text += ", ";
    text += std::string(std::string_view(option.name).substr(2)) + " " + value;
  }
  if (options.seed != "1") text += (text.empty() ? "" : ", ") + std::string("seed ") + options.seed;
  return text.empty() ? "default parameters" : text;
}
