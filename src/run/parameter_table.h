// The model's parameters, one entry each: the batch command's option, the
// main window's field, the kind of number, the default (the field's initial
// text), the bounds a value must keep and who enforces them, and a line of
// help. The window, the batch command, study files and the tests read them
// here, and every way to a run's parameters goes through CheckParameters.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "run/run_parameters.h"
#include "run/run_window.h"

enum class ParameterKind { Integer, Floating };

// Who refuses a value outside a parameter's bounds.
enum class Enforcement {
  None,           // the parameter has no bounds
  Everywhere,     // the window, as well as the batch command and study files
  OutsideWindow,  // the window takes any number (a chance of 1 or more always
                  // comes true, one of 0 or less never does); the batch
                  // command and study files refuse it
};

struct ParameterBounds {
  Enforcement enforcement = Enforcement::None;
  double lowest = 0, highest = 0;  // inclusive
  bool even = false;               // an even number only
  const char* tooLow = nullptr;    // the message for a value below `lowest`, or odd
  const char* tooHigh = nullptr;   // the message for a value above `highest`
};

struct Parameter {
  // The batch command's option without "--", as study files name the
  // parameter too; empty for a field that is no option (the typed seeds).
  std::string_view name;
  Field field;
  ParameterKind kind;
  // The field's initial text in the main window: every program's default.
  std::string_view initial;
  ParameterBounds bounds;
  std::string_view help;
  // The value in a run's parameters, as a double (integers exactly).
  double (*get)(const RunParameters&);
  void (*set)(RunParameters&, double);

  bool IsOption() const { return !name.empty(); }
  // "--name"
  std::string Option() const { return "--" + std::string(name); }
  // Bounded to [0, 1], wherever it is enforced.
  bool IsChance() const {
    return bounds.enforcement != Enforcement::None && bounds.lowest == 0 && bounds.highest == 1 && !bounds.even;
  }
};

// Every parameter: first the batch command's options, in the order of its
// help (its model options, generations among them), then the window's
// fields that are no option.
std::span<const Parameter> ParameterTable();
// The entry of a field.
const Parameter& ParameterOf(Field field);
// The entry of an option name without "--"; nullptr for a name that is no
// option.
const Parameter* FindOption(std::string_view name);

// A text for every field, indexed by Field.
using FieldTexts = std::array<std::string, FieldCount>;
// The window's initial texts.
FieldTexts DefaultFieldTexts();
// Sets the text of the option named (without "--"); false for a name that
// is no option.
bool SetOptionText(FieldTexts& texts, std::string_view name, std::string text);
// A value as a text that reads back exactly: a whole number of an integer
// parameter plainly, any other value in the shortest text that gives it
// back (which an integer parameter then refuses, as it refuses "2.5").
std::string ValueText(ParameterKind kind, double value);
// Every field's value as such a text; CheckParameters reads them back as
// the same parameters.
FieldTexts TextsOf(const RunParameters& parameters);

// The checks of a run's parameters: the window's, or, for the batch command,
// study files and every other caller, the window's and the bounds that the
// window does not enforce.
enum class ParameterChecks { Window, Full };

// Why a value was refused, and which.
struct ParameterRefusal {
  const Parameter* parameter = nullptr;
  // The conversion's message ("'abc' is not a valid floating point value")
  // or the bounds' ("Migration must be from 0 to 1!").
  std::string message;
  // The text is no number of the parameter's kind, which the window reports
  // as a ConversionError; otherwise the value is out of its bounds, which
  // the window shows in a message, with the focus on its field.
  bool conversion = false;

  // The batch command's message: "--migration: Migration must be from 0 to 1!".
  std::string OptionMessage() const;
};

// A refused value for a caller that throws: its message is the refusal's
// OptionMessage().
class ParameterError : public std::invalid_argument {
 public:
  explicit ParameterError(ParameterRefusal refusal);
  const ParameterRefusal& refusal() const { return refusal_; }

 private:
  ParameterRefusal refusal_;
};

struct ParameterCheck {
  std::optional<RunParameters> parameters;  // accepted
  std::optional<ParameterRefusal> refusal;  // or refused
};

// Reads and checks the texts as the window does when a run starts: each
// field converted in the window's order, and each of the window's checks
// made where the window makes it (the group size and the number of groups
// once both are read, kappa once it is read); then, for the full checks,
// the bounds only the others enforce, in the table's order. Gives the
// parameters, or the first value refused.
ParameterCheck CheckParameters(const FieldTexts& texts, ParameterChecks checks);
// The same checks of values already converted, in the same order; a
// floating value that is not finite is refused as its text would be.
std::optional<ParameterRefusal> CheckParameterValues(const RunParameters& parameters, ParameterChecks checks);
// CheckParameters, throwing ParameterError for a refused value.
RunParameters CheckedParameters(const FieldTexts& texts, ParameterChecks checks = ParameterChecks::Full);
