// Python values to the engine's and back: a run's parameters, read and
// checked exactly as the batch command reads and checks its options, the
// seed, and counts such as the generations to advance.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "run/parameter_table.h"

namespace py = pybind11;

// The option texts of `given` (Python keywords to ints or floats) over
// `base`: an int as its decimal digits, a float as the shortest text that
// reads back as it, as the batch command would be given them. Throws
// TypeError for a keyword that is no option, a float for an integer
// parameter, or a value that is neither an int nor a float. (The package's
// Python code turns numpy's numbers and whatever operator.index takes into
// ints and floats first.)
FieldTexts OptionTexts(const py::dict& given, FieldTexts base = DefaultFieldTexts());

// The parameters of the texts, checked as the batch command checks its
// options (a negative number of generations refused too); raises
// ParameterError with its message and the keyword refused.
RunParameters CheckedOptions(const FieldTexts& texts);
// The same check without Python: the parameters, or the refusal's message
// ("--migration: Migration must be from 0 to 1!") and keyword.
struct OptionsCheck {
  std::optional<RunParameters> parameters;
  std::string message, key;
};
OptionsCheck CheckOptions(const FieldTexts& texts);

// The options of a run's parameters, by keyword: ints and floats.
py::dict ParameterDict(const RunParameters& parameters);

// The generator's state before a run's first draw. Raises TypeError for
// what is no int, and
// ParameterError (key "seed", the batch command's message) for a state
// outside 1 to 2^31 - 2.
std::int32_t SeedOf(const py::handle& seed);

// An int argument of at least `lowest` (and at most `highest`): TypeError
// for what is no int, ValueError naming `name` for one out of range.
std::int64_t CountOf(const py::handle& value, const char* name, std::int64_t lowest,
                     std::int64_t highest = INT64_MAX);
