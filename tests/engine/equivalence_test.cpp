// Whole runs of the batch command, in processes of its own: against the
// stored golden logs, against runs in threads, and the whole default run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "reference_bridge.h"
#include "model/extended.h"
#include "run/report.h"
#include "run/run_digest.h"
#include "run/run_driver.h"
#include "run/simulation.h"
#include "support.h"

namespace {

using EquivalenceTest = EngineTest;

struct GoldenCase {
  std::string file;
  std::vector<std::string> options;
  // The golden digests beside the log: NAME.digest for NAME.txt.
  std::string DigestFile() const { return file.substr(0, file.rfind('.')) + ".digest"; }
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

// The batch command, run afresh, writes each golden log byte for byte and
// the runs' golden digests, recorded with the x87; and the reference model,
// run from the start-up state, writes the log too.
TEST_F(EquivalenceTest, GoldenLogs) {
  const std::vector<GoldenCase> cases = GoldenCases();
  ASSERT_GE(cases.size(), 2u);
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = ReadFile(std::string(PA_GOLDEN_DIR) + "/" + c.file);
    ASSERT_FALSE(golden.empty());

    const std::string out = testing::TempDir() + "golden-" + std::to_string(::getpid()) + "-" + c.file;
    const TemporaryFile digests("golden-" + c.DigestFile());
    std::string command = std::string("'") + PA_BATCH_COMMAND + "'";
    for (const std::string& o : c.options) command += " '" + o + "'";
    command += " --log '" + out + "' --digest '" + digests.path() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_EQ(FirstDifference(ReadFile(out), golden), "");
    std::remove(out.c_str());
    const std::string goldenDigests = ReadFile(std::string(PA_GOLDEN_DIR) + "/" + c.DigestFile());
    EXPECT_EQ(Lines(goldenDigests).size(), static_cast<std::size_t>(StrToInt(ParseBatchOptions(c.options).runs)));
    EXPECT_EQ(digests.Contents(), goldenDigests) << "the digests";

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

// The whole default run, 50,000 generations, by its log's SHA-256 digest
// and its run digest. They were recorded by regenerate-golden.sh after the
// reference model had written the same log.
TEST_F(EquivalenceTest, WholeDefaultRunHasTheRecordedDigest) {
  const std::string recorded = ReadFile(std::string(PA_GOLDEN_DIR) + "/default-run.sha256");
  ASSERT_GE(recorded.size(), 64u);
  const TemporaryFile log("default-run.txt"), runDigest("default-run.digest");
  const std::string command = std::string("'") + PA_BATCH_COMMAND + "' --log '" + log.path() + "' --digest '" +
                              runDigest.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::FILE* digest = ::popen(("sha256sum < '" + log.path() + "'").c_str(), "r");
  ASSERT_NE(digest, nullptr);
  char text[65] = {};
  const std::size_t read = std::fread(text, 1, 64, digest);
  ::pclose(digest);
  ASSERT_EQ(read, 64u);
  EXPECT_EQ(std::string(text, 64), recorded.substr(0, 64));
  EXPECT_EQ(Lines(log.Contents()).size(), 50001u);
  EXPECT_EQ(runDigest.Contents(), ReadFile(std::string(PA_GOLDEN_DIR) + "/default-run.digest")) << "the run digest";
}

// ---------------------------------------------------------------- x87 precision

#if PA_HARDWARE_EXTENDED
// The x87's control word, and the precision control (bits 8 and 9) set to
// 53 bits, as a thread of Windows' CreateThread or a host built by another
// compiler may leave it; the caller's word comes back at the end.
std::uint16_t X87ControlWord() {
  std::uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
void SetX87ControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word) : "memory"); }

class At53BitPrecision {
 public:
  At53BitPrecision() : saved_(X87ControlWord()) {
    SetX87ControlWord(static_cast<std::uint16_t>((saved_ & ~0x0300) | 0x0200));
  }
  ~At53BitPrecision() { SetX87ControlWord(saved_); }
  At53BitPrecision(const At53BitPrecision&) = delete;
  At53BitPrecision& operator=(const At53BitPrecision&) = delete;

 private:
  std::uint16_t saved_;
};

// (1 + 2^-60) - 1, computed at the precision the x87 is set to.
long double LowBitSurvives() {
  volatile long double one = 1, tiny = 0x1p-60L;
  const long double sum = one + tiny;
  volatile long double stored = sum;
  return stored - one;
}
#endif

// A window that keeps a digest of each of its runs.
class DigestingWindow : public FakeWindow {
 public:
  RunDigest* Digest() override { return &digests.emplace_back(); }
  std::string DigestLines() const {
    std::string text;
    for (const RunDigest& d : digests) text += d.Hex() + "\n";
    return text;
  }
  std::deque<RunDigest> digests;  // a run's digest keeps its place while later runs are added
};

// Runs and simulations set the x87 to 64-bit precision and rounding to
// nearest themselves: with the thread's x87 at 53-bit precision, the golden
// cases run through the Run command and stepped as simulations still give
// every golden log and digest, and the thread's precision is as it was
// after them.
TEST_F(EquivalenceTest, GoldenLogsAndDigestsAt53BitPrecision) {
#if !PA_HARDWARE_EXTENDED
  GTEST_SKIP() << "Extended is not the x87's long double here";
#else
  const At53BitPrecision precision;
  ASSERT_EQ(LowBitSurvives(), 0) << "the x87 is not at 53-bit precision";
  {
    const ArithmeticEnvironment environment;
    EXPECT_EQ(LowBitSurvives(), 0x1p-60L) << "within an arithmetic environment";
  }
  EXPECT_EQ(LowBitSurvives(), 0) << "after an arithmetic environment";
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.file);
    const BatchOptions options = ParseBatchOptions(c.options);
    const std::string golden = ReadFile(std::string(PA_GOLDEN_DIR) + "/" + c.file);
    const std::string goldenDigests = ReadFile(std::string(PA_GOLDEN_DIR) + "/" + c.DigestFile());
    const int runs = StrToInt(options.runs);

    DigestingWindow window;
    for (int f = 0; f < FieldCount; ++f) window.Set(static_cast<Field>(f), options.fields[f]);
    RandomSource source(1, kernels);
    for (int run = 0; run < runs; ++run) RunCommand(window, control, source, kernels);
    EXPECT_EQ(FirstDifference(window.log, golden), "") << "the Run command";
    EXPECT_EQ(window.DigestLines(), goldenDigests) << "the Run command";

    DigestingWindow stepped;
    RandomSource steppedSource(1, kernels);
    const RunParameters parameters = *ReadRunParameters(window);
    for (int run = 0; run < runs; ++run) {
      Simulation simulation(parameters, steppedSource, kernels);
      simulation.SetDigest(stepped.Digest());
      stepped.LogHeader();
      while (simulation.generation() < parameters.totalGenerations) ReportGeneration(simulation.Step(), stepped);
      steppedSource = simulation.random();
    }
    EXPECT_EQ(FirstDifference(stepped.log, golden), "") << "a simulation stepped";
    EXPECT_EQ(stepped.DigestLines(), goldenDigests) << "a simulation stepped";
  }
  EXPECT_EQ(LowBitSurvives(), 0) << "the thread's precision is not given back";
#endif
}

}  // namespace
