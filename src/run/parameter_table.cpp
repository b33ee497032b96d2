/*
 * Keeps one constant table that ties each field to its option name, default text, bounds and
 * accessors, and checks a run's parameters against it. Texts and finished values take the same
 * path: a small reader turns each field into a double, RunChecks walks the window's steps, then
 * the stricter bounds if asked, and stores the results once nothing was refused. Arrays of texts
 * and values are indexed by the field's number, so they don't depend on the table's order.
 * Refusals point into the table, which lives as long as the program.
 */
#include "run/parameter_table.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "model/group.h"
#include "platform/decimal.h"
#include "run/text_conversion.h"

namespace {
using K = ParameterKind;
using E = Enforcement;

// Its range of 0 to 0 is no limit: no window step checks such a field, and the full checks pass
// over it.
constexpr ParameterBounds Unbounded{};
// Both ends are allowed and both sides share one message. A chance enforced everywhere also needs
// a Check step in windowSteps, because the later pass looks at OutsideWindow entries alone.
constexpr ParameterBounds Chance(Enforcement enforcement, const char* message) {
  return {enforcement, 0, 1, false, message, message};
}

// A run's parameter as a double, and back: integers are exact either way.
#define PA_MEMBER(member)                                                         \
  +[](const RunParameters& p) { return static_cast<double>(p.member); },          \
      +[](RunParameters& p, double v) { p.member = static_cast<decltype(p.member)>(v); }

// The order matters to callers: it is the order ParameterTable gives, and the one in which the
// full checks report, so a bad migration is named before a bad mutation.
constexpr Parameter table[] = {
    {"groups", Field::NumberOfGroups, K::Integer, "20",
     {E::Everywhere, 2, MaxGroups, true, NumGroupsMessage, NumGroupsMessage},
     "number of groups; even, from 2 to 20", PA_MEMBER(numGroups)},
    {"group-size", Field::GroupSize, K::Integer, "26",
     {E::Everywhere, 1, MaxGroupSize, false, GroupSizeTooSmallMessage, GroupSizeTooLargeMessage},
     "members per group; from 1 to 50", PA_MEMBER(groupSize)},
    {"migration", Field::MigrationRate, K::Floating, "0.25", Chance(E::OutsideWindow, MigrationMessage),
     "chance that a member migrates in a generation; from 0 to 1", PA_MEMBER(migrationRate)},
    {"mutation", Field::MutationRate, K::Floating, "0.005", Chance(E::OutsideWindow, MutationMessage),
     "chance that an offspring trait mutates; from 0 to 1", PA_MEMBER(mutationRate)},
    {"kappa", Field::Kappa, K::Floating, "1", Chance(E::Everywhere, KappaMessage),
     "chance that a group meets another group; from 0 to 1", PA_MEMBER(kappa)},
    {"delta-f", Field::DeltaF, K::Floating, "0.14", Chance(E::OutsideWindow, DeltaFMessage),
     "chance that a fighter dies in a war; from 0 to 1", PA_MEMBER(deltaF)},
    {"delta-c", Field::DeltaC, K::Floating, "2.5", Unbounded,
     "civilian deaths in a conquered group, per unit of PA difference", PA_MEMBER(deltaC)},
    {"generations", Field::TotalGenerations, K::Integer, "50000", Unbounded, "generations per run; at least 0",
     PA_MEMBER(totalGenerations)},
    {"benefit", Field::Benefit, K::Floating, "0.02", Unbounded, "B, benefit of the public good", PA_MEMBER(benefit)},
    {"cost", Field::Cost, K::Floating, "0.01", Unbounded, "C, cost paid by each altruist", PA_MEMBER(cost)},
    {"baseline", Field::Baseline, K::Floating, "1", Unbounded, "baseline payoff of every member",
     PA_MEMBER(baseline)},
    {"exchange-benefit", Field::ExchangeBenefit, K::Floating, "0.001", Unbounded,
     "gain of a tolerant member per tolerant member of a trading partner", PA_MEMBER(exchangeBenefit)},
    // The typed seeds only have to be numbers: each run draws its own.
    {"", Field::InitialSeedA, K::Floating, "0", Unbounded,
     "initial seed for A: any number; each run draws its own initial frequency of A, from 0 to 0.1",
     PA_MEMBER(seedA)},
    {"", Field::InitialSeedP, K::Floating, "0", Unbounded,
     "initial seed for P: any number; each run draws its own initial frequency of P, from 0 to 0.1",
     PA_MEMBER(seedP)},
};
#undef PA_MEMBER

// This proves the count, not that the fields differ: a field entered twice would leave another
// without an entry, and ParameterOf would throw for it.
static_assert(std::size(table) == FieldCount, "one entry per field");

// How the window reads its fields when a run starts: each field is
// converted when it is read, and its checks are made at the step that
// names it. The two counts are checked as typed once both are read, the
// group size first.
struct WindowStep {
  enum { Read, Check } what;
  Field field;
};
// A field must be read before it is checked, or the check would see the initial 0, and a field
// never read would be stored as 0. With groups "3" and group-size "0" both texts convert, and then
// the group size is the one refused.
constexpr WindowStep windowSteps[] = {
    {WindowStep::Read, Field::NumberOfGroups},   {WindowStep::Read, Field::GroupSize},
    {WindowStep::Check, Field::GroupSize},       {WindowStep::Check, Field::NumberOfGroups},
    {WindowStep::Read, Field::MutationRate},     {WindowStep::Read, Field::TotalGenerations},
    {WindowStep::Read, Field::Benefit},          {WindowStep::Read, Field::Cost},
    {WindowStep::Read, Field::ExchangeBenefit},  {WindowStep::Read, Field::InitialSeedA},
    {WindowStep::Read, Field::InitialSeedP},     {WindowStep::Read, Field::MigrationRate},
    {WindowStep::Read, Field::Baseline},         {WindowStep::Read, Field::Kappa},
    {WindowStep::Check, Field::Kappa},           {WindowStep::Read, Field::DeltaF},
    {WindowStep::Read, Field::DeltaC},
};

// The message for a value out of its bounds; nullptr for one within them.
const char* OutOfBounds(const ParameterBounds& b, double value) {
  // The comparisons are negated so that NaN, which fails every comparison, is refused rather than
  // let through.
  if (!(value <= b.highest)) return b.tooHigh;
  if (!(value >= b.lowest)) return b.tooLow;
  // An odd count within the range gets the lower message: for groups, 7 leaves a remainder of 1.
  if (b.even && std::fmod(value, 2) != 0) return b.tooLow;
  return nullptr;
}

// The checks in their order, over values that `read` gives field by field:
// a value, or a refusal of its text.
template <typename Read>
std::optional<ParameterRefusal> RunChecks(Read&& read, ParameterChecks checks, RunParameters& parameters) {
  double values[FieldCount] = {};
  for (const WindowStep& step : windowSteps) {
    const Parameter& parameter = ParameterOf(step.field);
    double& value = values[static_cast<int>(step.field)];
    if (step.what == WindowStep::Read) {
      std::optional<ParameterRefusal> refused = read(parameter, value);
      // The first refusal ends the checks, with `parameters` still untouched.
      if (refused) return refused;
      continue;
    }
    if (const char* message = OutOfBounds(parameter.bounds, value))
      return ParameterRefusal{&parameter, message, false};
  }
  // This pass comes after every field has been read, so a delta-f of "abc" is reported ahead of a
  // migration of 1.5, although migration stands earlier in the table.
  if (checks == ParameterChecks::Full) {
    for (const Parameter& parameter : table) {
      if (parameter.bounds.enforcement != Enforcement::OutsideWindow) continue;
      if (const char* message = OutOfBounds(parameter.bounds, values[static_cast<int>(parameter.field)]))
        return ParameterRefusal{&parameter, message, false};
    }
  }
  // Stored in one go at the end, so a caller never gets a half-filled set.
  for (const Parameter& parameter : table) parameter.set(parameters, values[static_cast<int>(parameter.field)]);
  return std::nullopt;
}
}  // namespace

