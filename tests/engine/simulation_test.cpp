// The stepping simulation: steps against whole runs and the reference
// model, copies and saved simulations against the original, bytes that are
// no saved simulation, parameters set between steps, arithmetic errors,
// and simulations with different kernels in threads at once.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/arithmetic.h"
#include "reference_bridge.h"
#include "run/log_stream.h"
#include "run/parameter_table.h"
#include "run/run_driver.h"
#include "run/simulation.h"
#include "support.h"

namespace {

using SimulationTest = EngineTest;
using SimulationByCode = EngineTestByCode;
INSTANTIATE_BY_CODE(SimulationByCode);

// The parameters of the window's fields with these texts changed.
RunParameters ParametersWith(const std::map<Field, std::string>& changes) {
  FieldTexts texts = DefaultFieldTexts();
  for (const auto& [field, text] : changes) texts[static_cast<int>(field)] = text;
  return CheckedParameters(texts, ParameterChecks::Window);
}

std::map<Field, std::string> FieldsWith(const std::map<Field, std::string>& changes) {
  const FieldTexts texts = DefaultFieldTexts();
  std::map<Field, std::string> fields;
  for (int f = 0; f < FieldCount; ++f) fields[static_cast<Field>(f)] = texts[f];
  for (const auto& [field, text] : changes) fields[field] = text;
  return fields;
}

std::string LogLine(const GenerationReport& r) {
  char line[GenerationLineCapacity];
  const std::size_t n =
      FormatGenerationLine(line, r.generation, r.frequencies.fA, r.frequencies.fP, r.frequencies.fPA, r.wars);
  return std::string(line, n) + "\n";
}

// The log lines of the next `count` steps.
std::string Steps(Simulation& simulation, int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += LogLine(simulation.Step());
  return log;
}

// Everything a simulation shows of itself.
void ExpectSameState(const Simulation& a, const Simulation& b) {
  EXPECT_EQ(a.generation(), b.generation());
  EXPECT_EQ(a.draws(), b.draws());
  EXPECT_EQ(a.state(), b.state());
  EXPECT_EQ(a.parameters(), b.parameters());
  EXPECT_EQ(a.Groups(), b.Groups());
  EXPECT_EQ(a.failed(), b.failed());
  EXPECT_EQ(a.fault(), b.fault());
}

struct ParameterCase {
  const char* name;
  std::map<Field, std::string> fields;
};
const ParameterCase parameterCases[] = {
    {"defaults", {}},
    {"high mutation, everybody migrates", {{Field::MutationRate, "0.1"}, {Field::MigrationRate, "1"}}},
    {"kappa 0.5, groups of 3", {{Field::Kappa, "0.5"}, {Field::GroupSize, "3"}}},
    {"deadly wars, groups of 50", {{Field::GroupSize, "50"}, {Field::DeltaF, "0.9"}, {Field::MutationRate, "0.05"}}},
    {"eight groups", {{Field::NumberOfGroups, "8"}, {Field::ExchangeBenefit, "0.05"}}},
};

// k steps and k more are one run of 2k generations: the same log, as the
// run driver writes it, and the same state.
TEST_P(SimulationByCode, StepsInTwoGoesEqualOneRun) {
  constexpr int k = 150;
  for (const ParameterCase& c : parameterCases) {
    SCOPED_TRACE(c.name);
    std::map<Field, std::string> fields = c.fields;
    fields[Field::TotalGenerations] = std::to_string(2 * k);
    const RunParameters p = ParametersWith(fields);

    RandomSource source(7654321, kernels);
    FakeWindow window;
    ASSERT_EQ(RunSimulation(p, source, window, control, kernels), 2 * k);

    Simulation twice(p, RandomSource(7654321), kernels);
    std::string log = std::string(LogHeader) + "\n";
    log += Steps(twice, k);
    EXPECT_EQ(twice.generation(), k);
    log += Steps(twice, k);
    EXPECT_EQ(log, window.log);
    EXPECT_EQ(twice.draws(), source.DrawCount());
    EXPECT_EQ(twice.state(), source.State());

    Simulation once(p, RandomSource(7654321), kernels);
    Steps(once, 2 * k);
    ExpectSameState(twice, once);
  }
}

// A copy, and a simulation saved and restored, go on exactly as the
// original; the copy shares nothing with it.
TEST_P(SimulationByCode, CopiesAndRestoredSimulationsGoOnAsTheOriginal) {
  for (const ParameterCase& c : parameterCases) {
    SCOPED_TRACE(c.name);
    Simulation original(ParametersWith(c.fields), RandomSource(424242), kernels);
    Steps(original, 120);
    Simulation copy = original;
    const std::string saved = original.Save();
    Simulation restored = Simulation::Restore(saved);
    ExpectSameState(copy, original);
    ExpectSameState(restored, original);
    EXPECT_EQ(restored.Save(), saved);

    // The copy goes first: the original does not move with it.
    const std::string fromCopy = Steps(copy, 200);
    EXPECT_EQ(original.generation(), 120);
    EXPECT_EQ(Simulation::Restore(saved).Save(), original.Save());
    const std::string fromOriginal = Steps(original, 200);
    EXPECT_EQ(fromCopy, fromOriginal);
    EXPECT_EQ(Steps(restored, 200), fromOriginal);
    ExpectSameState(copy, original);
    ExpectSameState(restored, original);

    // Assigned over another simulation, too.
    Simulation assigned(ParametersWith({}), RandomSource(3), kernels);
    assigned = original;
    EXPECT_EQ(Steps(assigned, 30), Steps(original, 30));
  }
}

// The saved form's fields, for the bytes forged below: after the 8 bytes
// of its beginning, the version, then the kernels, the generation, the
// fault and the generator's state.
constexpr std::size_t VersionAt = 8, FaultAt = 20, StateAt = 21;

// Saved bytes with one byte changed and the checksum made good again: a
// simulation that passes the checksum but cannot be.
std::string Forged(std::string bytes, std::size_t at, unsigned char value) {
  bytes[at] = static_cast<char>(value);
  std::uint64_t hash = 14695981039346656037ULL;
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 1099511628211ULL;
  }
  for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<char>(hash >> (8 * i));
  return bytes;
}

