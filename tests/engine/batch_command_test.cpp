// The batch command as a program: its exit statuses, what it writes and
// what it leaves alone, and its options' forms; and the process around it:
// closed standard descriptors, a log that fills its disk or its file-size
// limit or loses its reader, a log that another run holds, and the signals
// that stop it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "devices.h"
#include "reference_model.h"
#include "run/log_stream.h"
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
  ScratchFolder scratch_{"batch-command-test"};
  const fs::path folder_ = scratch_.Path();

  // The files the command left in the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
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
      {"bad number", {"--migration", "abc"}, 2, 0, "--migration: 'abc' is not a valid floating point value"},
      {"bad value", {"--group-size", "51"}, 2, 0, "--group-size: Group size cannot be greater than 50!"},
      {"unknown option", {"--migraton", "0.1"}, 2, 0, "unknown option '--migraton'"},
      {"missing value", {"--generations"}, 2, 0, "option --generations needs a value"},
      {"no runs", {"--runs", "0"}, 2, 0, "--runs: Runs must be at least 1!"},
      {"seed 0", {"--seed", "0"}, 2, 0, "--seed: Seed must be a state of the generator, from 1 to 2147483646!"},
      {"seed beyond the states", {"--seed", "2147483647"}, 2, 0, "from 1 to 2147483646!"},
      {"seed not a number", {"--seed", "one"}, 2, 0, "--seed: 'one' is not a valid integer value"},
      {"log in a missing folder", {"--generations", "3", "--log", "missing/log.txt"}, 1, 0,
       "cannot write the log missing/log.txt: No such file or directory"},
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

// A log on a device that is full: status 1 and the system's reason.
TEST_F(BatchCommandTest, ALogOnAFullDevice) {
  if (!IsTheFullDevice()) GTEST_SKIP() << "/dev/full is not the full device here";
  const Outcome outcome = RunBatch({"--generations", "3", "--log", "/dev/full"}, folder_);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("cannot write the log /dev/full: No space left on device"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(Files(), std::vector<std::string>{}) << "nothing is written";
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

// --digest writes a line for each run: 16 hexadecimal digits, the digest of
// that run alone, whether the kernels run or not. A run that ends with an
// arithmetic error digests the generations it completed (here none: the
// digest of no bytes). A digests' file that cannot be written is an output
// that could not be written, and is found before anything else is written.
TEST_F(BatchCommandTest, DigestsOfTheRuns) {
  const std::vector<std::string> run = {"--generations", "40", "--migration", "0.3"};
  const auto digests = [&](std::vector<std::string> args, int status) {
    args.insert(args.end(), {"--log", "-", "--digest", "digests.txt"});
    const Outcome outcome = RunBatch(args, folder_);
    EXPECT_EQ(outcome.status, status) << outcome.err;
    const std::string text = ReadFile((folder_ / "digests.txt").string());
    fs::remove(folder_ / "digests.txt");
    return text;
  };
  const std::string one = digests(run, 0);
  ASSERT_EQ(one.size(), 17u) << one;
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), 16u) << one;

  std::vector<std::string> twice = run;
  twice.insert(twice.end(), {"--runs", "2"});
  const std::string two = digests(twice, 0);
  ASSERT_EQ(two.size(), 34u) << two;
  EXPECT_EQ(two.substr(0, 17), one);
  EXPECT_NE(two.substr(17), one) << "the second run goes on from the first one's draws";
  twice.push_back("--portable");
  EXPECT_EQ(digests(twice, 0), two);

  const std::vector<std::string> failing = {"--baseline", "0", "--benefit", "0", "--cost", "0",
                                            "--exchange-benefit", "0", "--kappa", "0", "--runs", "2"};
  EXPECT_EQ(digests(failing, 3), "cbf29ce484222325\ncbf29ce484222325\n");

  for (const char* file : {"missing/digests.txt", "/dev/full"}) {
    SCOPED_TRACE(file);
    const Outcome outcome = RunBatch({"--generations", "3", "--digest", file}, folder_);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(std::string("cannot write the digests ") + file), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"logout.txt"}) << "the log of the run on /dev/full, and nothing else";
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

constexpr const char* FiguresLeftOut =
    "--plot: figures are not part of this build of the program (it was built without cairo and libpng)\n";
constexpr const char* SeriesLeftOut =
    "--series: series files are not part of this build of the program (it was built without netCDF)\n";

