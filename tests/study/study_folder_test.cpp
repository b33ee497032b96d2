// A study's folder against a hostile world: two commands at once, records
// that are damaged or do not belong, a study that grows, paths that are not
// what they seem, workers that cannot start and Slurm arrays of any shape.
// Each test runs the built study command as a user or a cluster would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "series/run_series.h"
#include "study/study_runner.h"
#include "study_support.h"

namespace {

using namespace study_test;
using Outcome = ProgramOutcome;

class StudyFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(folder_ / "small.toml", SmallStudy);
    const Outcome whole = StudyCommand(folder_, {"run", "small.toml", "--out", "whole", "--jobs", "2"});
    ASSERT_EQ(whole.status, 0) << whole.err;
  }
  // A copy of the whole study's folder.
  fs::path Copy(const std::string& name) {
    fs::copy(folder_ / "whole", folder_ / name, fs::copy_options::recursive);
    return folder_ / name;
  }

  ScratchFolder scratch_{"study-folder-test"};
  const fs::path folder_ = scratch_.Path();
};

// Two `run`s started together on one folder, and `tables` again and again
// while they run: every command ends well, the second run waits for the
// first, and the folder ends as one study run alone, with no temporary
// file left. Done several times over, as the commands meet at different
// moments each time.
TEST_F(StudyFolderTest, TwoCommandsAtOnceOnOneFolder) {
  const char* const longer = "name = \"longer\"\ngenerations = 2500\nreplicates = 3\n[parameters]\nmigration = [0.1, 0.4]\n";
  WriteText(folder_ / "longer.toml", longer);
  ASSERT_EQ(StudyCommand(folder_, {"run", "longer.toml", "--out", "alone", "--jobs", "1"}).status, 0);
  const auto alone = Contents(folder_ / "alone");
  int tablesDuringRuns = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path both = folder_ / "both";
    fs::remove_all(both);
    const pid_t first = StartStudy(folder_, {"run", "longer.toml", "--out", "both", "--jobs", "1"}, folder_ / "first.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
    const pid_t second = StartStudy(folder_, {"run", "longer.toml", "--out", "both", "--jobs", "1"}, folder_ / "second.err");
    // One `tables` after another, for as long as the runs go on.
    std::map<pid_t, int> ended;
    pid_t tables = 0;
    while (ended.size() < 3) {
      for (pid_t child : {first, second, tables}) {
        int status = 0;
        if (child != 0 && !ended.contains(child) && ::waitpid(child, &status, WNOHANG) == child)
          ended[child] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (tables != 0 && ended.contains(tables)) {
        EXPECT_EQ(ended[tables], 0) << ReadFile(folder_ / "tables.err");
        ended.erase(tables);
        tables = 0;
      }
      const bool runsGoOn = !ended.contains(first) || !ended.contains(second);
      if (tables == 0 && runsGoOn && fs::exists(both / "study.toml")) {
        tables = StartStudy(folder_, {"tables", "both"}, folder_ / "tables.err");
        ++tablesDuringRuns;
      }
      if (tables == 0 && !runsGoOn) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended[first], 0) << ReadFile(folder_ / "first.err");
    EXPECT_EQ(ended[second], 0) << ReadFile(folder_ / "second.err");
    EXPECT_EQ(Contents(both), alone);
    EXPECT_EQ(TemporaryFiles(both), std::vector<std::string>{});
  }
  EXPECT_GE(tablesDuringRuns, 6) << "tables never ran while the runs did";
}

// A `run` that waits for another command's lock on the folder says so, and
// Ctrl-C ends the wait with the status of an interrupt and nothing run.
TEST_F(StudyFolderTest, CtrlCStopsTheWaitForTheFolder) {
  const fs::path busy = Copy("busy");
  for (const fs::path& record : fs::directory_iterator(busy / "runs")) fs::remove(record);
  const int lock = ::open((busy / ".run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const pid_t waiting = StartStudy(folder_, {"run", "small.toml", "--out", "busy"}, folder_ / "busy.err");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(folder_ / "busy.err").find("waiting for another command") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(waiting, SIGINT);
  // The lock is still held: a command that went on waiting is killed.
  int status = 0;
  for (int tries = 0; tries < 500 && ::waitpid(waiting, &status, WNOHANG) == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::kill(waiting, 0) == 0) {
    ADD_FAILURE() << "Ctrl-C did not end the wait";
    ::kill(waiting, SIGKILL);
    Wait(waiting);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  }
  ::close(lock);
  EXPECT_EQ(ReadFile(folder_ / "busy.err"),
            "parochial-altruism-study: waiting for another command that runs this study in busy\n"
            "parochial-altruism-study: interrupted: stopped while waiting for the lock busy/.run.lock\n");
  EXPECT_TRUE(fs::is_empty(busy / "runs"));
}

// A record file that is not the sound record of its run, in every way one
// can be damaged or misplaced: status and tables name it and leave it out,
// and the next run sets it aside, does its run again and ends as the whole
// study did.
TEST_F(StudyFolderTest, UnsoundRecordsAreReportedLeftOutAndRedone) {
  WriteText(folder_ / "other.toml", std::string(SmallStudy).replace(std::string(SmallStudy).find("300"), 3, "301"));
  ASSERT_EQ(StudyCommand(folder_, {"run", "other.toml", "--out", "other"}).status, 0);
  const auto whole = Contents(folder_ / "whole");

  // Edits of a record's text: its row's field `column` set to `value`.
  auto withField = [](const fs::path& record, const std::string& column, const std::string& value) {
    auto rows = CsvRows(record);
    rows.at(1).at(Column(rows, column)) = value;
    CsvWriter csv;
    csv.Row(rows[0]);
    csv.Row(rows[1]);
    WriteText(record, csv.text());
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& record, const fs::path& another)> damage;
    const char* reason;   // in what status says of the record
    int unsoundRecords;  // of the study's runs
    bool series = false;  // the record's series file is at fault, and named
  };
  // A record's series file.
  const auto seriesOf = [](fs::path record) { return record.replace_extension(".series"); };
  const Case cases[] = {
      {"garbage", [](const fs::path& r, const fs::path&) { WriteText(r, std::string("\x01\x7f\"\0,\n\xff", 7)); },
       "damaged", 1},
      {"empty", [](const fs::path& r, const fs::path&) { WriteText(r, ""); }, "damaged", 1},
      {"truncated", [](const fs::path& r, const fs::path&) { WriteText(r, ReadFile(r).substr(0, 420)); }, "damaged", 1},
      {"replicate -1", [&](const fs::path& r, const fs::path&) { withField(r, "replicate", "-1"); }, "replicate -1", 1},
      {"replicate out of the study",
       [&](const fs::path& r, const fs::path&) { withField(r, "replicate", "99999"); }, "not its run's", 1},
      {"another parameter", [&](const fs::path& r, const fs::path&) { withField(r, "migration", "0.2"); },
       "not its run's", 1},
      {"done with fewer generations", [&](const fs::path& r, const fs::path&) { withField(r, "generations_run", "299"); },
       "does not go with", 1},
      {"a mean out of range", [&](const fs::path& r, const fs::path&) { withField(r, "mean_fPA", "1.5"); },
       "mean_fPA 1.5", 1},
      {"swapped with another run's record",
       [](const fs::path& r, const fs::path& another) {
         const std::string text = ReadFile(r);
         WriteText(r, ReadFile(another));
         WriteText(another, text);
       },
       "record of another run", 2},
      {"another study's record",
       [&](const fs::path& r, const fs::path&) { fs::copy_file(RunFile(folder_ / "other", 1, ".csv"), r, fs::copy_options::overwrite_existing); },
       "belongs to another study", 1},
      {"its own record naming another study",
       [&](const fs::path& r, const fs::path&) { withField(r, "study_identity", "0123456789abcdef"); },
       "belongs to another study (study identity 0123456789abcdef", 1},
      {"a folder in its place",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r);
         fs::create_directory(r);
       },
       "is a folder", 1},
      {"a huge file", [](const fs::path& r, const fs::path&) { WriteText(r, std::string(3 << 20, 'x')); }, "more than",
       1},
      {"a stray damaged file",
       [](const fs::path& r, const fs::path&) { WriteText(r.parent_path() / "run-0123456789abcdef.csv", "\xff\xfe"); },
       "run-0123456789abcdef.csv: damaged", 0},
      {"another study's record under a name of its own",
       [&](const fs::path& r, const fs::path&) {
         fs::copy_file(RunFile(folder_ / "other", 2, ".csv"), r.parent_path() / "run-fedcba9876543210.csv");
       },
       "run-fedcba9876543210.csv: it belongs to another study", 0},
      // A sound record whose series file is not sound.
      {"no series file", [&](const fs::path& r, const fs::path&) { fs::remove(seriesOf(r)); }, "missing", 1, true},
      {"an empty series file", [&](const fs::path& r, const fs::path&) { WriteText(seriesOf(r), ""); }, "empty", 1,
       true},
      {"a series file cut short",
       [&](const fs::path& r, const fs::path&) {
         WriteText(seriesOf(r), ReadFile(seriesOf(r)).substr(0, fs::file_size(seriesOf(r)) / 2));
       },
       "truncated", 1, true},
      {"a byte of a series file changed",
       [&](const fs::path& r, const fs::path&) {
         std::string bytes = ReadFile(seriesOf(r));
         bytes[bytes.size() / 2] ^= 0x10;
         WriteText(seriesOf(r), bytes);
       },
       "checksum", 1, true},
      {"another run's series file",
       [&](const fs::path& r, const fs::path& another) {
         fs::copy_file(seriesOf(another), seriesOf(r), fs::copy_options::overwrite_existing);
       },
       "another run's series", 1, true},
      {"a sound series file of a run one generation shorter",
       [&](const fs::path& r, const fs::path&) {
         const std::string key = r.stem().string().substr(4);
         RunSeries shorter = DecodeRunSeries(ReadFile(seriesOf(r)), key);
         --shorter.generationsRun;
         for (auto* counts : {&shorter.a, &shorter.p, &shorter.pa}) counts->pop_back();
         shorter.wars.pop_back();
         WriteText(seriesOf(r), EncodeRunSeries(shorter, key));
       },
       "holds a run of 299 generations, its record one of 300", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path study = folder_ / "case";
    fs::remove_all(study);
    fs::copy(folder_ / "whole", study, fs::copy_options::recursive);
    const fs::path record = RunFile(study, 1, ".csv");
    c.damage(record, RunFile(study, 4, ".csv"));

    const Outcome status = StudyCommand(folder_, {"status", "case"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find(c.reason), std::string::npos) << status.out;
    if (c.unsoundRecords > 0) {
      const fs::path named = c.series ? seriesOf(record) : record;
      EXPECT_NE(status.out.find(named.filename().string() + ": "), std::string::npos) << status.out;
    }
    EXPECT_NE(status.out.find(std::to_string(6 - c.unsoundRecords) + " of 6 runs done"), std::string::npos) << status.out;

    const Outcome tables = StudyCommand(folder_, {"tables", "case"});
    EXPECT_EQ(tables.status, 0) << tables.err;
    EXPECT_NE(tables.err.find("left out of the tables"), std::string::npos) << tables.err;
    EXPECT_EQ(CsvRows(study / "runs.csv").size(), 1u + 6u - static_cast<std::size_t>(c.unsoundRecords));
    EXPECT_EQ(SeriesRuns(study / "series.nc").size(), 6u - static_cast<std::size_t>(c.unsoundRecords));

    const Outcome run = StudyCommand(folder_, {"run", "small.toml", "--out", "case"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Contents(study), whole);
    EXPECT_FALSE(fs::is_empty(study / "runs" / "set-aside")) << "the unsound file was not kept aside";
  }
}

// A record set aside keeps its series file beside it under the same name,
// however often its run was set aside before, with or without a series.
TEST_F(StudyFolderTest, ARecordAndItsSeriesAreSetAsideUnderOneSuffix) {
  const fs::path study = Copy("twice");
  const fs::path record = RunFile(study, 1, ".csv");
  const std::string name = record.filename().string(), series = record.stem().string() + ".series";
  // First the record alone (its series file gone), then with its series.
  fs::remove(fs::path(record).replace_extension(".series"));
  ASSERT_EQ(StudyCommand(folder_, {"run", "small.toml", "--out", "twice"}).status, 0);
  WriteText(record, "damaged");
  ASSERT_EQ(StudyCommand(folder_, {"run", "small.toml", "--out", "twice"}).status, 0);
  std::set<std::string> aside;
  for (const auto& entry : fs::directory_iterator(study / "runs" / "set-aside")) aside.insert(entry.path().filename());
  EXPECT_EQ(aside, (std::set<std::string>{name, name + ".1", series + ".1"}));
  EXPECT_EQ(ReadFile(study / "runs" / "set-aside" / (name + ".1")), "damaged");
  EXPECT_EQ(Contents(study), Contents(folder_ / "whole"));
}

// `status` and `tables` see the runs lock held whether it is held alone
// (a `run`) or shared (the tasks of a cluster job).
TEST_F(StudyFolderTest, RunsGoingOnAreSeenWhateverTheLock) {
  const fs::path study = Copy("busy");
  fs::remove(RunFile(study, 2, ".csv"));
  EXPECT_EQ(StudyCommand(folder_, {"status", "busy"}).out.find("runs are going on"), std::string::npos);
  for (const int mode : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(mode == LOCK_SH ? "shared" : "alone");
    const int lock = ::open((study / ".run.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, mode), 0);
    const Outcome status = StudyCommand(folder_, {"status", "busy"});
    EXPECT_NE(status.out.find("5 of 6 runs done; runs are going on"), std::string::npos) << status.out;
    const Outcome tables = StudyCommand(folder_, {"tables", "busy"});
    EXPECT_NE(tables.err.find("runs are still going on"), std::string::npos) << tables.err;
    ::close(lock);
  }
}

// A study grown in its folder, by replicates and by a value of a swept
// parameter, keeps the runs it has and ends as the larger study run from
// scratch; any other change is refused, naming the field.
TEST_F(StudyFolderTest, AStudyGrowsInItsFolder) {
  std::map<fs::path, std::string> before;
  for (const auto& entry : fs::directory_iterator(folder_ / "whole" / "runs")) before[entry.path()] = ReadFile(entry.path());
  const std::string larger = "name = \"small\"\ngenerations = 300\nreplicates = 4\nsummary-from = 100\n"
                             "[parameters]\nmigration = [0.1, 0.25, 0.4]\ngroup-size = 12\n";
  WriteText(folder_ / "larger.toml", larger);
  const Outcome grown = StudyCommand(folder_, {"run", "larger.toml", "--out", "whole", "--jobs", "2"});
  ASSERT_EQ(grown.status, 0) << grown.err;
  ASSERT_EQ(StudyCommand(folder_, {"run", "larger.toml", "--out", "fresh", "--jobs", "2"}).status, 0);
  EXPECT_EQ(Contents(folder_ / "whole"), Contents(folder_ / "fresh"));
  // No run was done twice: the earlier records and logs are as they were,
  // to the second.
  for (const auto& [path, text] : before) EXPECT_EQ(ReadFile(path), text) << path;
  EXPECT_EQ(CsvRows(folder_ / "whole" / "runs.csv").size(), 1u + 12u);
  EXPECT_EQ(SeriesRuns(folder_ / "whole" / "series.nc").size(), 12u);

  WriteText(folder_ / "fewer.toml", larger.substr(0, larger.find("migration")) + "migration = [0.1, 0.4]\ngroup-size = 12\n");
  const Outcome fewer = StudyCommand(folder_, {"run", "fewer.toml", "--out", "whole"});
  EXPECT_EQ(fewer.status, 2);
  EXPECT_NE(fewer.err.find("parameters.migration is [0.1, 0.25, 0.4] there and [0.1, 0.4] here"), std::string::npos)
      << fewer.err;
}

// `command DIR RUN` prints the batch command that does the run again, and
// it writes the study's log of that run, byte for byte.
TEST_F(StudyFolderTest, CommandDoesARunAgain) {
  for (const std::size_t run : {0u, 4u}) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Outcome command = StudyCommand(folder_, {"command", "whole", std::to_string(run)});
    ASSERT_EQ(command.status, 0) << command.err;
    ASSERT_EQ(std::system(("cd " + ShellQuoted(folder_.string()) + " && " + command.out).c_str()), 0) << command.out;
    const fs::path log = folder_ / ("run-" + std::to_string(run) + ".log");
    EXPECT_EQ(std::system(("cmp -s " + ShellQuoted(log.string()) + " " +
                           ShellQuoted(RunFile(folder_ / "whole", run, ".log").string()))
                              .c_str()),
              0);
  }
  const Outcome beyond = StudyCommand(folder_, {"command", "whole", "6"});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_NE(beyond.err.find("its runs are 0 to 5"), std::string::npos) << beyond.err;
}

// Study paths and folders that are not what they should be are refused
// with a message and a status, never a signal, and nothing is written.
TEST_F(StudyFolderTest, RefusedStudiesAndFolders) {
  fs::create_directory(folder_ / "a-folder");
  fs::create_directories(folder_ / "toml-folder" / "study.toml");
  fs::create_symlink(folder_ / "nowhere", folder_ / "dangling");
  const fs::path edited = Copy("edited");
  std::string text = ReadFile(edited / "study.toml");
  text.replace(text.find("generations = 300"), 17, "generations = 400");
  WriteText(edited / "study.toml", text);
  WriteText(folder_ / "edited.toml", text);
  const fs::path noStudy = Copy("no-study");
  fs::remove(noStudy / "study.toml");
  WriteText(folder_ / "other.toml", std::string(SmallStudy).replace(std::string(SmallStudy).find("300"), 3, "301"));
  WriteText(folder_ / "huge.toml", "name = \"huge\"\nreplicates = 100000\n[parameters]\n"
                                   "migration = { from = 0, to = 1, step = 0.001 }\n");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"a folder as the study file", {"run", "a-folder", "--out", "x"}, 2, "is a folder"},
      {"a device as the study file", {"run", "/dev/zero", "--out", "x"}, 2, "not a regular file"},
      {"a folder whose study.toml is a folder", {"status", "toml-folder"}, 2, "is a folder"},
      {"running into it", {"run", "small.toml", "--out", "toml-folder"}, 2, "is a folder"},
      {"a dangling symbolic link as the folder", {"run", "small.toml", "--out", "dangling"}, 1,
       "is a symbolic link to"},
      {"an edited study.toml", {"tables", "edited"}, 2, "was edited"},
      {"the edited study run into its folder", {"run", "edited.toml", "--out", "edited"}, 2, "was edited"},
      {"another study into a folder of records", {"run", "other.toml", "--out", "no-study"}, 2,
       "holds records of another study"},
      {"too many runs", {"run", "huge.toml", "--out", "x"}, 2, "1001 points x 100000 replicates = 100100000 runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = StudyCommand(folder_, c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(folder_ / "x"));
  EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
  // The same study goes on in the folder that lost its study.toml.
  EXPECT_EQ(StudyCommand(folder_, {"run", "small.toml", "--out", "no-study"}).status, 0);
  EXPECT_EQ(Contents(noStudy), Contents(folder_ / "whole"));
}

// Where worker threads cannot start (here: an address space too small for
// their stacks), the command says so and ends with status 1; the same
// command with room to work finishes the study.
TEST_F(StudyFolderTest, WorkersThatCannotStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  WriteText(folder_ / "many.toml", "name = \"many\"\ngenerations = 200\nreplicates = 300\nlogs = \"none\"\n");
  const pid_t limited = StartStudy(folder_, {"run", "many.toml", "--out", "many", "--jobs", "300"}, folder_ / "err",
                                   [] {
                                     const rlimit limit{300 << 20, 300 << 20};
                                     ::setrlimit(RLIMIT_AS, &limit);
                                   });
  EXPECT_EQ(Wait(limited), 1);
  EXPECT_NE(ReadFile(folder_ / "err").find("cannot start worker"), std::string::npos) << ReadFile(folder_ / "err");
  EXPECT_EQ(TemporaryFiles(folder_ / "many"), std::vector<std::string>{});
  ASSERT_EQ(StudyCommand(folder_, {"run", "many.toml", "--out", "many", "--jobs", "2"}).status, 0);
  ASSERT_EQ(StudyCommand(folder_, {"run", "many.toml", "--out", "fresh", "--jobs", "2"}).status, 0);
  EXPECT_EQ(Contents(folder_ / "many"), Contents(folder_ / "fresh"));
}

// A task of a Slurm array finds its share of the runs from its place in
// the array, whatever ids the array has: the tasks of any array cover
// every run once. An id the array cannot have is refused before anything
// runs.
TEST_F(StudyFolderTest, SlurmArraysOfAnyShape) {
  WriteText(folder_ / "twelve.toml", "name = \"twelve\"\ngenerations = 20\nreplicates = 12\nlogs = \"none\"\n");
  struct Array {
    const char* what;
    int first, step, count;
  };
  const Array arrays[] = {{"--array=1-4", 1, 1, 4}, {"--array=0-6:2", 0, 2, 4}, {"--array=5-9", 5, 1, 5},
                          {"--array=3", 3, 1, 1}, {"--array=2-20:3 for 12 runs", 2, 3, 7}};
  for (const Array& a : arrays) {
    SCOPED_TRACE(a.what);
    const std::string name = "array-" + std::to_string(a.first) + "-" + std::to_string(a.step);
    std::set<std::string> seen;
    for (int k = 0; k < a.count; ++k) {
      const int id = a.first + k * a.step;
      const pid_t task = StartStudy(folder_, {"run", "twelve.toml", "--out", name, "--jobs", "1"}, folder_ / "err", [&] {
        ::setenv("SLURM_ARRAY_TASK_ID", std::to_string(id).c_str(), 1);
        ::setenv("SLURM_ARRAY_TASK_MIN", std::to_string(a.first).c_str(), 1);
        ::setenv("SLURM_ARRAY_TASK_STEP", std::to_string(a.step).c_str(), 1);
        ::setenv("SLURM_ARRAY_TASK_COUNT", std::to_string(a.count).c_str(), 1);
      });
      ASSERT_EQ(Wait(task), 0) << ReadFile(folder_ / "err");
      std::size_t fresh = 0;
      for (const auto& entry : fs::directory_iterator(folder_ / name / "runs"))
        fresh += entry.path().extension() == ".csv" && seen.insert(entry.path().filename()).second;
      EXPECT_LE(fresh, 12u / static_cast<std::size_t>(a.count) + 1) << "task " << id;
    }
    EXPECT_EQ(seen.size(), 12u);
  }
  // In the array 1, 3, 5, 7: ids between its tasks, or beyond them.
  for (const char* id : {"4", "9", "0"}) {
    SCOPED_TRACE(std::string("id ") + id);
    const pid_t misplaced = StartStudy(folder_, {"run", "twelve.toml", "--out", "misplaced"}, folder_ / "err", [&] {
      ::setenv("SLURM_ARRAY_TASK_ID", id, 1);
      ::setenv("SLURM_ARRAY_TASK_MIN", "1", 1);
      ::setenv("SLURM_ARRAY_TASK_STEP", "2", 1);
      ::setenv("SLURM_ARRAY_TASK_COUNT", "4", 1);
    });
    EXPECT_EQ(Wait(misplaced), 2);
    EXPECT_NE(ReadFile(folder_ / "err").find("has no place in an array"), std::string::npos) << ReadFile(folder_ / "err");
    EXPECT_FALSE(fs::exists(folder_ / "misplaced"));
  }
}

// The shards of any number of tasks cover the runs once, in order, and
// differ in size by one at most: the remainder of an uneven division is
// not dropped.
TEST(StudyShards, CoverEveryRunOnce) {
  const std::pair<std::uint64_t, std::uint64_t> divisions[] = {{7, 3}, {1, 4}, {12, 5}, {5, 5}, {0, 3}, {100, 1}};
  for (const auto& [runs, tasks] : divisions) {
    SCOPED_TRACE(std::to_string(runs) + " runs in " + std::to_string(tasks) + " tasks");
    std::uint64_t next = 0, smallest = runs, largest = 0;
    for (std::uint64_t task = 0; task < tasks; ++task) {
      const RunnerSettings shard = Shard(runs, task, tasks);
      EXPECT_EQ(shard.first, next);
      EXPECT_GE(shard.end, shard.first);
      smallest = std::min(smallest, shard.end - shard.first);
      largest = std::max(largest, shard.end - shard.first);
      next = shard.end;
    }
    EXPECT_EQ(next, runs);
    EXPECT_LE(largest - smallest, 1u);
  }
}

}  // namespace