// The message Restore refuses the bytes with; "" when it takes them.
std::string Refusal(std::string_view bytes) {
  try {
    Simulation::Restore(bytes);
  } catch (const SavedSimulationError& e) {
    return e.what();
  }
  return "";
}

TEST_F(SimulationTest, BytesThatAreNoSavedSimulationAreRefused) {
  Simulation simulation(ParametersWith({{Field::GroupSize, "10"}}), RandomSource(99), kernels);
  Steps(simulation, 40);
  const std::string saved = simulation.Save();
  ASSERT_EQ(Refusal(saved), "");
  ASSERT_EQ(Refusal(Forged(saved, 0, 'P')), "") << "the forgery itself";

  for (std::size_t n = 0; n < saved.size(); ++n) EXPECT_NE(Refusal(saved.substr(0, n)), "") << "cut to " << n;
  EXPECT_NE(Refusal(saved + '\0'), "");
  for (std::size_t i = 0; i < saved.size(); ++i) {
    for (const unsigned char bit : {0x01, 0x80}) {
      std::string damaged = saved;
      damaged[i] = static_cast<char>(damaged[i] ^ bit);
      EXPECT_NE(Refusal(damaged), "") << "byte " << i;
    }
  }
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 2000; ++trial) {
    std::string garbage(rng() % 2000, '\0');
    for (char& b : garbage) b = static_cast<char>(rng());
    if (trial % 2 == 0) garbage.replace(0, std::min<std::size_t>(16, garbage.size()), saved, 0, 16);
    EXPECT_NE(Refusal(garbage), "");
  }

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"another version", Forged(saved, VersionAt, 2),
       "not a saved simulation: it is of version 2, and this program reads version 1"},
      {"a damaged byte", saved.substr(0, 30) + static_cast<char>(saved[30] ^ 4) + saved.substr(31),
       "not a saved simulation: it is damaged"},
      {"an unknown fault", Forged(saved, FaultAt, 9), "not a saved simulation: an unknown fault"},
      {"the generator's state 0", Forged(Forged(Forged(Forged(saved, StateAt, 0), StateAt + 1, 0), StateAt + 2, 0),
                                         StateAt + 3, 0),
       "not a saved simulation: a generator state out of range"},
      {"a member with unknown traits", Forged(saved, saved.size() - 9, 4),
       "not a saved simulation: a member with unknown traits"},
      {"another program's bytes", "PK\3\4 not a simulation at all", "not a saved simulation: it does not begin as one"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.bytes), c.message) << c.name;
}

