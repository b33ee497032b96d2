// The batch command as a program: its exit statuses, what it writes and
// what it leaves alone, and its options' forms.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "reference_model.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// The batch command with these arguments, to run in `folder`.
Launch Batch(const std::vector<std::string>& args, const fs::path& folder) {
  Launch launch;
  launch.program = PA_BATCH_COMMAND;
  launch.args = args;
  launch.folder = folder.string();
  return launch;
}

// Runs the batch command with these arguments in `folder`.
Outcome RunBatch(const std::vector<std::string>& args, const fs::path& folder) {
  return RunToEnd(Batch(args, folder));
}

class BatchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("batch-command-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The files the command left in the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
};

const std::string Header = "generation   fA   fP  fPA   num_of_groups_having_a_war";

TEST_F(BatchCommandTest, ExitStatusesAndWhatIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::size_t logLines;           // lines of logout.txt; 0: no file is left
    const char* err;                // a text standard error holds ("" for nothing)
  };
  const Case cases[] = {
      {"a run", {"--generations", "3"}, 0, 4, ""},
      {"two runs", {"--generations", "3", "--runs", "2"}, 0, 8, ""},
      {"bad number", {"--migration", "abc"}, 2, 0, "'abc' is not a valid floating point value"},
      {"bad value", {"--group-size", "51"}, 2, 0, "Group size cannot be greater than 50!"},
      {"unknown option", {"--migraton", "0.1"}, 2, 0, "unknown option '--migraton'"},
      {"missing value", {"--generations"}, 2, 0, "option --generations needs a value"},
      {"no runs", {"--runs", "0"}, 2, 0, "Runs must be at least 1!"},
      {"seed 0", {"--seed", "0"}, 2, 0, "Seed must be a state of the generator, from 1 to 2147483646!"},
      {"seed beyond the states", {"--seed", "2147483647"}, 2, 0, "from 1 to 2147483646!"},
      {"seed not a number", {"--seed", "one"}, 2, 0, "'one' is not a valid integer value"},
      {"log in a missing folder", {"--generations", "3", "--log", "missing/log.txt"}, 1, 0,
       "cannot write the log missing/log.txt: No such file or directory"},
      {"a full device", {"--generations", "3", "--log", "/dev/full"}, 1, 0,
       "cannot write the log /dev/full: No space left on device"},
      {"arithmetic errors, every run still runs",
       {"--baseline", "0", "--benefit", "0", "--cost", "0", "--exchange-benefit", "0", "--kappa", "0",
        "--generations", "5", "--runs", "2"},
       3, 2, "run 2: Invalid floating point operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunBatch(c.args, folder_);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    if (c.logLines == 0) {
      EXPECT_EQ(Files(), std::vector<std::string>{}) << "nothing is written";
    } else {
      EXPECT_EQ(Lines(ReadFile((folder_ / "logout.txt").string())).size(), c.logLines);
    }
    fs::remove(folder_ / "logout.txt");
  }
}

// Bad input leaves an earlier log as it was.
TEST_F(BatchCommandTest, BadInputLeavesTheLogAlone) {
  const std::string earlier = "an earlier run's log\n";
  {
    std::FILE* f = std::fopen((folder_ / "logout.txt").c_str(), "w");
    std::fputs(earlier.c_str(), f);
    std::fclose(f);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--mutation", "0.1x"}, {"--kappa", "2"}, {"--groups", "3"}, {"--bogus"}}) {
    EXPECT_EQ(RunBatch(args, folder_).status, 2);
    EXPECT_EQ(ReadFile((folder_ / "logout.txt").string()), earlier);
  }
}

// --option=value is the same as --option value, and --log - writes the log
// on standard output and no file.
TEST_F(BatchCommandTest, OptionFormsAndTheLogOnStandardOutput) {
  ASSERT_EQ(RunBatch({"--generations", "40", "--migration", "0.3", "--log", "spaced.txt"}, folder_).status, 0);
  ASSERT_EQ(RunBatch({"--generations=40", "--migration=0.3", "--log=joined.txt"}, folder_).status, 0);
  const std::string spaced = ReadFile((folder_ / "spaced.txt").string());
  EXPECT_EQ(Lines(spaced).size(), 41u);
  EXPECT_EQ(ReadFile((folder_ / "joined.txt").string()), spaced);

  fs::remove(folder_ / "spaced.txt");
  fs::remove(folder_ / "joined.txt");
  const Outcome piped = RunBatch({"--generations", "40", "--migration", "0.3", "--log", "-"}, folder_);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, spaced);
  EXPECT_EQ(Files(), std::vector<std::string>{});

  const Outcome portable = RunBatch({"--generations", "40", "--migration", "0.3", "--log", "-", "--portable"}, folder_);
  EXPECT_EQ(portable.status, 0);
  EXPECT_EQ(portable.out, spaced);
}

// --seed is the generator's state before the first draw: the reference
// model, started from that state, writes the same log; later runs go on
// from where the run before them stopped.
TEST_F(BatchCommandTest, SeedIsTheStateBeforeTheFirstDraw) {
  for (const std::int32_t seed : {1, 48271, 123456789, 2147483646}) {
    SCOPED_TRACE(seed);
    const Outcome outcome =
        RunBatch({"--seed", std::to_string(seed), "--generations", "60", "--runs", "2", "--log", "-"}, folder_);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    reference::Random random{seed, 0};
    reference::Parameters parameters;
    parameters.totalGenerations = 60;
    std::string expected = reference::Run(random, parameters).log;
    expected += reference::Run(random, parameters).log;
    EXPECT_EQ(outcome.out, expected);
  }
}

TEST_F(BatchCommandTest, HelpListsTheOptions) {
  const Outcome help = RunBatch({"--help"}, folder_);
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--group-size", "--delta-f", "--runs", "--seed", "--log", "--portable"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

}  // namespace
