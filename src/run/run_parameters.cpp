#include "run/run_parameters.h"

#include "model/group.h"
#include "run/text_conversion.h"

namespace {
std::optional<RunParameters> Refuse(ParameterFields& fields, const char* message, Field field) {
  fields.ShowMessage(message);
  fields.FocusField(field);
  return std::nullopt;
}
}  // namespace

std::optional<RunParameters> ReadRunParameters(ParameterFields& fields) {
  auto integer = [&](Field f) { return StrToInt(fields.FieldText(f)); };
  auto floating = [&](Field f) { return StrToFloat(fields.FieldText(f)); };

  RunParameters p;
  // The two counts are checked as typed, before they are narrowed to 16 bits.
  const std::int32_t numGroups = integer(Field::NumberOfGroups);
  const std::int32_t groupSize = integer(Field::GroupSize);
  if (groupSize > MaxGroupSize) return Refuse(fields, GroupSizeTooLargeMessage, Field::GroupSize);
  if (groupSize < 1) return Refuse(fields, GroupSizeTooSmallMessage, Field::GroupSize);
  if (numGroups < 2 || numGroups > MaxGroups || numGroups % 2 != 0)
    return Refuse(fields, NumGroupsMessage, Field::NumberOfGroups);
  p.numGroups = static_cast<std::int16_t>(numGroups);
  p.groupSize = static_cast<std::int16_t>(groupSize);

  p.mutationRate = floating(Field::MutationRate);
  p.totalGenerations = integer(Field::TotalGenerations);
  p.benefit = floating(Field::Benefit);
  p.cost = floating(Field::Cost);
  p.exchangeBenefit = floating(Field::ExchangeBenefit);
  p.seedA = floating(Field::InitialSeedA);
  p.seedP = floating(Field::InitialSeedP);
  p.migrationRate = floating(Field::MigrationRate);
  p.baseline = floating(Field::Baseline);
  p.kappa = floating(Field::Kappa);
  if (!(p.kappa >= 0 && p.kappa <= 1)) return Refuse(fields, KappaMessage, Field::Kappa);
  p.deltaF = floating(Field::DeltaF);
  p.deltaC = floating(Field::DeltaC);
  return p;
}