// --plot writes a figure of each run, in the format its extension names;
// another extension is bad input, and a figure that cannot be written is an
// output that could not be written. A build without figures refuses --plot
// whatever its value, and writes nothing.
TEST_F(BatchCommandTest, FiguresOfTheRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> files;  // what the folder holds afterwards
    const char* err;
  };
  const Case cases[] = {
      {"a PNG", {"--generations", "30", "--plot", "run.png"}, 0, {"logout.txt", "run.png"}, ""},
      {"an SVG per run", {"--generations", "30", "--runs", "2", "--plot", "run.svg"}, 0,
       {"logout.txt", "run-1.svg", "run-2.svg"}, ""},
      {"a PDF", {"--generations", "30", "--plot", "run.PDF"}, 0, {"logout.txt", "run.PDF"}, ""},
      {"another format", {"--generations", "30", "--plot", "run.gif"}, 2, {}, "--plot: 'run.gif'"},
      {"no extension", {"--generations", "30", "--plot", "run"}, 2, {}, "--plot: 'run'"},
      {"a missing folder", {"--generations", "30", "--plot", "missing/run.png"}, 1, {"logout.txt"}, "missing/run.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunBatch(c.args, folder_);
    if (!PA_HAS_FIGURES) {
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.err, FiguresLeftOut);
      EXPECT_EQ(Files(), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    EXPECT_EQ(Files(), c.files);
    for (const std::string& file : c.files) {
      const std::string text = ReadFile((folder_ / file).string());
      if (file.ends_with(".png")) {
        EXPECT_EQ(text.substr(1, 3), "PNG");
      }
      if (file.ends_with(".svg")) {
        EXPECT_NE(text.find("<svg"), std::string::npos);
      }
      if (file.ends_with(".PDF")) {
        EXPECT_EQ(text.substr(0, 5), "%PDF-");
      }
      fs::remove(folder_ / file);
    }
  }
}

TEST_F(BatchCommandTest, HelpListsTheOptions) {
  const Outcome help = RunBatch({"--help"}, folder_);
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--group-size", "--delta-f", "--runs", "--seed", "--log", "--plot", "--series", "--series-every", "--digest",
        "--portable"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- refused values

const std::string Zeros(120000, '0');

// Every refused value is named with its option; the chances, which the
// window takes whatever they are, must be from 0 to 1. Accepted values run.
// A build without series files refuses every --series.
TEST_F(BatchCommandTest, RefusedValuesNameTheirOption) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> message;  // none: accepted
  };
  const std::string huge = "0." + Zeros + "1e120500";  // 1e499
  const Case cases[] = {
      {{"--groups", "3"}, "--groups: Number of groups must be even, from 2 to 20!"},
      {{"--groups", "twenty"}, "--groups: 'twenty' is not a valid integer value"},
      {{"--group-size", "51"}, "--group-size: Group size cannot be greater than 50!"},
      {{"--group-size", "0"}, "--group-size: Group size must be at least 1!"},
      {{"--group-size", "2.5"}, "--group-size: '2.5' is not a valid integer value"},
      {{"--migration", "abc"}, "--migration: 'abc' is not a valid floating point value"},
      {{"--mutation", "0.1x"}, "--mutation: '0.1x' is not a valid floating point value"},
      {{"--kappa", "2"}, "--kappa: Kappa must be from 0 to 1!"},
      {{"--kappa", "nan"}, "--kappa: 'nan' is not a valid floating point value"},
      {{"--delta-f", ""}, "--delta-f: '' is not a valid floating point value"},
      {{"--delta-c", "1,5"}, "--delta-c: '1,5' is not a valid floating point value"},
      {{"--generations", "1e3"}, "--generations: '1e3' is not a valid integer value"},
      {{"--generations", "-1"}, "--generations: Generations must be at least 0!"},
      {{"--benefit", "1e999"}, "--benefit: '1e999' is not a valid floating point value"},
      {{"--cost", "-inf"}, "--cost: '-inf' is not a valid floating point value"},
      {{"--baseline", huge}, "--baseline: '" + huge + "' is not a valid floating point value"},
      {{"--exchange-benefit", "0x1"}, "--exchange-benefit: '0x1' is not a valid floating point value"},
      {{"--runs", "0"}, "--runs: Runs must be at least 1!"},
      {{"--runs", "x"}, "--runs: 'x' is not a valid integer value"},
      {{"--digest", "./logout.txt"}, "--digest: './logout.txt' is the log too"},
      {{"--digest", "runs.nc", "--series", "runs.nc"}, "--digest: 'runs.nc' is the series file too"},
      {{"--seed", "2147483647"}, "--seed: Seed must be a state of the generator, from 1 to 2147483646!"},
      // The series file (the runs have 2 generations here).
      {{"--series", "runs.txt"}, "--series: 'runs.txt' must be a file name ending in .nc"},
      {{"--series", ".nc"}, "--series: '.nc' must be a file name ending in .nc"},
      {{"--series-every", "1"}, "--series-every: goes with --series FILE.nc"},
      {{"--series", "runs.nc", "--series-every", "0"},
       "--series-every: '0' must be from 1 to the generations of a run (2)"},
      {{"--series", "runs.nc", "--series-every", "3"},
       "--series-every: '3' must be from 1 to the generations of a run (2)"},
      {{"--series", "runs.nc", "--series-every", "x"}, "--series-every: 'x' is not a valid integer value"},
      {{"--series", "runs.nc", "--log", "./runs.nc"}, "--series: 'runs.nc' is the log too"},
      {{"--series", "runs.nc", "--generations", "2000000"},
       "--series-every: 1 keeps 2000000 generations of each run, more than the 1000000 a series may keep: give "
       "--series-every 3 or more"},
      // The first refused value is named: the model's options in the order
      // the window reads its fields, before the chances.
      {{"--migration", "2", "--cost", "x"}, "--cost: 'x' is not a valid floating point value"},
      {{"--migration", "2", "--kappa", "2"}, "--kappa: Kappa must be from 0 to 1!"},
      // Chances.
      {{"--migration", "1.5"}, "--migration: Migration must be from 0 to 1!"},
      {{"--migration", "-0.1"}, "--migration: Migration must be from 0 to 1!"},
      {{"--mutation", "2"}, "--mutation: Mutation must be from 0 to 1!"},
      {{"--mutation", "-1e-300"}, "--mutation: Mutation must be from 0 to 1!"},
      {{"--delta-f", "1.0000001"}, "--delta-f: Delta f must be from 0 to 1!"},
      {{"--delta-f", "-3"}, "--delta-f: Delta f must be from 0 to 1!"},
      {{"--migration", "0", "--mutation", "0", "--delta-f", "0", "--kappa", "0"}, std::nullopt},
      {{"--migration", "1", "--mutation", "1", "--delta-f", "1", "--kappa", "1"}, std::nullopt},
      {{"--delta-c", "3.5", "--benefit", "-0.5"}, std::nullopt},  // not chances
      {{"--migration", "1" + Zeros + "e-120400"}, std::nullopt},   // 1e-400, taken as 0
      {{"--mutation", "-0." + Zeros + "1"}, std::nullopt},         // -1e-120001, taken as 0
  };
  for (const Case& c : cases) {
    const std::string shown = c.args[0] + " " + c.args[1].substr(0, 30);
    SCOPED_TRACE(shown);
    // Short runs, unless the case sets the generations itself.
    std::vector<std::string> args = {"--generations", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunBatch(args, folder_);
    const bool series = std::find(c.args.begin(), c.args.end(), "--series") != c.args.end();
    if (series && !PA_HAS_SERIES) {
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.err, SeriesLeftOut);
      EXPECT_EQ(Files(), std::vector<std::string>{}) << "nothing is written";
    } else if (!c.message) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(Lines(ReadFile((folder_ / "logout.txt").string())).size(), 3u);
    } else {
      EXPECT_EQ(outcome.status, 2);
      EXPECT_TRUE(outcome.err == *c.message + "\n") << outcome.err.substr(0, 200);
      EXPECT_EQ(Files(), std::vector<std::string>{}) << "nothing is written";
    }
    fs::remove(folder_ / "logout.txt");
  }
}