std::span<const Parameter> ParameterTable() { return table; }

const Parameter& ParameterOf(Field field) {
  for (const Parameter& parameter : table)
    if (parameter.field == field) return parameter;
  // Reached only if the table lacks the field, which is an error in the program and not in the
  // user's input.
  throw std::logic_error("a field without a parameter");
}

const Parameter* FindOption(std::string_view name) {
  // Without this an empty name would match the first typed seed, whose name is empty because it is
  // no option.
  if (name.empty()) return nullptr;
  for (const Parameter& parameter : table)
    if (parameter.name == name) return &parameter;
  return nullptr;
}

FieldTexts DefaultFieldTexts() {
  FieldTexts texts;
  for (const Parameter& parameter : table) texts[static_cast<int>(parameter.field)] = parameter.initial;
  return texts;
}

bool SetOptionText(FieldTexts& texts, std::string_view name, std::string text) {
  const Parameter* parameter = FindOption(name);
  if (parameter == nullptr) return false;
  // The text is stored unchecked; a bad one is refused later, by CheckParameters.
  texts[static_cast<int>(parameter->field)] = std::move(text);
  return true;
}

std::string ValueText(ParameterKind kind, double value) {
  char text[platform::DecimalCapacity];
  // The limit of 2^62 keeps the cast to long long in range and also rules out infinity, which
  // equals its own truncation. NaN fails the first comparison.
  const bool whole = std::trunc(value) == value && std::fabs(value) < 0x1p62;
  // An integer parameter's 50000 is written in plain digits, while 2.5 takes the other branch and
  // keeps its fraction.
  char* end = kind == ParameterKind::Integer && whole
                  ? std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr
                  : platform::WriteShortest(text, value);
  return std::string(text, end);
}

