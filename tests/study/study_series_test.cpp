// The runs' time series as the commands write them: a study's series.nc
// read by xarray and R against the runs' logs and runs.csv, thinned by
// series-every, padded past an early end, left out when the study keeps
// none, kept as it was when it cannot be written; and the batch command's
// --series, which is a one-run study's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "series/run_series.h"
#include "series/series_netcdf.h"
#include "study_support.h"

namespace {

using namespace study_test;
using Outcome = ProgramOutcome;

bool HasProgram(const std::string& check) { return std::system((check + " > /dev/null 2>&1").c_str()) == 0; }
bool HasXarray() { return HasProgram("/usr/bin/python3 -c 'import xarray, netCDF4'"); }

class StudySeriesTest : public ::testing::Test {
 protected:
  // Runs the xarray check of a study's series.nc against its files.
  void CheckWithXarray(const fs::path& study) {
    const Outcome check =
        RunProgramIn(folder_, "/usr/bin/python3", {PA_STUDY_TEST_DIR "/check_study_series.py", study.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("checked"), std::string::npos) << check.out << check.err;
  }

  ScratchFolder scratch_{"study-series-test"};
  const fs::path folder_ = scratch_.Path();
};

// The fPA column of a log at the generations a series keeps, as the log
// prints it.
std::vector<std::string> LogColumn(const fs::path& log, int column, const std::vector<int>& generations) {
  std::istringstream lines(ReadFile(log));
  std::string line;
  std::getline(lines, line);  // the header
  std::vector<std::string> all;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; k <= column; ++k) fields >> field;
    all.push_back(field);
  }
  std::vector<std::string> kept;
  for (int g : generations) kept.push_back(g < static_cast<int>(all.size()) ? all[g] : "NA");
  return kept;
}

