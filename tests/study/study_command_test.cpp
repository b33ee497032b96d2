// The study command as a program: its runs equal the batch command's, its
// files do not depend on the number of workers nor on interruptions, and
// its exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "study_support.h"
#include "study/csv.h"
#include "model/extended.h"
#include "study/seeds.h"

namespace {

namespace fs = std::filesystem;

using Outcome = ProgramOutcome;
using namespace study_test;

Outcome RunIn(const fs::path& folder, const std::string& program, const std::vector<std::string>& args) {
  return RunProgramIn(folder, program, args);
}

class StudyCommandTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_{"study-command-test"};
  const fs::path folder_ = scratch_.Path();
};

// Replicate 0 at a point is the batch command's run with the point's
// parameters; replicate r is the same run from its start state.
TEST_F(StudyCommandTest, RunsAreTheBatchCommandsRuns) {
  WriteText(folder_ / "small.toml", SmallStudy);
  const Outcome outcome = StudyCommand(folder_, {"run", "small.toml", "--out", "out", "--jobs", "2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const char* const migrations[] = {"0.1", "0.4"};
  for (int point = 0; point < 2; ++point) {
    for (int replicate = 0; replicate < 3; ++replicate) {
      SCOPED_TRACE(testing::Message() << "point " << point << ", replicate " << replicate);
      std::vector<std::string> options = {"--migration", migrations[point], "--group-size", "12", "--generations",
                                          "300", "--log", "batch.log"};
      if (replicate > 0) {
        options.push_back("--seed");
        options.push_back(std::to_string(ReplicateStartState(replicate)));
      }
      ASSERT_EQ(RunIn(folder_, PA_BATCH_COMMAND, options).status, 0);
      const fs::path log = RunFile(folder_ / "out", static_cast<std::size_t>(point * 3 + replicate), ".log");
      EXPECT_EQ(ReadFile(log), ReadFile(folder_ / "batch.log"));
    }
  }
  // One row per run in runs.csv and per point in points.csv, which pandas
  // and R read as they are.
  const auto runs = ReadCsv(ReadFile(folder_ / "out" / "runs.csv"));
  ASSERT_EQ(runs.size(), 1 + 6u);
  EXPECT_EQ(runs[0].front(), "run");
  EXPECT_EQ(runs[0].back(), "seconds");
  const auto points = ReadCsv(ReadFile(folder_ / "out" / "points.csv"));
  ASSERT_EQ(points.size(), 1 + 2u);
  EXPECT_TRUE(fs::exists(folder_ / "out" / "figures" / "means-by-migration.svg"));
}

TEST_F(StudyCommandTest, FilesDoNotDependOnTheNumberOfWorkers) {
  WriteText(folder_ / "small.toml", SmallStudy);
  ASSERT_EQ(StudyCommand(folder_, {"run", "small.toml", "--out", "one", "--jobs", "1"}).status, 0);
  ASSERT_EQ(StudyCommand(folder_, {"run", "small.toml", "--out", "two", "--jobs", "2"}).status, 0);
  EXPECT_EQ(Contents(folder_ / "one"), Contents(folder_ / "two"));
}

// Killed at any moment and started again, a study ends with the files of one
// never interrupted.
TEST_F(StudyCommandTest, ResumedAfterKillsEqualsUninterrupted) {
  const std::string study = R"(name = "long"
generations = 3000
replicates = 4
logs = "all"

[parameters]
mutation = [0.005, 0.05]
)";
  WriteText(folder_ / "long.toml", study);
  ASSERT_EQ(StudyCommand(folder_, {"run", "long.toml", "--out", "whole", "--jobs", "2"}).status, 0);

  int kills = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::chdir(folder_.c_str()) != 0) ::_exit(126);
      std::freopen("/dev/null", "w", stderr);
      ::execl(PA_STUDY_COMMAND, PA_STUDY_COMMAND, "run", "long.toml", "--out", "killed", "--jobs", "2", nullptr);
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * attempt));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
      ++kills;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
  }
  EXPECT_GE(kills, 2) << "the study was not killed while it ran";
  ASSERT_EQ(StudyCommand(folder_, {"run", "long.toml", "--out", "killed", "--jobs", "2"}).status, 0);
  // Every file, the runs' series and series.nc among them.
  EXPECT_EQ(SeriesRuns(folder_ / "whole" / "series.nc").size(), 8u);
  EXPECT_EQ(Contents(folder_ / "killed"), Contents(folder_ / "whole"));
}

