// The tasks of a cluster job on one study folder, as Slurm starts them:
// they run side by side, never waiting for each other, with locks and
// without; and a task removes only the temporary files it can tell are
// stale, never those another live command writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/durable_file.h"
#include "study/study_runner.h"
#include "study_support.h"

namespace {

using namespace study_test;
using Outcome = ProgramOutcome;

// Each run takes a few tenths of a second: long enough for the tasks to
// meet, short enough for a test.
std::string StudyOfRuns(int runs, const char* logs) {
  return "name = \"tasks\"\ngenerations = 25000\nreplicates = " + std::to_string(runs) + "\nlogs = \"" + logs +
         "\"\nseries-every = 100\n";
}

// The tasks `tasks` of the study, started at once, each with one worker,
// with `settings` in their environment; their exit statuses.
std::vector<int> RunTasks(const fs::path& folder, int tasks, const std::vector<std::string>& settings = {},
                          const std::function<void(int task)>& beforeStart = {}) {
  std::vector<pid_t> started;
  for (int task = 0; task < tasks; ++task) {
    if (beforeStart) beforeStart(task);
    started.push_back(StartStudy(folder,
                                 {"run", "study.toml", "--out", "study", "--jobs", "1", "--task", std::to_string(task),
                                  "--tasks", std::to_string(tasks)},
                                 folder / ("task-" + std::to_string(task) + ".err"), [&] {
                                   for (const std::string& s : settings) ::putenv(const_cast<char*>(s.c_str()));
                                 }));
  }
  std::vector<int> statuses;
  for (const pid_t task : started) statuses.push_back(Wait(task));
  return statuses;
}

// When each task did its runs, from the runs' records: a run ended when its
// record was written, and began its `seconds` before; a task's time spans
// its runs.
struct Span {
  double start = 1e300, end = -1e300;
};
std::vector<Span> TaskSpans(const fs::path& study, int tasks) {
  const auto rows = CsvRows(study / "runs.csv");
  const std::size_t key = Column(rows, "key"), seconds = Column(rows, "seconds");
  const auto origin = fs::file_time_type::clock::now();
  std::vector<Span> spans(static_cast<std::size_t>(tasks));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::uint64_t run = std::stoull(rows[i].at(0));
    const auto written = fs::last_write_time(study / "runs" / ("run-" + rows[i].at(key) + ".csv"));
    const double end = std::chrono::duration<double>(written - origin).count();
    const double start = end - std::stod(rows[i].at(seconds));
    for (int task = 0; task < tasks; ++task) {
      const RunnerSettings shard = Shard(rows.size() - 1, static_cast<std::uint64_t>(task), tasks);
      if (run < shard.first || run >= shard.end) continue;
      spans[task].start = std::min(spans[task].start, start);
      spans[task].end = std::max(spans[task].end, end);
    }
  }
  return spans;
}

class StudyTasksTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_{"study-tasks-test"};
  const fs::path folder_ = scratch_.Path();
};

// Two or three tasks of two runs each, on as many cores, started together:
// each waits for no other, so that they all run at once, and all of them
// together end within 1.5 times the time of the longest one.
TEST_F(StudyTasksTest, TasksOfOneStudyRunSideBySide) {
  const int tasks = static_cast<int>(std::min(3u, std::thread::hardware_concurrency()));
  if (tasks < 2) GTEST_SKIP() << "one core: tasks cannot run side by side";
  WriteText(folder_ / "study.toml", StudyOfRuns(2 * tasks, "none"));
  for (const int status : RunTasks(folder_, tasks)) ASSERT_EQ(status, 0);
  for (int task = 0; task < tasks; ++task) {
    const std::string err = ReadFile(folder_ / ("task-" + std::to_string(task) + ".err"));
    EXPECT_EQ(err.find("waiting"), std::string::npos) << "task " << task << ": " << err;
  }
  ASSERT_EQ(StudyCommand(folder_, {"tables", "study"}).status, 0);
  const std::vector<Span> spans = TaskSpans(folder_ / "study", tasks);
  double latestStart = -1e300, earliestEnd = 1e300, first = 1e300, last = -1e300, longest = 0;
  for (const Span& s : spans) {
    latestStart = std::max(latestStart, s.start);
    earliestEnd = std::min(earliestEnd, s.end);
    first = std::min(first, s.start);
    last = std::max(last, s.end);
    longest = std::max(longest, s.end - s.start);
  }
  EXPECT_LT(latestStart, earliestEnd) << "a task began its runs only after another had ended its own";
  EXPECT_LE(last - first, 1.5 * longest) << "the tasks took " << last - first << " s together, the longest "
                                         << longest << " s alone";
}

// Without locks, tasks that start while another writes its runs' files
// leave them alone: every task ends well and every run is recorded. A
// temporary file of a process of this host that is gone is removed; one of
// a live process is not (a later `run`, which holds the folder alone with
// locks, removes it).
TEST_F(StudyTasksTest, WithoutLocksTasksRemoveOnlyStaleTemporaryFiles) {
  WriteText(folder_ / "study.toml", StudyOfRuns(6, "all"));
  const fs::path runs = folder_ / "study" / "runs";
  fs::create_directories(runs);
  const fs::path live = platform::TemporaryPathFor(runs / "run-0123456789abcdef.log");
  WriteText(live, "a live command's");
  const pid_t gone = ::fork();
  if (gone == 0) {
    std::ofstream(platform::TemporaryPathFor(runs / "run-0123456789abcdef.csv")) << "a stopped command's";
    ::_exit(0);
  }
  ASSERT_EQ(Wait(gone), 0);
  std::vector<std::string> before = TemporaryFiles(runs);
  ASSERT_EQ(before.size(), 2u);
  const fs::path stale = before[0] == live.string() ? before[1] : before[0];

  // Tasks 1 and 2 start once task 0 writes its first run's log.
  const auto writing = [&] {
    for (const std::string& file : TemporaryFiles(runs))
      if (file != live.string() && file != stale.string()) return true;
    return false;
  };
  const std::vector<int> statuses = RunTasks(folder_, 3, {"PAROCHIAL_ALTRUISM_NO_LOCKS=1"}, [&](int task) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (task > 0 && !writing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  for (int task = 0; task < 3; ++task)
    EXPECT_EQ(statuses[task], 0) << ReadFile(folder_ / ("task-" + std::to_string(task) + ".err"));
  const Outcome status = StudyCommand(folder_, {"status", "study"});
  EXPECT_NE(status.out.find("6 of 6 runs done"), std::string::npos) << status.out;
  EXPECT_FALSE(fs::exists(stale)) << "a temporary file of a process that is gone was left";
  EXPECT_TRUE(fs::exists(live)) << "a temporary file of a live process was removed";

  ASSERT_EQ(StudyCommand(folder_, {"run", "study.toml", "--out", "study"}).status, 0);
  EXPECT_EQ(TemporaryFiles(folder_ / "study"), std::vector<std::string>{});
}

}  // namespace