FieldTexts TextsOf(const RunParameters& parameters) {
  FieldTexts texts;
  for (const Parameter& parameter : table)
    texts[static_cast<int>(parameter.field)] = ValueText(parameter.kind, parameter.get(parameters));
  return texts;
}

std::string ParameterRefusal::OptionMessage() const {
  // A field that is no option is named by nothing but the message.
  if (parameter == nullptr || !parameter->IsOption()) return message;
  return parameter->Option() + ": " + message;
}

// The base class is initialised first, so the message is built before the refusal is moved into
// the member.
ParameterError::ParameterError(ParameterRefusal refusal)
    : std::invalid_argument(refusal.OptionMessage()), refusal_(std::move(refusal)) {}

ParameterCheck CheckParameters(const FieldTexts& texts, ParameterChecks checks) {
  auto convert = [&](const Parameter& parameter, double& value) -> std::optional<ParameterRefusal> {
    const std::string& text = texts[static_cast<int>(parameter.field)];
    try {
      // The kind picks the converter, so "2.5" is refused for an integer parameter before its
      // bounds are looked at.
      value = parameter.kind == ParameterKind::Integer ? StrToInt(text) : StrToFloat(text);
    } catch (const ConversionError& e) {
      return ParameterRefusal{&parameter, e.what(), true};
    }
    return std::nullopt;
  };
  ParameterCheck check;
  RunParameters parameters;
  check.refusal = RunChecks(convert, checks, parameters);
  // Exactly one of the two members is set: parameters when nothing was refused, otherwise the
  // refusal.
  if (!check.refusal) check.parameters = parameters;
  return check;
}

std::optional<ParameterRefusal> CheckParameterValues(const RunParameters& parameters, ParameterChecks checks) {
  auto take = [&](const Parameter& parameter, double& value) -> std::optional<ParameterRefusal> {
    value = parameter.get(parameters);
    // Finite values go straight on to the bounds, with no detour through text.
    if (std::isfinite(value)) return std::nullopt;
    // As the value's text would be refused.
    try {
      // Called for the exception alone, whose message becomes the refusal's; the converted number
      // is dropped.
      StrToFloat(ValueText(parameter.kind, value));
    } catch (const ConversionError& e) {
      return ParameterRefusal{&parameter, e.what(), true};
    }
    return std::nullopt;
  };
  // RunChecks needs somewhere to store the values; the caller already has them, so this copy is
  // discarded.
  RunParameters unused;
  return RunChecks(take, checks, unused);
}

RunParameters CheckedParameters(const FieldTexts& texts, ParameterChecks checks) {
  ParameterCheck check = CheckParameters(texts, checks);
  if (check.refusal) throw ParameterError(std::move(*check.refusal));
  // The parameters are present here, because CheckParameters fills them whenever there is no
  // refusal.
  return *check.parameters;
}
