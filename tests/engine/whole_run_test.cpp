// Whole runs in this process: the program's run driver against the
// reference model, with the vector kernels and without.
#include <map>
#include <string>

#include "reference_bridge.h"
#include "run/run_driver.h"
#include "support.h"

namespace {

struct RunCase {
  const char* name;
  std::map<Field, std::string> fields;
};

// Whole runs with the vector versions of the inner loops and with the
// portable ones.
using EquivalenceByCode = EngineTestByCode;
INSTANTIATE_BY_CODE(EquivalenceByCode);

TEST_P(EquivalenceByCode, RunDriverEqualsReferenceModel) {
  const RunCase cases[] = {
      {"defaults", {{Field::TotalGenerations, "2000"}}},
      {"high mutation", {{Field::TotalGenerations, "1000"}, {Field::MutationRate, "0.1"}}},
      {"everybody migrates", {{Field::TotalGenerations, "1000"}, {Field::MigrationRate, "1"}}},
      {"kappa 0.5, groups of 20", {{Field::TotalGenerations, "1000"}, {Field::Kappa, "0.5"}, {Field::GroupSize, "20"}}},
      {"deltaC 0.3", {{Field::TotalGenerations, "1000"}, {Field::DeltaC, "0.3"}}},
      {"groups of 3", {{Field::TotalGenerations, "2000"}, {Field::GroupSize, "3"}}},
      {"exchange benefit 0.05", {{Field::TotalGenerations, "1000"}, {Field::ExchangeBenefit, "0.05"}}},
      {"deadly wars, groups of 50", {{Field::TotalGenerations, "300"}, {Field::GroupSize, "50"}, {Field::DeltaF, "0.9"}, {Field::MutationRate, "0.05"}}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    RandomSource random(1, kernels);
    FakeWindow window;
    for (const auto& [field, text] : c.fields) window.Set(field, text);
    reference::Random expectedRandom;
    std::string expected;
    const std::uint64_t draws = DrawsTakenBy(random, [&] {
      RunCommand(window, control, random, kernels);
      expected += reference::Run(expectedRandom, ReferenceParameters(window.fields)).log;
      window.Set(Field::TotalGenerations, "200");  // a second run continues the sequence
      RunCommand(window, control, random, kernels);
      expected += reference::Run(expectedRandom, ReferenceParameters(window.fields)).log;
    });
    EXPECT_EQ(FirstDifference(window.log, expected), "");
    EXPECT_EQ(random.State(), expectedRandom.state);
    EXPECT_EQ(draws, expectedRandom.draws);
  }
}

}  // namespace