// ---------------------------------------------------------------- the process

// The log of one run: the header, then generations 0, 1, 2, ... each on a
// complete line of five fields.
::testing::AssertionResult IsOneRunOfCompleteLines(const std::string& log) {
  if (log.empty() || log.back() != '\n') return ::testing::AssertionFailure() << "does not end with a line feed";
  const std::vector<std::string> lines = Lines(log);
  if (lines[0] != Header) return ::testing::AssertionFailure() << "no header: " << lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Read back and written again, a complete line is the same.
    std::istringstream fields(lines[i]);
    int generation = -1, wars = -1;
    double fA = -1, fP = -1, fPA = -1;
    fields >> generation >> fA >> fP >> fPA >> wars;
    char again[GenerationLineCapacity];
    const std::size_t length = FormatGenerationLine(again, generation, fA, fP, fPA, wars);
    if (generation != static_cast<int>(i) - 1 || std::string(again, length) != lines[i])
      return ::testing::AssertionFailure() << "line " << i + 1 << " is not generation " << i - 1 << ": " << lines[i];
  }
  return ::testing::AssertionSuccess() << lines.size() << " lines";
}

// The batch command's log of a default run of that many generations.
std::string ReferenceLog(int generations, const fs::path& folder) {
  const Outcome outcome = RunBatch({"--generations", std::to_string(generations), "--log", "-"}, folder);
  EXPECT_EQ(outcome.status, 0);
  return outcome.out;
}

