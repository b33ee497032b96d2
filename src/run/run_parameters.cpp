#include "run/run_parameters.h"

#include "model/group.h"
#include "run/text_conversion.h"

namespace {
std::optional<RunParameters> Refuse(RunWindow& window, const char* message, Field field) {
  window.ShowMessage(message);
  window.FocusField(field);
  return std::nullopt;
}
}  // namespace

std::optional<RunParameters> ReadRunParameters(RunWindow& window) {
  auto integer = [&](Field f) { return StrToInt(window.FieldText(f)); };
  auto floating = [&](Field f) { return StrToFloat(window.FieldText(f)); };

  RunParameters p;
  // The two counts are checked as typed, before they are narrowed to 16 bits.
  const std::int32_t numGroups = integer(Field::NumG);
  const std::int32_t groupSize = integer(Field::GS);
  if (groupSize > MaxGroupSize) return Refuse(window, GroupSizeTooLargeMessage, Field::GS);
  if (groupSize < 1) return Refuse(window, GroupSizeTooSmallMessage, Field::GS);
  if (numGroups < 2 || numGroups > MaxGroups || numGroups % 2 != 0)
    return Refuse(window, NumGroupsMessage, Field::NumG);
  p.numGroups = static_cast<std::int16_t>(numGroups);
  p.groupSize = static_cast<std::int16_t>(groupSize);

  p.mutationRate = floating(Field::Mu);
  p.totalGenerations = integer(Field::T);
  p.benefit = floating(Field::B);
  p.cost = floating(Field::C);
  p.exchangeBenefit = floating(Field::BS);
  p.seedA = floating(Field::IA);
  p.seedP = floating(Field::IP);
  p.migrationRate = floating(Field::Mig);
  p.baseline = floating(Field::Base);
  p.kappa = floating(Field::K);
  if (!(p.kappa >= 0 && p.kappa <= 1)) return Refuse(window, KappaMessage, Field::K);
  p.deltaF = floating(Field::MW);
  p.deltaC = floating(Field::ML);
  return p;
}
