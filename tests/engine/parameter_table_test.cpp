// The check of a run's parameters: the value refused and the batch
// command's message for it, the window's checks against the full ones,
// typed values against their texts, and values that go to texts and back.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "run/parameter_table.h"
#include "support.h"

namespace {

// The defaults with these options set, by the batch command's names.
FieldTexts WithOptions(const std::map<std::string, std::string>& options) {
  FieldTexts texts = DefaultFieldTexts();
  for (const auto& [name, text] : options) {
    const Parameter* parameter = FindOption(name);
    if (parameter == nullptr) ADD_FAILURE() << "no option " << name;
    else texts[static_cast<int>(parameter->field)] = text;
  }
  return texts;
}

TEST(ParameterCheck, NamesTheFirstRefusedParameterWithTheBatchCommandsMessage) {
  struct Case {
    std::map<std::string, std::string> options;
    const char* refused;  // the parameter named
    const char* message;  // the batch command's
    bool windowAccepts;   // a chance the window takes as typed
  };
  const Case cases[] = {
      {{{"migration", "abc"}}, "migration", "--migration: 'abc' is not a valid floating point value", false},
      {{{"migration", "1.5"}}, "migration", "--migration: Migration must be from 0 to 1!", true},
      {{{"mutation", "-1e-300"}}, "mutation", "--mutation: Mutation must be from 0 to 1!", true},
      {{{"delta-f", "1.0000001"}}, "delta-f", "--delta-f: Delta f must be from 0 to 1!", true},
      {{{"kappa", "-0.1"}}, "kappa", "--kappa: Kappa must be from 0 to 1!", false},
      {{{"group-size", "51"}}, "group-size", "--group-size: Group size cannot be greater than 50!", false},
      {{{"group-size", "65586"}}, "group-size", "--group-size: Group size cannot be greater than 50!", false},
      {{{"group-size", "0"}}, "group-size", "--group-size: Group size must be at least 1!", false},
      {{{"groups", "3"}}, "groups", "--groups: Number of groups must be even, from 2 to 20!", false},
      {{{"groups", "22"}}, "groups", "--groups: Number of groups must be even, from 2 to 20!", false},
      {{{"groups", "0"}}, "groups", "--groups: Number of groups must be even, from 2 to 20!", false},
      {{{"generations", "1e3"}}, "generations", "--generations: '1e3' is not a valid integer value", false},
      {{{"benefit", "1e999"}}, "benefit", "--benefit: '1e999' is not a valid floating point value", false},
      // The order: the counts once both are read, the group size first;
      // kappa once it is read; conversions in the window's order; the
      // chances the window leaves to others last, in the table's order.
      {{{"groups", "3"}, {"group-size", "51"}}, "group-size", "--group-size: Group size cannot be greater than 50!",
       false},
      {{{"groups", "x"}, {"group-size", "51"}}, "groups", "--groups: 'x' is not a valid integer value", false},
      {{{"kappa", "2"}, {"delta-c", "x"}}, "kappa", "--kappa: Kappa must be from 0 to 1!", false},
      {{{"delta-c", "x"}, {"cost", "y"}}, "cost", "--cost: 'y' is not a valid floating point value", false},
      {{{"migration", "2"}, {"cost", "x"}}, "cost", "--cost: 'x' is not a valid floating point value", false},
      {{{"delta-f", "2"}, {"mutation", "2"}, {"migration", "2"}}, "migration",
       "--migration: Migration must be from 0 to 1!", true},
      {{{"delta-f", "2"}, {"mutation", "2"}}, "mutation", "--mutation: Mutation must be from 0 to 1!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FieldTexts texts = WithOptions(c.options);
    const ParameterCheck full = CheckParameters(texts, ParameterChecks::Full);
    ASSERT_TRUE(full.refusal.has_value());
    EXPECT_FALSE(full.parameters.has_value());
    EXPECT_EQ(full.refusal->parameter->name, c.refused);
    EXPECT_EQ(full.refusal->OptionMessage(), c.message);
    EXPECT_EQ(full.refusal->conversion, std::strstr(c.message, "is not a valid") != nullptr);
    try {
      CheckedParameters(texts);
      ADD_FAILURE() << "accepted";
    } catch (const ParameterError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.refusal().parameter, full.refusal->parameter);
    }

    const ParameterCheck window = CheckParameters(texts, ParameterChecks::Window);
    EXPECT_EQ(window.parameters.has_value(), c.windowAccepts);
    if (!c.windowAccepts) {
      ASSERT_TRUE(window.refusal.has_value());
      EXPECT_EQ(window.refusal->OptionMessage(), c.message);
    }
  }
}

TEST(ParameterCheck, TheDefaultsAreAccepted) {
  const ParameterCheck check = CheckParameters(DefaultFieldTexts(), ParameterChecks::Full);
  ASSERT_TRUE(check.parameters.has_value());
  const RunParameters& p = *check.parameters;
  EXPECT_EQ(p.numGroups, 20);
  EXPECT_EQ(p.groupSize, 26);
  EXPECT_EQ(p.totalGenerations, 50000);
  EXPECT_EQ(p.migrationRate, 0.25);
  EXPECT_EQ(p.exchangeBenefit, 0.001);
}

// A value already converted is refused as its text would be, with the
// same message.
TEST(ParameterCheck, TypedValuesAreCheckedAsTheirTexts) {
  const RunParameters defaults = *CheckParameters(DefaultFieldTexts(), ParameterChecks::Full).parameters;
  struct Case {
    const char* name;
    void (*change)(RunParameters&);
    const char* message;  // "" when accepted
    bool windowAccepts;
  };
  const Case cases[] = {
      {"defaults", [](RunParameters&) {}, "", true},
      {"migration NaN", [](RunParameters& p) { p.migrationRate = std::numeric_limits<double>::quiet_NaN(); },
       "--migration: 'nan' is not a valid floating point value", false},
      {"benefit infinite", [](RunParameters& p) { p.benefit = std::numeric_limits<double>::infinity(); },
       "--benefit: 'inf' is not a valid floating point value", false},
      {"cost -infinite", [](RunParameters& p) { p.cost = -std::numeric_limits<double>::infinity(); },
       "--cost: '-inf' is not a valid floating point value", false},
      {"group size 51", [](RunParameters& p) { p.groupSize = 51; },
       "--group-size: Group size cannot be greater than 50!", false},
      {"3 groups", [](RunParameters& p) { p.numGroups = 3; }, "--groups: Number of groups must be even, from 2 to 20!",
       false},
      {"kappa 2", [](RunParameters& p) { p.kappa = 2; }, "--kappa: Kappa must be from 0 to 1!", false},
      {"delta f 1.5", [](RunParameters& p) { p.deltaF = 1.5; }, "--delta-f: Delta f must be from 0 to 1!", true},
      {"a typed seed infinite", [](RunParameters& p) { p.seedA = std::numeric_limits<double>::infinity(); },
       "'inf' is not a valid floating point value", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunParameters p = defaults;
    c.change(p);
    const std::optional<ParameterRefusal> full = CheckParameterValues(p, ParameterChecks::Full);
    EXPECT_EQ(full ? full->OptionMessage() : "", c.message);
    EXPECT_EQ(!CheckParameterValues(p, ParameterChecks::Window), c.windowAccepts);
    // The same as the check of the value's text.
    const ParameterCheck ofTexts = CheckParameters(TextsOf(p), ParameterChecks::Full);
    EXPECT_EQ(ofTexts.refusal ? ofTexts.refusal->OptionMessage() : "", c.message);
  }
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Texts of values read back as the same values, bit for bit: what a value
// given as a number (by a caller that is not a window) and a saved
// simulation rely on.
TEST(ParameterCheck, ValuesGoToTextsAndBackExactly) {
  std::mt19937_64 rng(20240611);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e-310,
                             std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(), 0.1, 1.0 / 3, 5e-324, 0.3,
                             2.2250738585072009e-308};
  double RunParameters::* const floating[] = {&RunParameters::mutationRate, &RunParameters::benefit,
                                             &RunParameters::cost, &RunParameters::exchangeBenefit,
                                             &RunParameters::seedA, &RunParameters::seedP,
                                             &RunParameters::baseline, &RunParameters::deltaC};
  for (int trial = 0; trial < 20000; ++trial) {
    RunParameters p;
    p.numGroups = static_cast<std::int16_t>(2 * (1 + rng() % 10));
    p.groupSize = static_cast<std::int16_t>(1 + rng() % 50);
    p.totalGenerations = static_cast<std::int32_t>(rng());
    for (const auto member : floating) {
      double value;
      if (trial % 3 == 0) {
        value = specials[rng() % std::size(specials)];
      } else {
        const std::uint64_t bits = rng();
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) value = 1.5;
      }
      p.*member = value;
    }
    // Chances and kappa in [0, 1], so that even the full checks accept them.
    std::uniform_real_distribution<double> chance(0, 1);
    p.migrationRate = chance(rng);
    p.kappa = trial % 7 == 0 ? 1 : chance(rng);
    p.deltaF = chance(rng);
    p.mutationRate = std::fabs(std::fmod(p.mutationRate, 1.0));
    const ParameterCheck check = CheckParameters(TextsOf(p), ParameterChecks::Full);
    ASSERT_TRUE(check.parameters) << check.refusal->OptionMessage();
    const RunParameters& back = *check.parameters;
    ASSERT_EQ(back.numGroups, p.numGroups);
    ASSERT_EQ(back.groupSize, p.groupSize);
    ASSERT_EQ(back.totalGenerations, p.totalGenerations);
    for (const Parameter& parameter : ParameterTable())
      ASSERT_TRUE(SameBits(parameter.get(back), parameter.get(p)))
          << parameter.name << " " << TextsOf(p)[static_cast<int>(parameter.field)];
  }
}

// Every field has one entry, and every option a name of its own.
TEST(ParameterTable, OneEntryPerFieldAndOneNamePerOption) {
  std::map<Field, int> entries;
  std::map<std::string_view, int> names;
  for (const Parameter& p : ParameterTable()) {
    SCOPED_TRACE(p.initial);
    ++entries[p.field];
    if (p.IsOption()) ++names[p.name];
    EXPECT_EQ(&ParameterOf(p.field), &p);
    EXPECT_EQ(FindOption(p.name), p.IsOption() ? &p : nullptr);
    EXPECT_FALSE(p.help.empty());
  }
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(FieldCount));
  for (const auto& [field, count] : entries) EXPECT_EQ(count, 1);
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  // The typed seeds are fields but no options.
  EXPECT_FALSE(ParameterOf(Field::InitialSeedA).IsOption());
  EXPECT_FALSE(ParameterOf(Field::InitialSeedP).IsOption());
  EXPECT_EQ(FindOption("--groups"), nullptr);
  EXPECT_EQ(FindOption(""), nullptr);
}

// A number that is not whole, given to an integer parameter, is refused as
// its text would be: not cut to an integer.
TEST(ParameterCheck, AFractionGivenToAnIntegerParameterIsRefused) {
  const Parameter& groupSize = ParameterOf(Field::GroupSize);
  struct Case {
    double value;
    const char* message;  // "" when accepted
  };
  const Case cases[] = {
      {26, ""},
      {-0.0, "--group-size: Group size must be at least 1!"},
      {2.5, "--group-size: '2.5' is not a valid integer value"},
      {1e300, "--group-size: '1e+300' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    FieldTexts texts = DefaultFieldTexts();
    ASSERT_TRUE(SetOptionText(texts, groupSize.name, ValueText(groupSize.kind, c.value)));
    const ParameterCheck check = CheckParameters(texts, ParameterChecks::Full);
    EXPECT_EQ(check.refusal ? check.refusal->OptionMessage() : "", c.message) << c.value;
  }
  FieldTexts texts = DefaultFieldTexts();
  EXPECT_FALSE(SetOptionText(texts, "group_size", "3"));
  EXPECT_EQ(texts, DefaultFieldTexts());
}

}  // namespace