// Started with standard descriptors closed, the command opens /dev/null on
// them: its messages do not end up in the log, which is the same as with
// all of them open.
TEST_F(BatchCommandTest, ClosedStandardDescriptors) {
  // Both runs end with an arithmetic error, which is reported on standard error.
  const std::vector<std::string> failing = {"--baseline", "0", "--benefit", "0", "--cost", "0",
                                            "--exchange-benefit", "0", "--kappa", "0", "--generations", "5",
                                            "--runs", "2"};
  const Outcome open = RunBatch(failing, folder_);
  ASSERT_EQ(open.status, 3);
  ASSERT_NE(open.err.find("run 1: "), std::string::npos);
  const std::string expected = ReadFile((folder_ / "logout.txt").string());
  ASSERT_EQ(Lines(expected).size(), 2u);
  const std::string defaultLog = ReferenceLog(20, folder_);

  struct Case {
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
    const std::string& log;
  };
  std::vector<std::string> defaultRun = {"--generations", "20"};
  const Case cases[] = {
      {{2}, failing, 3, expected},
      {{0, 2}, failing, 3, expected},
      {{1, 2}, failing, 3, expected},
      {{0, 1, 2}, failing, 3, expected},
      {{0}, defaultRun, 0, defaultLog},
      {{2}, defaultRun, 0, defaultLog},
  };
  for (const Case& c : cases) {
    std::string closed;
    for (int fd : c.closed) closed += std::to_string(fd) + ">&- ";
    SCOPED_TRACE(closed + c.args.back());
    fs::remove(folder_ / "logout.txt");
    Launch launch = Batch(c.args, folder_);
    launch.closed = c.closed;
    EXPECT_EQ(RunToEnd(launch).status, c.status);
    EXPECT_EQ(ReadFile((folder_ / "logout.txt").string()), c.log);
  }
  // The log on standard output, with standard output closed: it goes nowhere.
  Launch launch = Batch({"--generations", "20", "--log", "-"}, folder_);
  launch.closed = {1};
  fs::remove(folder_ / "logout.txt");
  EXPECT_EQ(RunToEnd(launch).status, 0);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// A file-size limit stops the log with a message, not the process with
// SIGXFSZ, and the part of a line written up to the limit is cut off again,
// in a log file as on standard output.
TEST_F(BatchCommandTest, FileSizeLimitCutsTheLogBackToItsLastCompleteLine) {
  const std::string full = ReferenceLog(3000, folder_);
  ASSERT_GT(full.size(), 60000u);
  for (const long limit : {20000L, 20001L, 54321L}) {
    for (const bool onStandardOutput : {false, true}) {
      SCOPED_TRACE(std::to_string(limit) + (onStandardOutput ? " bytes, standard output" : " bytes, log file"));
      Launch launch = Batch({"--generations", "100000", "--log", onStandardOutput ? "-" : "logout.txt"}, folder_);
      launch.fileSizeLimit = limit;
      const Outcome outcome = RunToEnd(launch);
      EXPECT_EQ(outcome.status, 1);
      const std::string name = onStandardOutput ? "standard output" : "logout.txt";
      EXPECT_EQ(outcome.err, "parochial-altruism-batch: cannot write the log " + name + ": File too large\n");
      const std::string log = onStandardOutput ? outcome.out : ReadFile((folder_ / "logout.txt").string());
      EXPECT_TRUE(IsOneRunOfCompleteLines(log));
      EXPECT_LE(log.size(), static_cast<std::size_t>(limit));
      EXPECT_GT(log.size() + 64, static_cast<std::size_t>(limit)) << "only the last line is cut";
      EXPECT_EQ(full.compare(0, log.size(), log), 0) << "the log is the run's beginning";
      fs::remove(folder_ / "logout.txt");
    }
  }
}

// A log on standard output whose reader has gone: an error with a message,
// not the end of the process by SIGPIPE.
TEST_F(BatchCommandTest, LogWhoseReaderHasGone) {
  Launch launch = Batch({"--generations", "1000000", "--log", "-"}, folder_);
  launch.stdoutToPipe = true;
  ChildProcess batch(launch);
  char buffer[4096];
  ASSERT_GT(::read(batch.stdoutPipe(), buffer, sizeof buffer), 0);
  batch.ClosePipe();
  const Outcome outcome = batch.Wait();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "parochial-altruism-batch: cannot write the log standard output: Broken pipe\n");
}

