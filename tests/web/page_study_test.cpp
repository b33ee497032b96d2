// The study page's study, built natively: runs run one at a time and in
// any order give the study command's runs.csv (but the seconds) and
// points.csv for the same study file; records that are not the run's are
// refused; a bad study file gets the study command's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "page_study.h"
#include "program.h"

namespace {

const char* const GridStudy = R"(name = "page"
generations = 200
replicates = 2
summary-from = 50
logs = "none"
series-every = 0

[parameters]
migration = [0.1, 0.3]
group-size = { from = 4, to = 6, step = 2 }
delta-c = 3.0
)";

// The text without each row's last field (runs.csv's seconds).
std::string WithoutLastColumn(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string row = text.substr(start, end - start);
    out += row.substr(0, row.rfind(',')) + "\n";
    start = end + 1;
  }
  return out;
}

TEST(PageStudyTest, RunsInAnyOrderGiveTheStudyCommandsTables) {
  PageStudy study(GridStudy);
  ASSERT_EQ(study.error(), "");
  ASSERT_EQ(study.Runs(), 8u);
  // As the page's workers hand them in: out of order.
  for (const std::uint64_t run : {5, 0, 7, 2, 1, 6, 3, 4}) ASSERT_TRUE(study.AddRecord(run, study.RunRecordText(run)));
  const PageStudy::Tables tables = study.MakeTables();

  ScratchFolder folder("page-study");
  std::ofstream(folder / "study.toml") << study.NormalisedToml();
  const ProgramOutcome outcome = RunProgramIn(folder.Path(), PA_STUDY_COMMAND, {"run", "study.toml", "--out", "out", "--jobs", "2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(tables.points, ReadFile(folder / "out/points.csv"));
  EXPECT_EQ(WithoutLastColumn(tables.runs), WithoutLastColumn(ReadFile(folder / "out/runs.csv")));
}

TEST(PageStudyTest, TablesHoldTheRunsRecorded) {
  PageStudy study(GridStudy);
  ASSERT_TRUE(study.AddRecord(3, study.RunRecordText(3)));
  const PageStudy::Tables tables = study.MakeTables();
  // The header and run 3's row; every point's row, point 1 with its one replicate done.
  EXPECT_EQ(std::count(tables.runs.begin(), tables.runs.end(), '\n'), 2);
  EXPECT_EQ(tables.runs.substr(tables.runs.find('\n') + 1, 4), "3,1,");
  EXPECT_EQ(std::count(tables.points.begin(), tables.points.end(), '\n'), 5);
}

TEST(PageStudyTest, RefusesRecordsThatAreNotTheRuns) {
  PageStudy study(GridStudy);
  const std::string record = study.RunRecordText(1);
  PageStudy other(std::string(GridStudy) + "mutation = 0.01\n");
  const struct {
    const char* what;
    std::uint64_t run;
    std::string text;
  } cases[] = {
      {"another run's", 0, record},
      {"a run beyond the study's", 8, record},
      {"another study's", 1, other.RunRecordText(1)},
      {"cut short", 1, record.substr(0, record.size() - 1)},
      {"not a record", 1, "run,point\n1,0\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(study.AddRecord(c.run, c.text)) << c.what;
  EXPECT_EQ(study.Recorded(), 0u);
  EXPECT_TRUE(study.AddRecord(1, record));
}

TEST(PageStudyTest, ABadStudyFileGetsTheStudyCommandsMessage) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"generations = 100\n", "study.toml:1:1: missing key 'name'"},
      {"name = \"x\"\n[parameters]\ngroup-size = 51\n", "study.toml:3:14: group-size = 51: --group-size: Group size cannot be greater than 50!"},
      {"name = \"x\"\n[parameters]\nmigration = [0.1, 0.1]\n", "study.toml:3:19: migration: 0.1 is already in the list"},
  };
  for (const auto& c : cases) {
    PageStudy study(c.text);
    EXPECT_EQ(study.error().rfind(c.message, 0), 0u) << c.text << ": " << study.error();
  }
}

}  // namespace
