// Whole runs of the batch command, in processes of its own: against the
// stored golden logs, against runs in threads, and the whole default run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "reference_bridge.h"
#include "run/run_driver.h"
#include "support.h"

namespace {

using EquivalenceTest = EngineTest;

struct GoldenCase {
  std::string file;
  std::vector<std::string> options;
};

std::vector<GoldenCase> GoldenCases() {
  std::ifstream in(std::string(PA_GOLDEN_DIR) + "/cases.txt");
  std::vector<GoldenCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    GoldenCase c;
    words >> c.file;
    for (std::string w; words >> w;) c.options.push_back(w);
    cases.push_back(c);
  }
  return cases;
}

// The batch command, run afresh, writes each golden log byte for byte; and
// the reference model, run from the start-up state, writes it too.
TEST_F(EquivalenceTest, GoldenLogs) {
  const std::vector<GoldenCase> cases = GoldenCases();
  ASSERT_GE(cases.size(), 2u);
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = ReadFile(std::string(PA_GOLDEN_DIR) + "/" + c.file);
    ASSERT_FALSE(golden.empty());

    const std::string out = testing::TempDir() + "golden-" + std::to_string(::getpid()) + "-" + c.file;
    std::string command = std::string("'") + PA_BATCH_COMMAND + "'";
    for (const std::string& o : c.options) command += " '" + o + "'";
    command += " --log '" + out + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_EQ(FirstDifference(ReadFile(out), golden), "");
    std::remove(out.c_str());

    const BatchOptions options = ParseBatchOptions(c.options);
    std::map<Field, std::string> fields;
    for (int f = 0; f < FieldCount; ++f) fields[static_cast<Field>(f)] = options.fields[f];
    reference::Random referenceRandom;
    std::string expected;
    for (int run = 0; run < StrToInt(options.runs); ++run)
      expected += reference::Run(referenceRandom, ReferenceParameters(fields)).log;
    EXPECT_EQ(FirstDifference(expected, golden), "") << "the reference model";
  }
}

// The batch command with these options; its log's text.
std::string BatchLog(const std::vector<std::string>& options, const std::string& name) {
  const TemporaryFile out(name);
  std::string command = std::string("'") + PA_BATCH_COMMAND + "'";
  for (const std::string& o : options) command += " '" + o + "'";
  command += " --log '" + out.path() + "'";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return out.Contents();
}

// Runs share nothing: two runs side by side in two threads of one process
// log exactly what the same runs log in two processes of their own.
TEST_F(EquivalenceTest, RunsInThreadsEqualRunsInProcesses) {
  const std::vector<std::string> options[] = {
      {"--generations", "1500"},
      {"--generations", "1500", "--migration", "0.4", "--mutation", "0.02", "--group-size", "30"},
  };
  std::string inThreads[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      const BatchOptions parsed = ParseBatchOptions(options[i]);
      FakeWindow window;
      for (int f = 0; f < FieldCount; ++f) window.Set(static_cast<Field>(f), parsed.fields[f]);
      RandomSource source;
      RunControl flags;
      RunCommand(window, flags, source);
      inThreads[i] = window.log;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string inProcess = BatchLog(options[i], "thread-" + std::to_string(i) + ".txt");
    EXPECT_EQ(Lines(inProcess).size(), 1501u);
    EXPECT_EQ(FirstDifference(inThreads[i], inProcess), "");
  }
}

// The whole default run, 50,000 generations, by its digest. The digest was
// recorded by regenerate-golden.sh after the reference model had written
// the same log.
TEST_F(EquivalenceTest, WholeDefaultRunHasTheRecordedDigest) {
  const std::string recorded = ReadFile(std::string(PA_GOLDEN_DIR) + "/default-run.sha256");
  ASSERT_GE(recorded.size(), 64u);
  const TemporaryFile log("default-run.txt");
  const std::string command = std::string("'") + PA_BATCH_COMMAND + "' --log '" + log.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::FILE* digest = ::popen(("sha256sum < '" + log.path() + "'").c_str(), "r");
  ASSERT_NE(digest, nullptr);
  char text[65] = {};
  const std::size_t read = std::fread(text, 1, 64, digest);
  ::pclose(digest);
  ASSERT_EQ(read, 64u);
  EXPECT_EQ(std::string(text, 64), recorded.substr(0, 64));
  EXPECT_EQ(Lines(log.Contents()).size(), 50001u);
}

}  // namespace