// An arithmetic error ends the simulation as it ends a run: the same
// generations and draws as the reference model. The simulation keeps
// them and the fault, refuses to go on, and is copied and saved with it.
TEST_P(SimulationByCode, AnArithmeticErrorEndsTheSimulationAndKeepsWhatRan) {
  const ParameterCase cases[] = {
      {"every payoff 0",
       {{Field::Baseline, "0"}, {Field::Benefit, "0"}, {Field::Cost, "0"}, {Field::ExchangeBenefit, "0"}}},
      {"payoffs that cancel",
       {{Field::GroupSize, "2"}, {Field::Baseline, "1"}, {Field::Benefit, "0"}, {Field::Cost, "2"},
        {Field::ExchangeBenefit, "0"}, {Field::MutationRate, "0.1"}}},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<Field, std::string> fields = c.fields;
    fields[Field::TotalGenerations] = "500";
    Simulation simulation(ParametersWith(fields), RandomSource(1), kernels);
    std::string log = std::string(LogHeader) + "\n";
    std::string message;
    try {
      for (int g = 0; g < 500; ++g) log += LogLine(simulation.Step());
    } catch (const ArithmeticError& e) {
      message = e.what();
    }
    reference::Random expectedRandom;
    const reference::RunOutcome expected = reference::Run(expectedRandom, ReferenceParameters(FieldsWith(fields)));
    ASSERT_NE(expected.error, "");
    EXPECT_EQ(message, expected.error);
    EXPECT_EQ(log, expected.log);
    EXPECT_EQ(simulation.draws(), expectedRandom.draws);
    EXPECT_EQ(static_cast<std::size_t>(simulation.generation()), Lines(log).size() - 1);
    ASSERT_TRUE(simulation.failed());

    // No going on: the same error, and no draw.
    const std::uint64_t draws = simulation.draws();
    EXPECT_THROW(
        {
          try {
            simulation.Step();
          } catch (const ArithmeticError& e) {
            EXPECT_EQ(e.what(), message);
            throw;
          }
        },
        ArithmeticError);
    EXPECT_EQ(simulation.draws(), draws);

    const Simulation copy = simulation;
    Simulation restored = Simulation::Restore(simulation.Save());
    ExpectSameState(copy, simulation);
    ExpectSameState(restored, simulation);
    EXPECT_EQ(restored.CurrentFrequencies().fA, simulation.CurrentFrequencies().fA);
    EXPECT_THROW(restored.Step(), ArithmeticError);
  }
}