// SIGINT and SIGTERM stop the run at the end of its generation: the log
// holds only complete lines, no further run starts, and the status and a
// line on standard error tell which signal it was.
TEST_F(BatchCommandTest, StopSignals) {
  struct Case {
    int signal;
    const char* name;
    int status;
  };
  for (const Case& c : {Case{SIGINT, "SIGINT", 130}, Case{SIGTERM, "SIGTERM", 143}}) {
    SCOPED_TRACE(c.name);
    const std::string log = (folder_ / "logout.txt").string();
    fs::remove(log);
    ChildProcess batch(Batch({"--generations", "100000000", "--runs", "3"}, folder_));
    ASSERT_TRUE(WaitForFileSize(log, 20000)) << "the run does not start";
    batch.Signal(c.signal);
    const Outcome outcome = batch.Wait();
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, "parochial-altruism-batch: stopped by " + std::string(c.name) +
                               "; the log ends with the last generation completed\n");
    const std::string written = ReadFile(log);
    EXPECT_TRUE(IsOneRunOfCompleteLines(written));
    const int generations = static_cast<int>(Lines(written).size()) - 1;
    EXPECT_EQ(written, ReferenceLog(generations, folder_));
  }
}

// A log file that another process holds locked is left as it is.
TEST_F(BatchCommandTest, LogLockedByAnotherProcess) {
  const std::string log = (folder_ / "logout.txt").string();
  const std::string other = "the log of a run that goes on\n";
  const int held = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(held, other.data(), other.size()), static_cast<ssize_t>(other.size()));
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  for (const std::string& path : {std::string("logout.txt"), log, std::string("./logout.txt")}) {
    SCOPED_TRACE(path);
    const Outcome outcome = RunBatch({"--generations", "5", "--log", path}, folder_);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "parochial-altruism-batch: cannot write the log " + path + ": in use by another run\n");
    EXPECT_EQ(ReadFile(log), other);
  }
  ::close(held);
  // Once the lock is given up, the log is the next run's.
  EXPECT_EQ(RunBatch({"--generations", "5"}, folder_).status, 0);
  EXPECT_EQ(ReadFile(log), ReferenceLog(5, folder_));
}

// Two batch commands on one log: the second leaves the first one's alone.
TEST_F(BatchCommandTest, TwoRunsOnOneLog) {
  const std::string log = (folder_ / "logout.txt").string();
  ChildProcess first(Batch({"--generations", "100000000"}, folder_));
  ASSERT_TRUE(WaitForFileSize(log, 20000)) << "the first run does not start";
  const Outcome second = RunBatch({"--generations", "5", "--seed", "77"}, folder_);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "parochial-altruism-batch: cannot write the log logout.txt: in use by another run\n");
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait().status, 143);
  const std::string written = ReadFile(log);
  EXPECT_TRUE(IsOneRunOfCompleteLines(written));
  EXPECT_EQ(written, ReferenceLog(static_cast<int>(Lines(written).size()) - 1, folder_));
}

// A disk that fills up: the log is cut back to its last complete line. It
// takes a small file system of its own, which only root can mount.
class FullDiskTest : public BatchCommandTest {
 protected:
  void SetUp() override {
    BatchCommandTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill takes root";
    disk_ = folder_ / "disk";
    fs::create_directories(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
      GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    BatchCommandTest::TearDown();
  }
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, LogIsCutBackToItsLastCompleteLine) {
  const std::string full = ReferenceLog(3000, folder_);
  ASSERT_GT(full.size(), 65536u);
  const Outcome outcome = RunBatch({"--generations", "100000", "--log", "disk/logout.txt"}, folder_);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "parochial-altruism-batch: cannot write the log disk/logout.txt: No space left on device\n");
  const std::string log = ReadFile((disk_ / "logout.txt").string());
  EXPECT_TRUE(IsOneRunOfCompleteLines(log));
  EXPECT_GT(log.size(), 30000u);
  EXPECT_EQ(full.compare(0, log.size(), log), 0) << "the log is the run's beginning";
}

}  // namespace