// A study of two group sizes: every count of series.nc against the logs
// and every per-run value against runs.csv, with xarray; one run's fPA
// with R's ncdf4; and the same after `tables` when runs are not done yet,
// or none is.
TEST_F(StudySeriesTest, XarrayAndRReadTheStudysSeries) {
  if (!HasXarray()) GTEST_SKIP() << "/usr/bin/python3 with xarray and netCDF4 is not installed";
  WriteText(folder_ / "sizes.toml", "name = \"sizes\"\ngenerations = 150\nreplicates = 2\n"
                                    "[parameters]\ngroup-size = [5, 12]\nmigration = 0.3\n");
  const Outcome run = StudyCommand(folder_, {"run", "sizes.toml", "--out", "sizes", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  CheckWithXarray(folder_ / "sizes");

  if (HasProgram("Rscript -e 'library(ncdf4)'")) {
    // Run 3 (the second replicate of group size 12), read as the manual's R example reads it.
    WriteText(folder_ / "read.R",
              "library(ncdf4)\n"
              "nc <- nc_open('sizes/series.nc')\n"
              "members <- ncvar_get(nc, 'members')\n"
              "fPA <- sweep(ncvar_get(nc, 'PA', collapse_degen = FALSE), 2, members, '/')\n"
              "nc_close(nc)\n"
              "cat(sprintf('%g', fPA[, 4]), sep = '\\n')\n");
    const Outcome r = RunProgramIn(folder_, "Rscript", {"read.R"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> generations(150);
    for (int g = 0; g < 150; ++g) generations[g] = g;
    std::string expected;
    for (const std::string& f : LogColumn(RunFile(folder_ / "sizes", 3, ".log"), 3, generations)) expected += f + "\n";
    EXPECT_EQ(r.out, expected);
  } else {
    ADD_FAILURE() << "Rscript with ncdf4 is not installed (scripts/install-deps.sh --tests)";
  }

  // Runs 1 and 2 not done yet: both tables leave them out alike. Then no
  // run at all: a file with no runs.
  for (const std::size_t run : {1u, 2u}) {
    fs::remove(RunFile(folder_ / "sizes", run, ".csv"));
    fs::remove(RunFile(folder_ / "sizes", run, ".series"));
  }
  const Outcome partial = StudyCommand(folder_, {"tables", "sizes"});
  ASSERT_EQ(partial.status, 0) << partial.err;
  EXPECT_NE(partial.err.find("the tables hold 2 of the study's 4 runs"), std::string::npos) << partial.err;
  CheckWithXarray(folder_ / "sizes");
  for (const auto& entry : fs::directory_iterator(folder_ / "sizes" / "runs"))
    if (entry.path().extension() == ".csv") fs::remove(entry.path());
  ASSERT_EQ(StudyCommand(folder_, {"tables", "sizes"}).status, 0);
  CheckWithXarray(folder_ / "sizes");
}

// Twenty runs of 4,096 generations: series.nc is written a block of runs
// at a time (the 16 runs of a chunk, then the last 4), each block at its
// own rows. Every count against the runs' logs.
TEST_F(StudySeriesTest, BlocksOfRunsGoToTheirOwnRows) {
  if (!HasXarray()) GTEST_SKIP() << "/usr/bin/python3 with xarray and netCDF4 is not installed";
  ASSERT_LT(SeriesChunks(20, 4096).first, 20) << "the runs fit in one block: the test would write one";
  WriteText(folder_ / "blocks.toml", "name = \"blocks\"\ngenerations = 4096\nreplicates = 10\n"
                                     "[parameters]\nmigration = [0.1, 0.3]\n");
  const Outcome run = StudyCommand(folder_, {"run", "blocks.toml", "--out", "blocks", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SeriesRuns(folder_ / "blocks" / "series.nc").size(), 20u);
  CheckWithXarray(folder_ / "blocks");
}

// series-every = 7 keeps generations 0, 7, ..., 42 and the last, 44; a run
// that ends early with an arithmetic error keeps those it completed and
// is missing at the others. With series-every = 0 no series is kept.
//
// The early end: with a baseline of 1, a cost of 1 and no benefit, an
// altruist's payoff is 0, and a group of one altruist has no payoff to
// select a parent by (0 / 0, an invalid operation). In groups of one
// member a run ends so at the first generation that has an altruist: the
// initial frequency of A is below 0.1, and mutation makes one now and then.
// The three replicates of cost 1 end in generations 9, 0 and 32. Those of
// cost 0 end with every agent an altruist, a fraction that the sum of the
// groups' weighted fractions puts a unit in its last place above 1: their
// records are sound all the same.
TEST_F(StudySeriesTest, ThinnedSeriesAndRunsThatEndEarly) {
  if (!HasXarray()) GTEST_SKIP() << "/usr/bin/python3 with xarray and netCDF4 is not installed";
  const std::string study = "name = \"thin\"\ngenerations = 45\nreplicates = 3\nsummary-from = 0\n";
  const std::string parameters =
      "[parameters]\ngroup-size = 1\nbenefit = 0\nexchange-benefit = 0\ncost = [0, 1]\n";
  WriteText(folder_ / "thin.toml", study + "series-every = 7\n" + parameters);
  const Outcome run = StudyCommand(folder_, {"run", "thin.toml", "--out", "thin", "--jobs", "2"});
  ASSERT_EQ(run.status, 3) << run.err;  // runs failed
  CheckWithXarray(folder_ / "thin");
  // The runs of cost 1 ended part-way, with generations kept before their end.
  const auto rows = CsvRows(folder_ / "thin" / "runs.csv");
  ASSERT_EQ(rows.size(), 7u);
  std::vector<std::string> ran;
  for (std::size_t i = 4; i < rows.size(); ++i) ran.push_back(rows[i][Column(rows, "generations_run")]);
  EXPECT_EQ(ran, (std::vector<std::string>{"9", "0", "32"}));

  WriteText(folder_ / "none.toml", study + "series-every = 0\n" + parameters);
  ASSERT_EQ(StudyCommand(folder_, {"run", "none.toml", "--out", "none"}).status, 3);
  EXPECT_FALSE(fs::exists(folder_ / "none" / "series.nc"));
  for (const auto& entry : fs::directory_iterator(folder_ / "none" / "runs"))
    EXPECT_NE(entry.path().extension(), ".series") << entry.path();
}

// Starts `program` in `folder` without waiting for it, its standard error
// into `errors`. Returns its process id.
pid_t StartProgram(const fs::path& folder, const std::string& program, const std::vector<std::string>& args,
                   const fs::path& errors) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::chdir(folder.c_str()) != 0) ::_exit(126);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// What ncdump shows of a file but its name and global attributes (the
// study's name and text, the program that wrote it).
std::string DumpWithoutGlobals(const fs::path& folder, const std::string& file) {
  const Outcome dump = RunProgramIn(folder, "ncdump", {file});
  EXPECT_EQ(dump.status, 0) << dump.err;
  const std::size_t start = dump.out.find('\n'), globals = dump.out.find("// global attributes:"),
                    data = dump.out.find("\ndata:\n");
  if (start == std::string::npos || globals == std::string::npos || data == std::string::npos) return dump.out;
  return dump.out.substr(start, globals - start) + dump.out.substr(data);
}

// The batch command's --series is a one-run study's series.nc: the same
// layout, values and per-run values. Without --log it writes no log; with
// --log both. Its runs follow one another: each run's start_state is the
// state the run before it left, from which --seed does it again.
TEST_F(StudySeriesTest, BatchSeriesIsAOneRunStudys) {
  if (!HasProgram("ncdump")) GTEST_SKIP() << "ncdump is not installed";
  WriteText(folder_ / "one.toml", "name = \"one\"\ngenerations = 200\nseries-every = 9\n"
                                  "[parameters]\ngroup-size = 8\nmigration = 0.3\n");
  ASSERT_EQ(StudyCommand(folder_, {"run", "one.toml", "--out", "one"}).status, 0);
  const std::vector<std::string> options = {"--generations", "200", "--group-size", "8", "--migration", "0.3",
                                            "--series-every", "9"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--series", "batch.nc"});
  const Outcome batch = RunProgramIn(folder_, PA_BATCH_COMMAND, args);
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_FALSE(fs::exists(folder_ / "logout.txt")) << "--series without --log writes no log";
  EXPECT_EQ(DumpWithoutGlobals(folder_, "batch.nc"), DumpWithoutGlobals(folder_, "one/series.nc"));
  const Outcome globals = RunProgramIn(folder_, "ncdump", {"-h", "batch.nc"});
  EXPECT_NE(globals.out.find(":source = \"parochial-altruism-batch "), std::string::npos) << globals.out;
  EXPECT_NE(globals.out.find(":study = \"parochial-altruism-batch --groups 20 --group-size 8 --migration 0.3"),
            std::string::npos)
      << globals.out;
  // A series file that cannot be made is found before any run, and the log
  // is left as it was.
  WriteText(folder_ / "kept.log", "an earlier log\n");
  const Outcome nowhere = RunProgramIn(folder_, PA_BATCH_COMMAND, {"--series", "missing/x.nc", "--log", "kept.log"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "parochial-altruism-batch: cannot write missing/x.nc: No such file or directory\n");
  EXPECT_EQ(ReadFile(folder_ / "kept.log"), "an earlier log\n");

  if (!HasXarray()) GTEST_SKIP() << "/usr/bin/python3 with xarray and netCDF4 is not installed";
  args = options;
  args.insert(args.end(), {"--runs", "2", "--series", "two.nc", "--log", "two.log"});
  ASSERT_EQ(RunProgramIn(folder_, PA_BATCH_COMMAND, args).status, 0);
  EXPECT_EQ(ReadFile(folder_ / "two.log").substr(0, 10), "generation");
  WriteText(folder_ / "state.py", "import xarray as xr\nprint(int(xr.open_dataset('two.nc').start_state[1]))\n");
  const Outcome state = RunProgramIn(folder_, "/usr/bin/python3", {"state.py"});
  ASSERT_EQ(state.status, 0) << state.err;
  args = options;
  args.insert(args.end(), {"--seed", state.out.substr(0, state.out.find('\n')), "--series", "again.nc"});
  ASSERT_EQ(RunProgramIn(folder_, PA_BATCH_COMMAND, args).status, 0);
  WriteText(folder_ / "compare.py",
            "import xarray as xr\n"
            "two, again = xr.open_dataset('two.nc'), xr.open_dataset('again.nc')\n"
            "assert two.run.values.tolist() == [0, 1] and two.replicate.values.tolist() == [0, 1]\n"
            "assert two.point.values.tolist() == [0, 0] and two.start_state.values[0] == 1\n"
            "assert two.status.values.tolist() == ['done', 'done']\n"
            "for name in ['A', 'P', 'PA', 'wars', 'members', 'start_state', 'generations_run', 'migration']:\n"
            "    assert (two[name].isel(run=1) == again[name].isel(run=0)).all(), name\n"
            "print('same')\n");
  const Outcome compare = RunProgramIn(folder_, "/usr/bin/python3", {"compare.py"});
  EXPECT_EQ(compare.status, 0) << compare.err;
  EXPECT_EQ(compare.out, "same\n");
}

// What stands at the batch command's --series path decides where the file
// goes. A FIFO, a folder, a device (made here, where that may be done) and
// a link to a FIFO are refused before any run, with status 1, and stay as
// they were; a link to a file, or to none yet, is followed, and the file it
// names is written while the link stays.
TEST_F(StudySeriesTest, BatchSeriesPathsThatAreNotFiles) {
  ASSERT_EQ(::mkfifo((folder_ / "fifo.nc").c_str(), 0666), 0);
  fs::create_directory(folder_ / "folder.nc");
  fs::create_symlink("fifo.nc", folder_ / "to-fifo.nc");
  WriteText(folder_ / "real.nc", "an earlier file");
  fs::create_symlink("real.nc", folder_ / "to-file.nc");
  fs::create_symlink("made.nc", folder_ / "to-nothing.nc");
  const bool device = ::mknod((folder_ / "device.nc").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char* path;
    const char* refusal;  // in the message; nullptr: written
    fs::file_type type;   // of the path afterwards
    const char* written;  // the file written
  };
  const Case cases[] = {
      {"fifo.nc", "it is a FIFO (a named pipe), not a regular file", fs::file_type::fifo, nullptr},
      {"folder.nc", "it is a folder, not a file", fs::file_type::directory, nullptr},
      {"to-fifo.nc", "it is a FIFO (a named pipe), not a regular file", fs::file_type::symlink, nullptr},
      {"device.nc", "it is a device, not a regular file", fs::file_type::character, nullptr},
      {"to-file.nc", nullptr, fs::file_type::symlink, "real.nc"},
      {"to-nothing.nc", nullptr, fs::file_type::symlink, "made.nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (std::string(c.path) == "device.nc" && !device) continue;  // no right to make a device here
    const Outcome batch = RunProgramIn(folder_, PA_BATCH_COMMAND, {"--generations", "20", "--series", c.path});
    EXPECT_EQ(fs::symlink_status(folder_ / c.path).type(), c.type);
    if (c.refusal != nullptr) {
      EXPECT_EQ(batch.status, 1);
      EXPECT_EQ(batch.err, "parochial-altruism-batch: cannot write " + std::string(c.path) + ": " + c.refusal + "\n");
    } else {
      EXPECT_EQ(batch.status, 0) << batch.err;
      EXPECT_EQ(SeriesRuns(folder_ / c.written).size(), 1u);
    }
  }
  EXPECT_EQ(TemporaryFiles(folder_), std::vector<std::string>{});
}

// A batch command stopped by a signal writes the runs that ran into its
// series file, the last one as far as it went.
TEST_F(StudySeriesTest, StoppedBatchKeepsItsSeries) {
  if (!HasXarray()) GTEST_SKIP() << "/usr/bin/python3 with xarray and netCDF4 is not installed";
  const pid_t batch = StartProgram(folder_, PA_BATCH_COMMAND,
                                   {"--generations", "100000000", "--runs", "3", "--series-every", "1000", "--series",
                                    "stopped.nc", "--log", "stopped.log"},
                                   folder_ / "err");
  for (int i = 0; i < 3000 && ReadFile(folder_ / "stopped.log").size() < 120000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(batch, SIGINT);
  EXPECT_EQ(Wait(batch), 130);
  EXPECT_NE(ReadFile(folder_ / "err").find("stopped.nc holds the runs up to the one stopped"), std::string::npos)
      << ReadFile(folder_ / "err");
  const std::string log = ReadFile(folder_ / "stopped.log");
  const auto lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  ASSERT_GT(lines, 2001u);  // the header and generations 0 to 2000 at least: three kept
  WriteText(folder_ / "stopped.py",
            "import xarray as xr\n"
            "ds = xr.open_dataset('stopped.nc')\n"
            "log = [l.split() for l in open('stopped.log').read().splitlines()[1:]]\n"
            "assert ds.sizes['run'] == 1 and ds.status.values[0] == 'stopped by SIGINT', ds.status.values\n"
            "assert int(ds.generations_run[0]) == len(log)\n"
            "kept = [int(g) for g in ds.generation.values if g < len(log)]\n"
            "assert kept == list(range(0, len(log), 1000))\n"
            "for j, g in enumerate(kept):\n"
            "    assert '%g' % (float(ds.PA[0, j]) / int(ds.members[0])) == log[g][3], g\n"
            "assert ds.PA[0, len(kept):].isnull().all()\n"
            "print(len(kept))\n");
  const Outcome check = RunProgramIn(folder_, "/usr/bin/python3", {"stopped.py"});
  EXPECT_EQ(check.status, 0) << check.err;
}

// series.nc that cannot be written (here: a file-size limit below its
// size) ends `tables` with status 1 and a message naming it, and leaves
// the earlier series.nc and tables as they were, or no series.nc when
// there was none; never a part of one.
TEST_F(StudySeriesTest, SeriesThatCannotBeWrittenLeavesTheEarlierFiles) {
  WriteText(folder_ / "limit.toml", "name = \"limit\"\ngenerations = 3000\nreplicates = 3\nlogs = \"none\"\n");
  ASSERT_EQ(StudyCommand(folder_, {"run", "limit.toml", "--out", "limit", "--jobs", "2"}).status, 0);
  const fs::path study = folder_ / "limit";
  const std::string series = ReadFile(study / "series.nc"), runs = ReadFile(study / "runs.csv");
  ASSERT_GT(series.size(), 32768u);
  // Without run 1 the tables would be other ones.
  fs::remove(RunFile(study, 1, ".csv"));
  const auto limited = [&] {
    const pid_t tables = StartStudy(folder_, {"tables", "limit"}, folder_ / "err", [] {
      const rlimit limit{16384, 16384};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(Wait(tables), 1);
    const std::string err = ReadFile(folder_ / "err");
    EXPECT_NE(err.find("cannot write " + (fs::path("limit") / "series.nc").string() + ": "), std::string::npos) << err;
    EXPECT_EQ(TemporaryFiles(study), std::vector<std::string>{});
  };
  limited();
  EXPECT_EQ(ReadFile(study / "series.nc"), series);
  EXPECT_EQ(ReadFile(study / "runs.csv"), runs);
  fs::remove(study / "series.nc");
  limited();
  EXPECT_FALSE(fs::exists(study / "series.nc"));
  EXPECT_EQ(ReadFile(study / "runs.csv"), runs);
  // With room, the tables of the two runs.
  ASSERT_EQ(StudyCommand(folder_, {"tables", "limit"}).status, 0);
  EXPECT_TRUE(fs::exists(study / "series.nc"));
  EXPECT_EQ(CsvRows(study / "runs.csv").size(), 3u);
}

// A disk that fills while series.nc is written: tables ends with status 1
// and the file system's reason, and there is the earlier series.nc, or
// none, with the earlier tables. It takes a small file system of its own,
// which only root can mount.
TEST_F(StudySeriesTest, AFullDiskLeavesTheEarlierSeries) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill takes root";
  WriteText(folder_ / "full.toml", "name = \"full\"\ngenerations = 3000\nreplicates = 3\nlogs = \"none\"\n");
  ASSERT_EQ(StudyCommand(folder_, {"run", "full.toml", "--out", "full", "--jobs", "2"}).status, 0);
  const fs::path disk = folder_ / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0755") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << std::strerror(errno);
  struct Unmount {
    fs::path disk;
    ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
  } unmount{disk};
  fs::copy(folder_ / "full", disk / "full", fs::copy_options::recursive);
  const fs::path study = disk / "full";
  const std::string series = ReadFile(study / "series.nc"), runs = ReadFile(study / "runs.csv");
  // The tables without run 2 would be other ones.
  fs::remove(RunFile(study, 2, ".csv"));
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier series.nc" : "none");
    if (!earlier) fs::remove(study / "series.nc");
    // All the room there is but 16 kB: enough for runs.csv, not for series.nc.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(disk.c_str(), &space), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    ASSERT_GT(free, 16384u);
    WriteText(disk / "filler", std::string(free - 16384, 'x'));
    const Outcome tables = StudyCommand(folder_, {"tables", (fs::path("disk") / "full").string()});
    fs::remove(disk / "filler");
    EXPECT_EQ(tables.status, 1);
    EXPECT_NE(tables.err.find("cannot write disk/full/series.nc: "), std::string::npos) << tables.err;
    EXPECT_NE(tables.err.find("No space left on device"), std::string::npos) << tables.err;
    EXPECT_EQ(fs::exists(study / "series.nc"), earlier);
    if (earlier) {
      EXPECT_EQ(ReadFile(study / "series.nc"), series);
    }
    EXPECT_EQ(ReadFile(study / "runs.csv"), runs);
    EXPECT_EQ(TemporaryFiles(study), std::vector<std::string>{});
  }
}

// A series file whose checksum is right but whose counts are impossible
// (written wrong: no damage makes one) passes the checks that status and
// run make, which stop at the checksum, and is caught when the tables
// decode it to merge it: tables ends with status 1, naming it, and leaves
// the tables as they were.
TEST_F(StudySeriesTest, ASeriesWrittenWrongIsNeverMerged) {
  WriteText(folder_ / "wrong.toml",
            "name = \"wrong\"\ngenerations = 50\nreplicates = 2\n[parameters]\ngroup-size = 5\n");
  ASSERT_EQ(StudyCommand(folder_, {"run", "wrong.toml", "--out", "wrong"}).status, 0);
  const fs::path study = folder_ / "wrong";
  const std::string series = ReadFile(study / "series.nc"), runs = ReadFile(study / "runs.csv");
  const fs::path file = RunFile(study, 1, ".series");
  const std::string key = file.stem().string().substr(4);
  RunSeries wrong = DecodeRunSeries(ReadFile(file), key);
  wrong.a[10] = static_cast<SeriesCount>(wrong.members + 1);  // more altruists than agents
  WriteText(file, EncodeRunSeries(wrong, key));
  EXPECT_NE(StudyCommand(folder_, {"status", "wrong"}).out.find("2 of 2 runs done"), std::string::npos);
  const Outcome tables = StudyCommand(folder_, {"tables", "wrong"});
  EXPECT_EQ(tables.status, 1);
  EXPECT_NE(tables.err.find(file.filename().string() + ": generation 10 is impossible"), std::string::npos)
      << tables.err;
  EXPECT_EQ(ReadFile(study / "series.nc"), series);
  EXPECT_EQ(ReadFile(study / "runs.csv"), runs);
  EXPECT_EQ(TemporaryFiles(study), std::vector<std::string>{});
}

}  // namespace