// New parameters between steps hold for the generations that follow, as
// in the reference model with the same change; the seeds stay as drawn.
TEST_P(SimulationByCode, ParametersSetBetweenStepsHoldForTheGenerationsThatFollow) {
  const std::map<Field, std::string> first = {{Field::TotalGenerations, "300"}};
  const std::map<Field, std::string> later = {
      {Field::TotalGenerations, "300"}, {Field::MigrationRate, "0.5"}, {Field::MutationRate, "0.05"},
      {Field::GroupSize, "30"},        {Field::Kappa, "0.5"},         {Field::DeltaF, "0.3"},
      {Field::DeltaC, "1"},            {Field::Benefit, "0.05"},      {Field::Cost, "0.02"},
      {Field::Baseline, "2"},          {Field::ExchangeBenefit, "0.01"}};
  Simulation simulation(ParametersWith(first), RandomSource(1), kernels);
  const double seedA = simulation.parameters().seedA, seedP = simulation.parameters().seedP;
  std::string log = std::string(LogHeader) + "\n" + Steps(simulation, 120);
  simulation.SetParameters(ParametersWith(later));
  log += Steps(simulation, 180);

  reference::Random expectedRandom;
  const reference::RunOutcome expected = reference::Run(
      expectedRandom, ReferenceParameters(FieldsWith(first)), 120, ReferenceParameters(FieldsWith(later)));
  EXPECT_EQ(log, expected.log);
  EXPECT_EQ(simulation.draws(), expectedRandom.draws);
  EXPECT_EQ(simulation.parameters().seedA, seedA);
  EXPECT_EQ(simulation.parameters().seedP, seedP);
  EXPECT_EQ(simulation.parameters().groupSize, 30);

  // Refused: another number of groups, and what a run cannot start with.
  const RunParameters before = simulation.parameters();
  try {
    simulation.SetParameters(ParametersWith({{Field::NumberOfGroups, "10"}}));
    ADD_FAILURE() << "the number of groups changed";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("the number of groups cannot change during a run (20 to 10)"),
              std::string::npos)
        << e.what();
  }
  RunParameters tooLarge = before;
  tooLarge.groupSize = 51;
  try {
    simulation.SetParameters(tooLarge);
    ADD_FAILURE() << "a group size of 51 taken";
  } catch (const ParameterError& e) {
    EXPECT_STREQ(e.what(), "--group-size: Group size cannot be greater than 50!");
  }
  EXPECT_EQ(simulation.parameters(), before);
  EXPECT_THROW(Simulation(tooLarge, RandomSource(1), kernels), ParameterError);
}

// The report counts the members: the groups' sizes and counts add up to
// it, and its fractions are the logged ones.
TEST_F(SimulationTest, ReportsCountTheMembers) {
  Simulation simulation(ParametersWith({{Field::MutationRate, "0.05"}}), RandomSource(31337), kernels);
  for (int g = 0; g < 300; ++g) {
    const GenerationReport report = simulation.Step();
    ASSERT_EQ(report.generation, g);
    GroupCensus total;
    for (const GroupCensus& group : simulation.Groups()) {
      total.size += group.size;
      total.counts.altruists += group.counts.altruists;
      total.counts.parochial += group.counts.parochial;
      total.counts.parochialAltruists += group.counts.parochialAltruists;
    }
    ASSERT_EQ(report.members, total.size);
    ASSERT_EQ(report.members, 520);  // migration keeps the population whole
    ASSERT_EQ(report.counts, total.counts);
    ASSERT_NEAR(report.frequencies.fA, static_cast<double>(report.counts.altruists) / report.members, 1e-14);
    ASSERT_NEAR(report.frequencies.fPA, static_cast<double>(report.counts.parochialAltruists) / report.members, 1e-14);
    const Frequencies now = simulation.CurrentFrequencies();
    ASSERT_TRUE(now.fA == report.frequencies.fA && now.fP == report.frequencies.fP &&
                now.fPA == report.frequencies.fPA);
  }
}

// Each simulation carries its own kernels: two in two threads at once, one
// with the vector kernels and one without, log what they log one after
// the other, whichever has which.
TEST_F(SimulationTest, SimulationsWithDifferentKernelsInThreadsAtOnce) {
  if (!ThreadsAvailable()) GTEST_SKIP() << "this build has no threads";
  const RunParameters parameters[2] = {
      ParametersWith({{Field::TotalGenerations, "2500"}}),
      ParametersWith({{Field::TotalGenerations, "2500"}, {Field::MigrationRate, "0.4"}, {Field::GroupSize, "30"}}),
  };
  auto run = [&](int i, KernelSet kernels) {
    RandomSource source(1, kernels);
    FakeWindow window;
    RunControl flags;
    RunSimulation(parameters[i], source, window, flags, kernels);
    return window.log;
  };
  const std::string alone[2] = {run(0, NoKernels), run(1, NoKernels)};
  for (const bool firstVector : {true, false}) {
    SCOPED_TRACE(firstVector ? "the first with the kernels" : "the second with the kernels");
    std::string together[2];
    std::thread first([&] { together[0] = run(0, firstVector ? RunnableKernels() : NoKernels); });
    std::thread second([&] { together[1] = run(1, firstVector ? NoKernels : RunnableKernels()); });
    first.join();
    second.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
    EXPECT_EQ(Lines(together[0]).size(), 2501u);
  }
}

}  // namespace
