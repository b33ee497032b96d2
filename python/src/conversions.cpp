/*
 * Carries a run's parameters from Python to the engine by way of text. OptionTexts writes keyword
 * arguments over a set of option texts, CheckOptions has the engine parse and check the whole set,
 * and CheckedOptions raises the refusal that CheckOptions only returns as strings. ParameterDict
 * goes the other way, while SeedOf and CountOf check single ints directly, without the texts.
 */
#include "conversions.h"

#include <string_view>

#include "errors.h"
#include "run/run_parameters.h"

namespace {
// Python's bool is a subclass of int, so PyLong_Check alone would take True as the number 1.
bool IsInt(const py::handle& value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

std::string TypeName(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }
}  // namespace

FieldTexts OptionTexts(const py::dict& given, FieldTexts texts) {
  for (const auto& [key, value] : given) {
    if (!PyUnicode_Check(key.ptr())) throw py::type_error("parameter names are strings, not " + TypeName(key));
    const std::string keyword = key.cast<std::string>();
    std::string option = keyword;
    for (char& c : option)
      if (c == '_') c = '-';
    const Parameter* parameter = FindOption(option);
    // The hyphen test looks at the keyword as given: "group-size" would find the option too, but
    // only the spelling group_size is accepted, so a dict cannot set one option under two names.
    if (parameter == nullptr || keyword.find('-') != std::string::npos)
      throw py::type_error("'" + keyword + "' is not a parameter");
    std::string text;
    if (IsInt(value)) {
      // Python's own digits are used rather than a C integer, so an int beyond 64 bits is not cut
      // off before CheckParameters sees it. Floating parameters take ints this way too.
      text = py::str(value).cast<std::string>();
    } else if (PyFloat_Check(value.ptr()) && parameter->kind == ParameterKind::Floating) {
      text = ValueText(parameter->kind, PyFloat_AsDouble(value.ptr()));
    } else {
      throw py::type_error(keyword + (parameter->kind == ParameterKind::Integer ? " must be an int, not "
                                                                                 : " must be an int or a float, not ") +
                           TypeName(value));
    }
    SetOptionText(texts, option, std::move(text));
  }
  return texts;
}

OptionsCheck CheckOptions(const FieldTexts& texts) {
  OptionsCheck checked;
  const ParameterCheck check = CheckParameters(texts, ParameterChecks::Full);
  // The parameters are read only once a refusal is ruled out. The key stays empty when the refusal
  // names no parameter or one that is no option.
  if (check.refusal) {
    const Parameter* refused = check.refusal->parameter;
    checked.message = check.refusal->OptionMessage();
    checked.key = refused != nullptr && refused->IsOption() ? KeywordOf(refused->name) : "";
  } else if (check.parameters->totalGenerations < 0) {
    // As the batch command refuses it.
    checked.message = std::string("--generations: ") + GenerationsMessage;
    checked.key = "generations";
  } else {
    checked.parameters = check.parameters;
  }
  return checked;
}

RunParameters CheckedOptions(const FieldTexts& texts) {
  OptionsCheck check = CheckOptions(texts);
  if (!check.parameters) ThrowParameterError(check.message, check.key);
  return *check.parameters;
}

py::dict ParameterDict(const RunParameters& parameters) {
  py::dict values;
  for (const Parameter& parameter : ParameterTable()) {
    if (!parameter.IsOption()) continue;
    const double value = parameter.get(parameters);
    if (parameter.kind == ParameterKind::Integer) {
      // The table gives every value as a double, so an integer parameter is cast back: 20.0
      // becomes the int 20.
      values[py::str(KeywordOf(parameter.name))] = py::int_(static_cast<long long>(value));
    } else {
      values[py::str(KeywordOf(parameter.name))] = py::float_(value);
    }
  }
  return values;
}

std::int32_t SeedOf(const py::handle& seed) {
  if (!IsInt(seed)) throw py::type_error("seed must be an int, not " + TypeName(seed));
  int overflow = 0;
  const long long state = PyLong_AsLongLongAndOverflow(seed.ptr(), &overflow);
  // An int beyond 64 bits sets overflow and comes back as -1 with no Python exception pending, so
  // the flag has to be tested. The upper bound also keeps the cast to 32 bits exact.
  if (overflow != 0 || state < 1 || state > LargestSeed) ThrowParameterError(std::string("--seed: ") + SeedMessage, "seed");
  return static_cast<std::int32_t>(state);
}

std::int64_t CountOf(const py::handle& value, const char* name, std::int64_t lowest, std::int64_t highest) {
  if (!IsInt(value)) throw py::type_error(std::string(name) + " must be an int, not " + TypeName(value));
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // With a negative `lowest`, the -1 returned on overflow could pass as a count, hence the
  // separate test of the flag.
  if (overflow != 0 || count < lowest || count > highest) {
    std::string range = "at least " + std::to_string(lowest);
    if (highest != INT64_MAX) range = "from " + std::to_string(lowest) + " to " + std::to_string(highest);
    // The message prints the original object, since `count` is not its value after an overflow.
    // For the name "n", a lowest of 1 and no highest, 0 gives "n must be at least 1, not 0".
    throw py::value_error(std::string(name) + " must be " + range + ", not " + py::str(value).cast<std::string>());
  }
  return count;
}