// Ctrl-C stops at once: finished records stay, nothing half written does,
// and the status is 130; the same command then finishes the study.
TEST_F(StudyCommandTest, InterruptKeepsFinishedRuns) {
  WriteText(folder_ / "long.toml", "name = \"long\"\ngenerations = 20000\nreplicates = 6\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(folder_.c_str()) != 0) ::_exit(126);
    std::freopen(".stderr", "w", stderr);
    ::execl(PA_STUDY_COMMAND, PA_STUDY_COMMAND, "run", "long.toml", "--out", "out", "--jobs", "2", nullptr);
    ::_exit(127);
  }
  // Wait for the first record, then interrupt.
  auto recorded = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_ / "out" / "runs", error))
      if (entry.path().extension() == ".csv") return true;
    return false;
  };
  for (int i = 0; i < 600 && !recorded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(ReadFile(folder_ / ".stderr").find("interrupted"), std::string::npos);
  int records = 0;
  for (const auto& entry : fs::directory_iterator(folder_ / "out" / "runs")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    records += entry.path().extension() == ".csv";
  }
  EXPECT_GE(records, 1);
  EXPECT_LT(records, 6);
  EXPECT_FALSE(fs::exists(folder_ / "out" / "runs.csv"));
  const Outcome status1 = StudyCommand(folder_, {"status", "out"});
  EXPECT_NE(status1.out.find(std::to_string(records) + " of 6 runs done"), std::string::npos) << status1.out;
}

// Stopped by SIGINT or SIGTERM at any moment and started again, a study
// ends with the files of one never stopped: a run cut short is not
// recorded, as done or otherwise.
TEST_F(StudyCommandTest, ResumedAfterStopSignalsEqualsUninterrupted) {
  WriteText(folder_ / "long.toml", "name = \"long\"\ngenerations = 2500\nreplicates = 3\n[parameters]\n"
                                   "mutation = [0.005, 0.05]\n");
  ASSERT_EQ(StudyCommand(folder_, {"run", "long.toml", "--out", "whole", "--jobs", "2"}).status, 0);
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = std::string("stopped-") + (signal == SIGINT ? "int" : "term");
    int stops = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
      const pid_t child = StartStudy(folder_, {"run", "long.toml", "--out", out, "--jobs", "2"});
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + 23 * attempt));
      ::kill(child, signal);
      const int status = Wait(child);
      if (status == 0) break;
      ASSERT_EQ(status, 128 + signal);
      ++stops;
    }
    EXPECT_GE(stops, 2) << "the study was not stopped while it ran";
    ASSERT_EQ(StudyCommand(folder_, {"run", "long.toml", "--out", out, "--jobs", "2"}).status, 0);
    EXPECT_EQ(Contents(folder_ / out), Contents(folder_ / "whole"));
  }
}

