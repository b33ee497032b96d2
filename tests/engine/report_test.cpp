// The generation report: population-wide frequencies and the log's bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "model/arithmetic.h"
#include "platform/log_file.h"
#include "run/log_stream.h"
#include "run/report.h"
#include "support.h"

namespace {

using ReportTest = EngineTest;

TEST_F(ReportTest, FrequenciesAreWeightedBySize) {
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    double fA, fP, fPA;
  };
  const std::string ten = "A,A,A,A,A,A,A,A,A,A";
  const std::string thirty = "-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-";
  const Case cases[] = {
      {"10 altruists and 30 others give 0.25, not 0.5", {ten, thirty}, 0.25, 0, 0},
      {"an empty group weighs nothing", {"PA,P", "", "-,-"}, 0.25, 0.5, 0.25},
      {"nobody carries A", {"P,-", "-"}, 0, 1.0 / 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CGroup> groups;
    for (const std::string& m : c.groups) {
      groups.push_back(MakeGroup(m));
      groups.back().Census(kernels);
    }
    const Frequencies f = PopulationFrequencies(groups.data(), static_cast<int>(groups.size()));
    EXPECT_DOUBLE_EQ(f.fA, c.fA);
    EXPECT_DOUBLE_EQ(f.fP, c.fP);
    EXPECT_DOUBLE_EQ(f.fPA, c.fPA);
  }
}

// Every agent an altruist: the weighted sum may fall short of 1 in the
// last bit, and the column still reads 1.
TEST_F(ReportTest, AFullPopulationOfAltruistsReadsOne) {
  std::vector<CGroup> groups;
  for (int size : {7, 13, 26, 3, 11, 50, 1}) {
    groups.push_back(CGroup());
    for (int i = 0; i < size; ++i) groups.back().AddMember(CAgent{});  // traitA 0, traitP 0
    groups.back().Census(kernels);
  }
  const Frequencies f = PopulationFrequencies(groups.data(), static_cast<int>(groups.size()));
  char line[GenerationLineCapacity];
  const std::size_t n = FormatGenerationLine(line, 0, f.fA, f.fP, f.fPA, 0);
  EXPECT_EQ(std::string(line, n), "0   1   1    1    0");
}

TEST_F(ReportTest, LineFormat) {
  struct Case {
    int generation;
    double fA, fP, fPA;
    int wars;
    const char* line;
  };
  const Case cases[] = {
      {12, 0.5, 0.25, 0.125, 4, "12   0.5   0.25    0.125    4"},
      {0, 0, 0, 0, 0, "0   0   0    0    0"},
      {7, 1.0 / 3, 1.0 / 52, 0.9999999999999999, 20, "7   0.333333   0.0192308    1    20"},
      {49999, 1.0 / 4000, 0.123456789, 2.0 / 3, 2, "49999   0.00025   0.123457    0.666667    2"},
      {1000000, 1, 0.1, 0.010000000000000002, 6, "1000000   1   0.1    0.01    6"},
  };
  for (const Case& c : cases) {
    char line[GenerationLineCapacity];
    const std::size_t n = FormatGenerationLine(line, c.generation, c.fA, c.fP, c.fPA, c.wars);
    EXPECT_EQ(std::string(line, n), c.line);
  }
}

// Every frequency a run can produce, k / N for the populations of the
// runs, is written as printf's "%g" writes it.
TEST_F(ReportTest, FrequenciesAreWrittenAsPrintfGeneral) {
  for (int population : {60, 520, 1000, 4000}) {
    for (int k = 0; k <= population; ++k) {
      const double f = static_cast<double>(static_cast<Extended>(k) / population);
      char expected[64];
      std::snprintf(expected, sizeof expected, "3   %g   %g    %g    2", f, 1 - f, f / 2);
      char line[GenerationLineCapacity];
      const std::size_t n = FormatGenerationLine(line, 3, f, 1 - f, f / 2, 2);
      ASSERT_EQ(std::string(line, n), expected);
    }
  }
}

// The report counts the members by trait, and hands the observer the
// generation's line, then its plot point.
TEST_F(ReportTest, ReportLogsOneLineThenPlots) {
  struct Recorder final : RunObserver {
    void LogHeader() override { calls.push_back("header"); }
    void LogGeneration(int generation, const Frequencies& f, int wars) override {
      char line[GenerationLineCapacity];
      calls.push_back("log " + std::string(line, FormatGenerationLine(line, generation, f.fA, f.fP, f.fPA, wars)));
    }
    void PlotGeneration(int generation, const Frequencies& f) override {
      calls.push_back("plot " + std::to_string(generation) + " " + std::to_string(f.fA));
    }
    std::vector<std::string> calls;
  } recorder;
  // Eight members: 4 altruists, 2 parochial, 1 of them both.
  std::vector<CGroup> groups = {MakeGroup("PA,A,A,A,P,-,-,-")};
  groups[0].Census(kernels);
  const GenerationReport report = ReportOf(groups.data(), 1, 12, 4);
  EXPECT_EQ(report.counts, (TraitCounts{4, 2, 1}));
  EXPECT_EQ(report.members, 8);
  ReportGeneration(report, recorder);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"log 12   0.5   0.25    0.125    4", "plot 12 0.500000"}));
}

