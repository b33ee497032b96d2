/*
 * Copies every field's text before checking, then turns a refusal into an exception for
 * unconvertible text, or a message and an empty result.
 */
#include "run/run_parameters.h"

#include "run/parameter_table.h"
#include "run/text_conversion.h"

std::optional<RunParameters> ReadRunParameters(ParameterFields& fields) {
  FieldTexts texts;
  for (int f = 0; f < FieldCount; ++f) texts[f] = fields.FieldText(static_cast<Field>(f));
  const ParameterCheck check = CheckParameters(texts, ParameterChecks::Window);
  if (check.parameters) return check.parameters;
  // Dereferenced unchecked: a result without parameters must carry a refusal.
  const ParameterRefusal& refusal = *check.refusal;
  if (refusal.conversion) throw ConversionError(refusal.message);
  fields.ShowMessage(refusal.message);
  fields.FocusField(refusal.parameter->field);
  return std::nullopt;
}