// The tables' numbers against the same summaries computed here from the
// runs' logs: a run's means over its summary window (from summary-from on),
// its share of generations with a war and its last generation, then per
// point their means and standard errors (with n - 1). The log's fractions
// are counts of the 240 agents, which make every value exact here.
TEST_F(StudyCommandTest, SummariesAgreeWithTheLogs) {
  WriteText(folder_ / "small.toml", SmallStudy);
  ASSERT_EQ(StudyCommand(folder_, {"run", "small.toml", "--out", "out"}).status, 0);
  constexpr int members = 20 * 12, summaryFrom = 100, generations = 300;
  const auto runs = CsvRows(folder_ / "out" / "runs.csv");
  const auto points = CsvRows(folder_ / "out" / "points.csv");
  ASSERT_EQ(runs.size(), 7u);
  ASSERT_EQ(points.size(), 3u);
  const char* const summaries[] = {"mean_fA", "mean_fP", "mean_fPA", "mean_wars", "war_share", "final_fA", "final_fP", "final_fPA"};
  std::map<std::string, std::vector<double>> byPoint[2];
  for (std::size_t run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::istringstream log(ReadFile(RunFile(folder_ / "out", run, ".log")));
    std::string header;
    std::getline(log, header);
    Extended sums[4] = {0, 0, 0, 0};
    int inWindow = 0, withWar = 0, generation = -1, lines = 0;
    double last[3] = {0, 0, 0};
    for (double f[3]; log >> generation >> f[0] >> f[1] >> f[2];) {
      int wars = 0;
      log >> wars;
      ASSERT_EQ(generation, lines++);
      for (int k = 0; k < 3; ++k) last[k] = std::round(f[k] * members) / members;
      if (generation < summaryFrom) continue;
      ++inWindow;
      for (int k = 0; k < 3; ++k) sums[k] += last[k];
      sums[3] += wars;
      withWar += wars > 0;
    }
    ASSERT_EQ(lines, generations);
    const double expected[] = {static_cast<double>(sums[0] / inWindow), static_cast<double>(sums[1] / inWindow),
                               static_cast<double>(sums[2] / inWindow), static_cast<double>(sums[3] / inWindow),
                               static_cast<double>(withWar) / inWindow, last[0], last[1], last[2]};
    for (int k = 0; k < 8; ++k) {
      const double table = CsvDouble(runs[1 + run][Column(runs, summaries[k])]);
      EXPECT_NEAR(table, expected[k], 1e-12) << summaries[k];
      byPoint[run / 3][summaries[k]].push_back(table);
    }
  }
  for (int point = 0; point < 2; ++point) {
    for (const char* summary : summaries) {
      SCOPED_TRACE("point " + std::to_string(point) + ", " + summary);
      const std::vector<double>& values = byPoint[point][summary];
      const double mean = (values[0] + values[1] + values[2]) / 3;
      double squares = 0;
      for (double v : values) squares += (v - mean) * (v - mean);
      const double standardError = std::sqrt(squares / 2 / 3);
      EXPECT_NEAR(CsvDouble(points[1 + point][Column(points, summary)]), mean, 1e-12);
      EXPECT_NEAR(CsvDouble(points[1 + point][Column(points, std::string(summary) + "_se")]), standardError, 1e-12);
    }
    EXPECT_EQ(points[1 + point][Column(points, "replicates_done")], "3");
  }
}

