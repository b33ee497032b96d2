// The seeds a run draws at its start, for a table of start states, against
// the values computed here as the generator and the draw are defined: the
// state after S is 48271 S mod (2^31 - 1), a draw of state t is the
// extended value t * (1 / (2^31 - 1)), and a seed is that draw times 0.1
// plus the run index times 0.1, in extended precision, rounded to double
// only when it is stored. The seeds do not show in a log unless they
// change a member of the initial population, so they are compared here
// bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/extended.h"
#include "run/parameter_table.h"
#include "run/simulation.h"

namespace {

constexpr std::int64_t Modulus = 2147483647;

std::int64_t Next(std::int64_t state) { return state * 48271 % Modulus; }

// A seed as the draw defines it, and as it would be if the draw were
// rounded to double before it is scaled.
double Seed(std::int64_t state, int index) {
  const Extended draw = Extended(state) * (Extended(1) / Extended(Modulus));
  return static_cast<double>(draw * Extended(0.1) + Extended(index) * Extended(0.1));
}
double SeedOfADoubleDraw(std::int64_t state, int index) {
  const double draw = static_cast<double>(Extended(state) * (Extended(1) / Extended(Modulus)));
  return static_cast<double>(Extended(draw) * Extended(0.1) + Extended(index) * Extended(0.1));
}

TEST(SeedDraw, SeedsAreTheGeneratorsDrawsScaledInExtendedPrecision) {
  // The generator's first 200 states from 1, and states at the ends of its
  // range and about its middle.
  std::vector<std::int64_t> starts = {2, 3, 1 << 30, (1 << 30) - 1, (1 << 30) + 1, Modulus - 2, Modulus - 3};
  for (std::int64_t s = 1; starts.size() < 207; s = Next(s)) starts.push_back(s);
  const RunParameters parameters = CheckedParameters(DefaultFieldTexts(), ParameterChecks::Window);
  int roundedFirstDiffers = 0;
  for (const auto& [indexA, indexP] : {std::pair{0, 0}, std::pair{3, 7}}) {
    for (const std::int64_t start : starts) {
      SCOPED_TRACE("start state " + std::to_string(start) + ", run indices " + std::to_string(indexA) + " and " +
                   std::to_string(indexP));
      const Simulation simulation(parameters, RandomSource(static_cast<std::int32_t>(start)), RunnableKernels(),
                                  indexA, indexP);
      const std::int64_t first = Next(start), second = Next(first);
      EXPECT_EQ(simulation.parameters().seedA, Seed(first, indexA));
      EXPECT_EQ(simulation.parameters().seedP, Seed(second, indexP));
      roundedFirstDiffers += Seed(first, indexA) != SeedOfADoubleDraw(first, indexA);
    }
  }
  // The table holds seeds that a draw rounded to double first would change.
  EXPECT_GT(roundedFirstDiffers, 20);
}

}  // namespace
