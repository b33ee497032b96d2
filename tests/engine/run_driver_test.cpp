// The run driver behind the Run, Stop, Slow and Regular buttons: reading
// and checking the fields, the run's draws and log, the flags, and the runs
// that end with an arithmetic error.
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model/arithmetic.h"
#include "reference_bridge.h"
#include "run/run_driver.h"
#include "run/text_conversion.h"
#include "support.h"

namespace {

using RunDriverTest = EngineTest;

const std::string Header = "generation   fA   fP  fPA   num_of_groups_having_a_war\n";

// Draws before the first generation: the two seeds and two per member.
std::uint64_t SetupDraws(int numGroups, int groupSize) { return 2 + 2ull * numGroups * groupSize; }

// Values the model cannot run with are refused before the run: a message,
// the focus on the field, no draw and nothing written. The group size is
// checked as typed, before it is narrowed to 16 bits.
TEST_F(RunDriverTest, RefusedParameters) {
  struct Case {
    Field field;
    const char* text;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {Field::GroupSize, "50", nullptr},
      {Field::GroupSize, "1", nullptr},
      {Field::GroupSize, "51", "Group size cannot be greater than 50!"},
      {Field::GroupSize, "65586", "Group size cannot be greater than 50!"},  // 50 + 2^16
      {Field::GroupSize, "65587", "Group size cannot be greater than 50!"},
      {Field::GroupSize, "0", "Group size must be at least 1!"},
      {Field::GroupSize, "-5", "Group size must be at least 1!"},
      {Field::GroupSize, "-65486", "Group size must be at least 1!"},  // 50 - 2^17
      // The window keeps 20 groups and kappa 1; other texts can only come
      // from elsewhere, and the groups of a run hold at most 20.
      {Field::NumberOfGroups, "2", nullptr},
      {Field::NumberOfGroups, "21", "Number of groups must be even, from 2 to 20!"},
      {Field::NumberOfGroups, "22", "Number of groups must be even, from 2 to 20!"},
      {Field::NumberOfGroups, "65556", "Number of groups must be even, from 2 to 20!"},  // 20 + 2^16
      {Field::NumberOfGroups, "0", "Number of groups must be even, from 2 to 20!"},
      {Field::Kappa, "0", nullptr},
      {Field::Kappa, "1.5", "Kappa must be from 0 to 1!"},
      {Field::Kappa, "-0.1", "Kappa must be from 0 to 1!"},
      // The other chances are taken as typed: one of 1 or more always
      // comes true, one of 0 or less never does. (The batch command refuses
      // them outside [0, 1].)
      {Field::MigrationRate, "1.5", nullptr},
      {Field::MutationRate, "-0.5", nullptr},
      {Field::DeltaF, "2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RandomSource random;
    FakeWindow window;
    window.Set(c.field, c.text);
    window.Set(Field::TotalGenerations, "0");
    const std::uint64_t draws = DrawsTakenBy(random, [&] { RunCommand(window, control, random); });
    if (c.message) {
      EXPECT_EQ(window.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(window.focus, std::vector<Field>{c.field});
      EXPECT_EQ(draws, 0u);
      EXPECT_EQ(window.log, "");
    } else {
      EXPECT_TRUE(window.messages.empty());
      const reference::Parameters p = ReferenceParameters(window.fields);
      EXPECT_EQ(draws, SetupDraws(p.numGroups, p.groupSize));
      EXPECT_EQ(window.log, Header);
    }
  }
}

// A refused group size stops the reading: a bad text further on is not
// reported.
TEST_F(RunDriverTest, FieldsAfterARefusedGroupSizeAreNotRead) {
  FakeWindow window;
  window.Set(Field::GroupSize, "51");
  window.Set(Field::MutationRate, "x");
  EXPECT_NO_THROW(RunCommand(window, control, random));
  EXPECT_EQ(window.messages, std::vector<std::string>{"Group size cannot be greater than 50!"});
}

TEST_F(RunDriverTest, BadTextInAnyFieldIsReportedBeforeTheRun) {
  struct Case {
    Field field;
    const char* kind;
  };
  const Case cases[] = {
      {Field::NumberOfGroups, "integer"},        {Field::GroupSize, "integer"},          {Field::MutationRate, "floating point"},
      {Field::TotalGenerations, "integer"},           {Field::Benefit, "floating point"},    {Field::Cost, "floating point"},
      {Field::ExchangeBenefit, "floating point"},   {Field::InitialSeedA, "floating point"},   {Field::InitialSeedP, "floating point"},
      {Field::MigrationRate, "floating point"},  {Field::Baseline, "floating point"}, {Field::Kappa, "floating point"},
      {Field::DeltaF, "floating point"},   {Field::DeltaC, "floating point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field));
    FakeWindow window;
    window.Set(Field::TotalGenerations, "3");
    window.Set(c.field, "12abc");
    control.stopRequested = true;
    std::string message;
    const std::uint64_t draws = DrawsTakenBy(random, [&] {
      try {
        RunCommand(window, control, random);
      } catch (const ConversionError& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(message, std::string("'12abc' is not a valid ") + c.kind + " value");
    EXPECT_EQ(draws, 0u);
    EXPECT_EQ(window.log, "");
    EXPECT_FALSE(control.stopRequested);
  }
}

TEST_F(RunDriverTest, FirstBadFieldIsTheOneReported) {
  FakeWindow window;
  window.Set(Field::DeltaC, "late");
  window.Set(Field::MutationRate, "early");
  window.Set(Field::Benefit, "middle");
  try {
    RunCommand(window, control, random);
    ADD_FAILURE() << "no conversion error";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'early' is not a valid floating point value");
  }
}

// The numbers typed for the seeds are checked but change nothing.
TEST_F(RunDriverTest, TypedSeedsDoNotChangeTheRun) {
  std::string logs[2];
  const char* seeds[] = {"0", "0.9"};
  for (int i = 0; i < 2; ++i) {
    RandomSource random;
    FakeWindow window;
    window.Set(Field::TotalGenerations, "20");
    window.Set(Field::InitialSeedA, seeds[i]);
    window.Set(Field::InitialSeedP, seeds[i]);
    RunCommand(window, control, random);
    logs[i] = window.log;
  }
  EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(RunDriverTest, TextConversion) {
  struct IntCase {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const IntCase ints[] = {
      {"26", true, 26},          {" 26 ", true, 26},       {"+7", true, 7},
      {"-12", true, -12},        {"007", true, 7},         {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},                     {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
      {"", false, 0},            {" ", false, 0},          {"1.0", false, 0},
      {"1e3", false, 0},         {"0x10", false, 0},       {"12abc", false, 0},
      {"--1", false, 0},         {"1 2", false, 0},        {"+", false, 0},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      try {
        StrToInt(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const ConversionError& e) {
        EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid integer value");
      }
    }
  }
  struct FloatCase {
    std::string text;
    bool ok;
    double value;
  };
  // Texts of more than 100,000 characters: a value is judged by what it
  // is, however many digits it is written with and however far its
  // exponent reaches.
  const std::string zeros(120000, '0');
  const double smallest = std::numeric_limits<double>::denorm_min();
  const double largest = std::numeric_limits<double>::max();
  const FloatCase floats[] = {
      {"0.005", true, 0.005},  {" 2.5 ", true, 2.5},   {"+1", true, 1},          {"-0.25", true, -0.25},
      {".5", true, 0.5},       {"5.", true, 5},        {"1e3", true, 1000},      {"1E-3", true, 0.001},
      {"2.5e+2", true, 250},   {"1e308", true, 1e308}, {"1e-400", true, 0},      {"-1e-400", true, 0},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"1e309", false, 0},     {"-1e309", false, 0},   {"1.8e308", false, 0},    {"nan", false, 0},
      {"inf", false, 0},       {"-inf", false, 0},     {"0x10", false, 0},       {"1e", false, 0},
      {"1e+", false, 0},       {"12abc", false, 0},    {"", false, 0},           {".", false, 0},
      {"1.2.3", false, 0},     {"e5", false, 0},       {"1,5", false, 0},
      // Far too large: 1e499 and -1e499, 1e120000, and an exponent of many digits.
      {"0." + zeros + "1e120500", false, 0},
      {"-0." + zeros + "1e120500", false, 0},
      {"1" + zeros, false, 0},
      {"1e" + std::string(120000, '9'), false, 0},
      {"1.7976931348623159" + zeros + "e308", false, 0},
      {"0." + zeros + "1e120500x", false, 0},
      // Below the smallest double: zero, whatever the length.
      {"1" + zeros + "e-120400", true, 0},
      {"-1" + zeros + "e-120400", true, 0},
      {"0." + zeros + "1", true, 0},
      {"1e-" + std::string(120000, '9'), true, 0},
      {"2.4703282292062327" + zeros + "1e-324", true, 0},  // just below half the smallest
      // Ordinary values written with very many digits.
      {"0.25" + zeros, true, 0.25},
      {zeros + "2.5", true, 2.5},
      {"0." + zeros + "1e120000", true, 0.1},
      {"1" + zeros + "e-120000", true, 1},
      {"0e" + std::string(120000, '9'), true, 0},
      {"0.1000000000000000055511151231257827021181583404541015625" + zeros, true, 0.1},
      {"1.7976931348623158" + zeros + "e308", true, largest},
      {"2.4703282292062328" + zeros + "e-324", true, smallest},  // just above half the smallest
  };
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(c.text.size() <= 60 ? c.text
                                     : c.text.substr(0, 30) + "... (" + std::to_string(c.text.size()) +
                                           " characters) ..." + c.text.substr(c.text.size() - 20));
    if (c.ok) {
      EXPECT_EQ(StrToFloat(c.text), c.value);
    } else {
      try {
        StrToFloat(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const ConversionError& e) {
        EXPECT_TRUE(e.what() == "'" + c.text + "' is not a valid floating point value");
      }
    }
  }
}

TEST_F(RunDriverTest, NoGenerationsWritesTheHeaderOnly) {
  for (const char* t : {"0", "-3"}) {
    SCOPED_TRACE(t);
    RandomSource random;
    FakeWindow window;
    window.Set(Field::TotalGenerations, t);
    EXPECT_EQ(DrawsTakenBy(random, [&] { RunCommand(window, control, random); }), SetupDraws(20, 26));
    EXPECT_EQ(window.log, Header);
    EXPECT_EQ(window.labels[RunLabel::State1], std::vector<int>{0});
    EXPECT_EQ(window.labels[RunLabel::State2], std::vector<int>{0});
    EXPECT_EQ(window.labels[RunLabel::Iteration], std::vector<int>{0});
    EXPECT_EQ(window.labels.count(RunLabel::Generation), 0u);
  }
}

// Every generation shows its number and draws its plots; a completed run
// ends showing the last generation.
TEST_F(RunDriverTest, CompletedRun) {
  FakeWindow window;
  window.Set(Field::TotalGenerations, "5");
  RunCommand(window, control, random);
  EXPECT_EQ(window.labels[RunLabel::Generation], (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(window.plotted, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(window.pumps, 2 + 5);
  const std::vector<std::string> lines = Lines(window.log);
  ASSERT_EQ(lines.size(), 6u);
  for (int g = 0; g < 5; ++g) EXPECT_EQ(lines[g + 1].rfind(std::to_string(g) + "   ", 0), 0u) << lines[g + 1];
}

// Stop pressed during generation 4 is seen at the start of generation 5:
// the label shows 5, the log holds generations 0 to 4.
TEST_F(RunDriverTest, StopDuringARun) {
  FakeWindow window;
  window.Set(Field::TotalGenerations, "100");
  window.onProcessEvents = [this](FakeWindow& w) {
    if (w.LastGeneration() == 4) control.stopRequested = true;
  };
  RunCommand(window, control, random);
  EXPECT_EQ(window.LastGeneration(), 5);
  const std::vector<std::string> lines = Lines(window.log);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.back().rfind("4   ", 0), 0u);
  EXPECT_TRUE(control.stopRequested);  // until the next Run clears it

  // The next Run starts afresh from generation 0.
  window.onProcessEvents = nullptr;
  window.Set(Field::TotalGenerations, "2");
  RunCommand(window, control, random);
  const std::vector<std::string> after = Lines(window.log);
  ASSERT_EQ(after.size(), 9u);
  EXPECT_EQ(after[6] + "\n", Header);
  EXPECT_EQ(after[7].rfind("0   ", 0), 0u);
}

// A run stepped from outside, with Stop set between two calls after seven
// generations, is the reference model's run of seven generations: the same
// log, and the same draws handed back when it is gone. One that ends with an
// arithmetic error is over, with the reference model's log and draws.
TEST_F(RunDriverTest, SteppedRun) {
  const std::map<Field, std::string> stopped = {{Field::TotalGenerations, "100"}};
  const std::map<Field, std::string> failing = {{Field::ExchangeBenefit, "1e308"}};
  for (const auto* fields : {&stopped, &failing}) {
    FakeWindow window;
    for (const auto& [field, text] : *fields) window.Set(field, text);
    RunControl stepControl;
    RandomSource stepRandom;
    std::string error;
    {
      SteppedRun run(*ReadRunParameters(window), stepRandom, window);
      int calls = 0;
      try {
        while (run.Next(stepControl))
          if (++calls == 7) stepControl.stopRequested = true;
      } catch (const ArithmeticError& e) {
        error = e.what();
        EXPECT_FALSE(run.Next(stepControl));
      }
      EXPECT_EQ(run.generation(), static_cast<int>(Lines(window.log).size()) - 1);
    }
    std::map<Field, std::string> reference = window.fields;
    if (fields == &stopped) {
      reference[Field::TotalGenerations] = "7";
      EXPECT_EQ(window.LastGeneration(), 7);  // shown, found stopped, not run
    }
    reference::Random expectedRandom;
    const reference::RunOutcome expected = reference::Run(expectedRandom, ReferenceParameters(reference));
    EXPECT_EQ(error, expected.error);
    EXPECT_EQ(window.log, expected.log);
    EXPECT_EQ(stepRandom.State(), expectedRandom.state);
    EXPECT_EQ(stepRandom.DrawCount(), expectedRandom.draws);
  }
}

TEST_F(RunDriverTest, StopBeforeRunHasNoEffect) {
  FakeWindow window;
  window.Set(Field::TotalGenerations, "3");
  control.stopRequested = true;
  RunCommand(window, control, random);
  EXPECT_EQ(Lines(window.log).size(), 4u);
}

// Stop handled in one of the Run command's own two event pumps ends the
// command before anything is read or drawn.
TEST_F(RunDriverTest, StopInTheRunCommandsEventPumps) {
  for (int pump : {1, 2}) {
    SCOPED_TRACE(pump);
    FakeWindow window;
    window.Set(Field::TotalGenerations, "3");
    window.onProcessEvents = [this, pump](FakeWindow& w) {
      if (w.pumps == pump) control.stopRequested = true;
    };
    EXPECT_EQ(DrawsTakenBy(random, [&] { RunCommand(window, control, random); }), 0u);
    EXPECT_EQ(window.log, "");
    EXPECT_EQ(window.pumps, pump);
  }
}

TEST_F(RunDriverTest, SlowModePausesEveryGenerationUntilRegular) {
  FakeWindow window;
  window.Set(Field::TotalGenerations, "4");
  control.slowMode = true;
  RunCommand(window, control, random);
  EXPECT_EQ(window.slowPauses, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(control.slowMode);  // Run leaves it alone

  FakeWindow regular;
  regular.Set(Field::TotalGenerations, "4");
  regular.onProcessEvents = [this](FakeWindow& w) {
    if (w.LastGeneration() == 1) control.slowMode = false;  // Regular pressed during generation 1
  };
  RunCommand(regular, control, random);
  EXPECT_EQ(regular.slowPauses, (std::vector<int>{0, 1}));
}

// The first run from state 1 depends on nothing but its parameters; the
// run after it continues the sequence, so it differs, and it starts at
// generation 0 under a header of its own.
TEST_F(RunDriverTest, FirstRunIsReproducibleAndTheSecondDiffers) {
  std::string twoRuns, again;
  {
    RandomSource random;
    FakeWindow window;
    window.Set(Field::TotalGenerations, "40");
    RunCommand(window, control, random);
    RunCommand(window, control, random);
    twoRuns = window.log;
  }
  {
    RandomSource random;
    FakeWindow window;
    window.Set(Field::TotalGenerations, "40");
    RunCommand(window, control, random);
    again = window.log;
  }
  const std::size_t second = twoRuns.find(Header, Header.size());
  ASSERT_NE(second, std::string::npos);
  const std::string first = twoRuns.substr(0, second), next = twoRuns.substr(second);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, next);
  EXPECT_EQ(Lines(next).size(), 41u);
  EXPECT_EQ(Lines(next)[1].rfind("0   ", 0), 0u);
}

// Parameters that make the arithmetic fail end the run with the fault's
// message: no line for the failing generation, no draw after the fault
// (the reference model, run to the same fault, took as many), and the next
// run works.
TEST_F(RunDriverTest, ArithmeticFaultsEndTheRun) {
  struct Case {
    const char* name;
    std::map<Field, std::string> fields;
    const char* message;
    std::int64_t draws;  // -1 where only the reference model counts them
  };
  const Case cases[] = {
      {"payoffs beyond the largest double", {{Field::Baseline, "1e308"}, {Field::Benefit, "1e308"}, {Field::Kappa, "0"}},
       "Floating point overflow", static_cast<std::int64_t>(SetupDraws(20, 26) + 20)},
      {"every payoff 0, no trade at all",
       {{Field::Baseline, "0"}, {Field::Benefit, "0"}, {Field::Cost, "0"}, {Field::ExchangeBenefit, "0"}, {Field::Kappa, "0"}},
       "Invalid floating point operation", static_cast<std::int64_t>(SetupDraws(20, 26) + 20)},
      {"every payoff 0, with encounters", {{Field::Baseline, "0"}, {Field::Benefit, "0"}, {Field::Cost, "0"}, {Field::ExchangeBenefit, "0"}},
       "Invalid floating point operation", -1},
      {"an exchange gain beyond the largest double", {{Field::ExchangeBenefit, "1e308"}}, "Floating point overflow", -1},
      // Pairs of one altruist (payoff 1 - 2) and one other member (payoff 1).
      {"payoffs that cancel",
       {{Field::GroupSize, "2"}, {Field::Baseline, "1"}, {Field::Benefit, "0"}, {Field::Cost, "2"}, {Field::ExchangeBenefit, "0"},
        {Field::MutationRate, "0.1"}, {Field::TotalGenerations, "500"}},
       "Floating point division by zero", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomSource random;
    FakeWindow window;
    window.Set(Field::TotalGenerations, "50");
    for (const auto& [field, text] : c.fields) window.Set(field, text);
    std::string message;
    const std::uint64_t draws = DrawsTakenBy(random, [&] {
      try {
        RunCommand(window, control, random);
      } catch (const ArithmeticError& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(message, c.message);
    if (c.draws >= 0) {
      EXPECT_EQ(draws, static_cast<std::uint64_t>(c.draws));
    }

    reference::Random expectedRandom;
    const reference::RunOutcome expected = reference::Run(expectedRandom, ReferenceParameters(window.fields));
    EXPECT_EQ(expected.error, c.message);
    EXPECT_EQ(draws, expectedRandom.draws);
    const std::string written = window.log;
    EXPECT_EQ(written, expected.log);
    const std::size_t lines = Lines(written).size();
    EXPECT_LT(lines, 1 + static_cast<std::size_t>(StrToInt(window.fields[Field::TotalGenerations])));
    if (!window.labels[RunLabel::Generation].empty()) {
      EXPECT_EQ(lines - 1, static_cast<std::size_t>(window.LastGeneration()));  // the failing one has no line
    }

    FakeWindow next;
    next.Set(Field::TotalGenerations, "2");
    EXPECT_NO_THROW(RunCommand(next, control, random));
    EXPECT_EQ(Lines(next.log).size(), 3u);
  }
}

}  // namespace