// A population where every group is parochial has fP a unit in the last
// place above 1 (1.0000000000000002), as the log's weighted mean rounds
// it: such a run's record is sound, kept, and in the tables.
TEST_F(StudyCommandTest, AFractionRoundedAboveOneIsARecordsValue) {
  WriteText(folder_ / "shift.toml", std::string(SmallStudy).replace(std::string(SmallStudy).find("[0.1, 0.4]"), 10,
                                                                     "[0.1, 0.3]\ndelta-c = [1.0, 2.0]"));
  for (int pass = 0; pass < 2; ++pass) {
    const Outcome run = StudyCommand(folder_, {"run", "shift.toml", "--out", "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("set aside"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("left out"), std::string::npos) << run.err;
  }
  const auto runs = CsvRows(folder_ / "out" / "runs.csv");
  ASSERT_EQ(runs.size(), 13u);
  bool aboveOne = false;
  for (std::size_t row = 1; row < runs.size(); ++row) aboveOne |= CsvDouble(runs[row][Column(runs, "final_fP")]) > 1;
  EXPECT_TRUE(aboveOne) << "no run of the study ends with fP above 1 any longer";
  EXPECT_FALSE(fs::exists(folder_ / "out" / "runs" / "set-aside"));
}

TEST_F(StudyCommandTest, ExitStatuses) {
  WriteText(folder_ / "small.toml", SmallStudy);
  WriteText(folder_ / "other.toml", "name = \"other\"\ngenerations = 10\n");
  WriteText(folder_ / "bad.toml", "name = \"bad\"\n[parameters]\nmigraton = 0.1\n");
  WriteText(folder_ / "refused.toml", "name = \"refused\"\n[parameters]\ngroup-size = [20, 60]\n");
  WriteText(folder_ / "every.toml", "name = \"every\"\ngenerations = 20\nseries-every = 21\n");
  // Runs whose payoffs are all 0 end with an arithmetic error; the others run.
  WriteText(folder_ / "failing.toml", "name = \"failing\"\ngenerations = 20\n[parameters]\nbaseline = [0, 1]\n"
                                      "benefit = 0\ncost = 0\nexchange-benefit = 0\nkappa = 0\n");
  WriteText(folder_ / "a-file", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;  // a text standard error holds
    const char* folderLeft;  // the folder that must not exist afterwards, if any
  };
  const Case cases[] = {
      {"an unknown parameter", {"run", "bad.toml", "--out", "bad"}, 2, "bad.toml:3:1: unknown parameter 'migraton'", "bad"},
      {"a value the batch command refuses", {"run", "refused.toml", "--out", "refused"}, 2,
       "Group size cannot be greater than 50!", "refused"},
      {"a series spacing beyond the run", {"run", "every.toml", "--out", "every"}, 2,
       "every.toml:3:16: series-every: expected an integer from 0 (no series) to generations (20), found 21", "every"},
      {"a missing study file", {"run", "missing.toml", "--out", "missing"}, 2, "missing.toml", "missing"},
      {"no folder", {"run", "small.toml"}, 2, "--out", nullptr},
      {"a bad number of jobs", {"run", "small.toml", "--out", "jobs", "--jobs", "0"}, 2, "--jobs", "jobs"},
      {"a task beyond the tasks", {"run", "small.toml", "--out", "t", "--task", "3", "--tasks", "3"}, 2, "--task", "t"},
      {"an unknown command", {"walk", "small.toml"}, 2, "unknown command 'walk'", nullptr},
      {"a folder inside a file", {"run", "small.toml", "--out", "a-file/out"}, 1, "a-file/out", nullptr},
      {"failing runs", {"run", "failing.toml", "--out", "failing"}, 3, "Invalid floating point operation", nullptr},
      {"a study done", {"run", "small.toml", "--out", "done"}, 0, "", nullptr},
      {"another study into its folder", {"run", "other.toml", "--out", "done"}, 2, "holds another study", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = StudyCommand(folder_, c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    if (c.folderLeft) {
      EXPECT_FALSE(fs::exists(folder_ / c.folderLeft));
    }
  }
  // The failing study: the runs of baseline 0 failed, those of baseline 1 ran.
  const auto runs = ReadCsv(ReadFile(folder_ / "failing" / "runs.csv"));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1][18], "Invalid floating point operation");
  EXPECT_EQ(runs[2][18], "done");
  const Outcome status = StudyCommand(folder_, {"status", "failing"});
  EXPECT_EQ(status.status, 3);
  EXPECT_NE(status.out.find("2 of 2 runs done, 1 of them failed"), std::string::npos) << status.out;
}

// Replicates whose streams share draws of the generator's cycle are named,
// with the draws they share. 16 replicates start 1/16 of the cycle apart;
// replicate 0's record is made to hold more draws than that, which no run
// short enough for a test takes, and the tables are written again.
TEST_F(StudyCommandTest, OverlappingStreamsAreReported) {
  WriteText(folder_ / "many.toml", "name = \"many\"\ngenerations = 5\nreplicates = 16\nlogs = \"none\"\n");
  ASSERT_EQ(StudyCommand(folder_, {"run", "many.toml", "--out", "out"}).status, 0);
  EXPECT_EQ(ReadCsv(ReadFile(folder_ / "out" / "overlaps.csv")).size(), 1u) << "no overlap yet";
  EXPECT_FALSE(fs::exists(RunFile(folder_ / "out", 0, ".log")));

  const fs::path record = RunFile(folder_ / "out", 0, ".csv");
  auto rows = ReadCsv(ReadFile(record));
  const std::uint64_t longDraws = CycleLength / 16 + 1000000;
  rows[1][4] = std::to_string(longDraws);
  CsvWriter csv;
  csv.Row(rows[0]);
  csv.Row(rows[1]);
  WriteText(record, csv.text());
  const Outcome tables = StudyCommand(folder_, {"tables", "out"});
  ASSERT_EQ(tables.status, 0) << tables.err;
  EXPECT_NE(tables.err.find("replicates 0 and 8 share"), std::string::npos) << tables.err;

  // Replicate 8, 1/16 of the cycle on, lies wholly inside replicate 0's stream.
  const auto runs = ReadCsv(ReadFile(folder_ / "out" / "runs.csv"));
  const std::string drawsOf8 = runs[1 + 8][4];
  EXPECT_EQ(runs[1][28], "8");
  EXPECT_EQ(runs[1][29], drawsOf8);
  EXPECT_EQ(runs[1 + 8][28], "0");
  EXPECT_EQ(runs[1 + 8][29], drawsOf8);
  EXPECT_EQ(runs[1 + 1][28], "");
  const auto overlaps = ReadCsv(ReadFile(folder_ / "out" / "overlaps.csv"));
  ASSERT_EQ(overlaps.size(), 2u);
  EXPECT_EQ(overlaps[1], (std::vector<std::string>{"0", "8", drawsOf8}));
}

// pandas reads the tables as they are, with numbers as numbers.
TEST_F(StudyCommandTest, PandasReadsTheTables) {
  if (std::system("/usr/bin/python3 -c 'import pandas' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with pandas is not installed";
  WriteText(folder_ / "small.toml", SmallStudy);
  ASSERT_EQ(StudyCommand(folder_, {"run", "small.toml", "--out", "out"}).status, 0);
  WriteText(folder_ / "read.py",
            "import pandas as pd\n"
            "points = pd.read_csv('out/points.csv')\n"
            "runs = pd.read_csv('out/runs.csv')\n"
            "assert len(points) == 2 and len(runs) == 6\n"
            "assert points['mean_fPA'].dtype == float and runs['draws'].dtype == 'int64'\n"
            "print(points[['migration', 'replicates_done', 'mean_fPA', 'mean_fPA_se']].to_string(index=False))\n");
  const Outcome read = RunIn(folder_, "/usr/bin/python3", {"read.py"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("0.1"), std::string::npos) << read.out;
}

// The tables hold a bit per run, however the runs fall into points: the
// peak memory of `tables` for one point of 40,000 replicates is within a
// tenth of that for the same number of runs in 40 points of 1,000 (a
// point's rows held until the point ends would add about 300 bytes a run,
// 12 MB to the one point). Runs of one generation, without series.
TEST_F(StudyCommandTest, TablesMemoryDoesNotGrowWithAPointsReplicates) {
#ifdef PA_SANITIZE
  GTEST_SKIP() << "the sanitizers' memory is not the program's";
#endif
  const auto peakOfTables = [&](const std::string& name, const std::string& replicates, const std::string& swept) {
    WriteText(folder_ / (name + ".toml"), "name = \"" + name + "\"\ngenerations = 1\nreplicates = " + replicates +
                                              "\nlogs = \"none\"\nseries-every = 0\n" + swept);
    EXPECT_EQ(StudyCommand(folder_, {"run", name + ".toml", "--out", name, "--jobs", "2"}).status, 0);
    const pid_t child = StartStudy(folder_, {"tables", name});
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(CsvRows(folder_ / name / "runs.csv").size(), 40001u) << name;
    return static_cast<double>(usage.ru_maxrss);
  };
  // Both sweep migration, so that their figures are alike.
  const double onePoint = peakOfTables("one-point", "40000", "[parameters]\nmigration = [0.2]\n");
  const double fortyPoints =
      peakOfTables("forty-points", "1000", "[parameters]\nmigration = { from = 0.01, to = 0.4, step = 0.01 }\n");
  EXPECT_NEAR(onePoint, fortyPoints, 0.1 * fortyPoints)
      << "peak memory of tables: " << onePoint << " KB for one point, " << fortyPoints << " KB for 40 points";
}

}  // namespace