// No members at all: the first weight divides 0 by 0.
TEST_F(ReportTest, EmptyPopulationIsAnInvalidOperation) {
  FakeWindow window;
  std::vector<CGroup> groups(3);
  for (CGroup& g : groups) g.Census(kernels);
  try {
    ReportGeneration(ReportOf(groups.data(), 3, 0, 0), window);
    ADD_FAILURE() << "no error";
  } catch (const ArithmeticError& e) {
    EXPECT_STREQ(e.what(), "Invalid floating point operation");
  }
  EXPECT_EQ(window.log, "");
  EXPECT_TRUE(window.plotted.empty());
}

// Opening the log empties it; a log that cannot be opened stays silent.
TEST_F(ReportTest, OpeningTheLog) {
  TemporaryFile log("logout.txt");
  LogStream logStream;
  { std::FILE* f = std::fopen(log.path().c_str(), "w"); std::fputs("an earlier run\n", f); std::fclose(f); }
  ASSERT_TRUE(logStream.Open(log.path()));
  EXPECT_EQ(log.Contents(), "");
  logStream.WriteHeader();
  logStream.WriteGeneration(0, 0.5, 0.5, 0.5, 0);
  EXPECT_EQ(log.Contents(), "generation   fA   fP  fPA   num_of_groups_having_a_war\n0   0.5   0.5    0.5    0\n");

  EXPECT_FALSE(logStream.Open(testing::TempDir()));  // a directory
  EXPECT_TRUE(logStream.failed());
  logStream.WriteHeader();
  logStream.WriteGeneration(1, 0, 0, 0, 0);
  EXPECT_EQ(log.Contents(), "generation   fA   fP  fPA   num_of_groups_having_a_war\n0   0.5   0.5    0.5    0\n");
}

// A log file has one writer. Another log on the same file, in this process
// or another, fails before it changes anything, and its failure says why;
// once the first is closed, the file can be opened again.
TEST_F(ReportTest, OneWriterPerLogFile) {
  if (!platform::LocksKeepProcessesApart()) GTEST_SKIP() << "files cannot be locked here";
  TemporaryFile log("logout.txt");
  LogStream first, second;
  ASSERT_TRUE(first.Open(log.path()));
  first.WriteHeader();
  EXPECT_FALSE(second.Open(log.path()));
  EXPECT_EQ(second.failure(), log.path() + ": in use by another run");
  second.WriteGeneration(7, 0, 0, 0, 0);
  first.WriteGeneration(0, 0.5, 0.5, 0.5, 0);
  EXPECT_EQ(log.Contents(), "generation   fA   fP  fPA   num_of_groups_having_a_war\n0   0.5   0.5    0.5    0\n");

  first.Close();
  ASSERT_TRUE(second.Open(log.path()));
  EXPECT_EQ(log.Contents(), "") << "emptied once it is the second's";
  // A device is neither locked nor emptied: two logs may write to it.
  EXPECT_TRUE(first.Open("/dev/null"));
  EXPECT_TRUE(second.Open("/dev/null"));
}

}  // namespace
