/*
 * Builds the per-run columns of a series file and one run's values for them. RunVariables,
 * RunValues and ParameterValues all walk the same filtered parameter list, so a column and its
 * value are matched by position alone. A column added to one of the first two must be added at the
 * same place in the other, or SeriesNetcdfWriter::AddRun throws on the number or type of the
 * values.
 */
#include "series/run_variables.h"

#include <stdexcept>
#include <string_view>

#include "run/parameter_table.h"

namespace {
// The model's parameters: the parameter table's options.
std::vector<const Parameter*> ModelParameters() {
  std::vector<const Parameter*> parameters;
  for (const Parameter& p : ParameterTable())
    if (p.IsOption()) parameters.push_back(&p);
  return parameters;
}

// A parameter's line of help without its bounds ("chance that a member
// migrates in a generation; from 0 to 1" without "; from 0 to 1").
std::string LongNameOf(const Parameter& p) {
  const std::string_view help = p.help;
  // Without a semicolon, find gives npos and substr keeps the whole help text.
  return std::string(help.substr(0, help.find(';')));
}
}  // namespace

std::vector<RunVariable> RunVariables() {
  using Type = RunVariable::Type;
  std::vector<RunVariable> variables = {
      {"point", Type::Integer, "point of the study", ""},
      {"replicate", Type::Integer, "replicate of the point", ""},
      {"start_state", Type::Integer, "generator's state before the run's first draw", ""},
  };
  for (const Parameter* p : ModelParameters()) {
    std::string name(p->name);
    // An option "delta-f" becomes the variable delta_f.
    for (char& c : name)
      if (c == '-') c = '_';
    variables.push_back({name, p->kind == ParameterKind::Integer ? Type::Integer : Type::Double, LongNameOf(*p),
                         p->IsChance() ? "1" : ""});
  }
  variables.push_back({"status", Type::Text, "how the run ended: done, or the arithmetic error that ended it", ""});
  variables.push_back({"generations_run", Type::Integer, "generations the run completed", ""});
  return variables;
}

std::vector<RunValue> RunValues(const RunDescription& run) {
  const std::vector<const Parameter*> parameters = ModelParameters();
  // This keeps the indexing below in range, but checks only the number: the values must already be
  // in table order, as ParameterValues gives them.
  if (run.parameters.size() != parameters.size())
    throw std::invalid_argument("a run has " + std::to_string(parameters.size()) + " model parameters, not " +
                                std::to_string(run.parameters.size()));
  std::vector<RunValue> values = {run.point, run.replicate, run.startState};
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    // AddRun compares each value's variant alternative with its column's type, so an integer
    // parameter, held as the double 50000.0, must go in as the int64 50000.
    if (parameters[k]->kind == ParameterKind::Integer)
      values.emplace_back(static_cast<std::int64_t>(run.parameters[k]));
    else
      values.emplace_back(run.parameters[k]);
  }
  values.emplace_back(run.status);
  values.emplace_back(run.generationsRun);
  return values;
}

std::vector<double> ParameterValues(const RunParameters& parameters) {
  std::vector<double> values;
  for (const Parameter* p : ModelParameters()) values.push_back(p->get(parameters));
  return values;
}
