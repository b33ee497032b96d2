// series.nc as its readers see it: xarray (values, fractions, missing
// values, attributes, no warnings), R's ncdf4, ncdump and the netCDF
// library itself; and the writer's promises: the same data gives the same
// bytes, and a write that fails leaves the previous file or none.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "program.h"
#include "series/series_netcdf.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Synthetic runs: two population sizes, one run that ended early, and a
// fraction of PA that swings above and below one half.

struct TestRun {
  std::int64_t run;
  std::vector<RunValue> values;
  RunSeries series;
};

constexpr std::int64_t Planned = 45, Every = 7;  // keeps 0, 7, ..., 42 and 44

RunSeries SwingingSeries(std::int64_t run, std::int32_t members, std::int64_t ran) {
  SeriesRecorder recorder(SeriesGrid(Planned, Every), members);
  for (std::int64_t g = 0; g < ran; ++g) {
    const int pa = static_cast<int>(std::lround(members * (0.5 + 0.45 * std::sin(0.09 * g + run))));
    const int rest = members - pa;
    const int a = pa + static_cast<int>((g * 7 + run) % (rest + 1));
    const int p = pa + static_cast<int>((g * 3 + 2 * run) % (members - a + 1));
    recorder.Record(g, a, p, pa, static_cast<int>((g + run) % 5) * 2);
  }
  return recorder.Take();
}

SeriesFileLayout TestLayout(std::uint64_t runs) {
  using Type = RunVariable::Type;
  SeriesFileLayout layout;
  layout.title = "two sizes";
  layout.study = "name = \"two sizes\"\ngenerations = 45\n\n[parameters]\ngroup-size = [7, 26]\n";
  layout.source = "series_tests 1.0";
  layout.generations = SeriesGrid(Planned, Every).Generations();
  layout.runs = runs;
  layout.runVariables = {{"point", Type::Integer, "point of the study", ""},
                         {"replicate", Type::Integer, "replicate of the point", ""},
                         {"group_size", Type::Integer, "members per group", ""},
                         {"migration", Type::Double, "chance that a member migrates", "1"},
                         {"status", Type::Text, "how the run ended", ""},
                         {"generations_run", Type::Integer, "generations completed", ""}};
  return layout;
}

std::vector<TestRun> TestRuns() {
  auto run = [](std::int64_t number, std::int64_t groupSize, double migration, std::int64_t ran) {
    const std::int32_t members = static_cast<std::int32_t>(20 * groupSize);
    TestRun r{number, {}, SwingingSeries(number, members, ran)};
    r.values = {number / 2, number % 2, groupSize, migration,
                std::string(ran == Planned ? "done" : "Invalid operation: 0 / 0"), ran};
    return r;
  };
  // Run 2 is not done yet: the file leaves it out.
  return {run(0, 7, 0.1, Planned), run(1, 7, 0.30000000000000004, Planned), run(3, 26, 0.25, 30),
          run(4, 26, 1e-300, Planned)};
}

void WriteTestFile(const fs::path& path, const std::vector<TestRun>& runs, SeriesStorage storage = {}) {
  SeriesNetcdfWriter writer(path, TestLayout(runs.size()), storage);
  for (const TestRun& r : runs) writer.AddRun(r.run, r.values, r.series);
  writer.Finish();
}

// The runs as JSON, for the readers' scripts: each run's number, members,
// per-run values, and its counts at every generation of the file (null
// past its end).
std::string Json(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') quoted += "\\n";
    else if (c == '"' || c == '\\') quoted += std::string("\\") + c;
    else quoted += c;
  }
  return quoted + "\"";
}
std::string Number(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}
std::string ExpectedJson(const std::vector<TestRun>& runs) {
  const SeriesFileLayout layout = TestLayout(runs.size());
  const auto [block, length] = SeriesChunks(runs.size(), static_cast<std::int64_t>(layout.generations.size()));
  std::string out = "{\"chunks\": [" + std::to_string(block) + ", " + std::to_string(length) + "], \"generations\": [";
  for (std::size_t i = 0; i < layout.generations.size(); ++i)
    out += (i ? ", " : "") + std::to_string(layout.generations[i]);
  out += "], \"attributes\": {\"title\": " + Json(layout.title) + ", \"study\": " + Json(layout.study) +
         ", \"source\": " + Json(layout.source) + ", \"Conventions\": \"CF-1.8\"}, \"units\": {";
  bool first = true;
  for (const RunVariable& v : layout.runVariables) {
    if (v.units.empty()) continue;
    out += (first ? "" : ", ") + Json(v.name) + ": " + Json(v.units);
    first = false;
  }
  out += "}, \"runs\": [";
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RunSeries& s = runs[r].series;
    out += std::string(r ? ", " : "") + "{\"run\": " + std::to_string(runs[r].run) +
           ", \"members\": " + std::to_string(s.members) + ", \"values\": {";
    for (std::size_t i = 0; i < layout.runVariables.size(); ++i) {
      out += (i ? ", " : "") + Json(layout.runVariables[i].name) + ": ";
      const RunValue& v = runs[r].values[i];
      if (const auto* n = std::get_if<std::int64_t>(&v)) out += std::to_string(*n);
      else if (const auto* x = std::get_if<double>(&v)) out += Number(*x);
      else out += Json(std::get<std::string>(v));
    }
    out += "}";
    const auto series = [&](const char* name, auto values) {
      out += ", \"" + std::string(name) + "\": [";
      for (std::size_t g = 0; g < layout.generations.size(); ++g)
        out += (g ? ", " : "") + (g < values.size() ? std::to_string(values[g]) : std::string("null"));
      out += "]";
    };
    series("A", s.a);
    series("P", s.p);
    series("PA", s.pa);
    series("wars", s.wars);
    out += "}";
  }
  return out + "]}\n";
}

bool HasProgram(const char* check) { return std::system((std::string(check) + " > /dev/null 2>&1").c_str()) == 0; }

class SeriesNetcdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runs_ = TestRuns();
    WriteTestFile(file_, runs_);
  }

  ScratchFolder scratch_{"series-netcdf-test"};
  const fs::path folder_ = scratch_.Path();
  const fs::path file_ = folder_ / "series.nc";
  std::vector<TestRun> runs_;
};

// The chunks are about 65,536 counts, never cut short at the end of the
// generations, and hold no more runs than the file.
TEST(SeriesChunks, DivideTheGenerationsIntoBlocksOfAbout64kCounts) {
  EXPECT_EQ(SeriesChunks(100, 50000), std::make_pair(std::int64_t{20}, std::int64_t{3125}));
  EXPECT_EQ(SeriesChunks(4, 8), std::make_pair(std::int64_t{4}, std::int64_t{8}));
  EXPECT_EQ(SeriesChunks(1000, 49999), std::make_pair(std::int64_t{1}, std::int64_t{49999}));  // no divisor
  for (std::int64_t generations = 1; generations < 300000; generations += generations / 50 + 1) {
    for (const std::uint64_t runs : {0, 1, 7, 1000, 100000}) {
      const auto [block, length] = SeriesChunks(runs, generations);
      SCOPED_TRACE(std::to_string(runs) + " runs of " + std::to_string(generations) + ": " + std::to_string(block) +
                   " x " + std::to_string(length));
      EXPECT_EQ(generations % length, 0);
      EXPECT_TRUE(length <= 4096 || length == generations);
      EXPECT_GE(block, 1);
      EXPECT_TRUE(block * length <= 65536 || block == 1);
      if (runs > 0) {
        EXPECT_LE(block, static_cast<std::int64_t>(runs));
        // Not needlessly small: a chunk of fewer counts holds every run.
        if (block * length < 32768) {
          EXPECT_EQ(block, static_cast<std::int64_t>(runs));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Readers.

TEST_F(SeriesNetcdfTest, XarrayReadsCountsFractionsPaddingAndPerRunValues) {
  if (!HasProgram("/usr/bin/python3 -c 'import xarray, netCDF4'"))
    GTEST_SKIP() << "/usr/bin/python3 with xarray and netCDF4 is not installed";
  std::ofstream(folder_ / "expected.json") << ExpectedJson(runs_);
  const ProgramOutcome read =
      RunProgramIn(folder_, "/usr/bin/python3", {PA_SERIES_TEST_DIR "/check_series.py", "series.nc", "expected.json"});
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("checked 4 runs"), std::string::npos) << read.out << read.err;
}

TEST_F(SeriesNetcdfTest, NcdumpShowsTheLayout) {
  if (!HasProgram("ncdump")) GTEST_SKIP() << "ncdump is not installed";
  const ProgramOutcome dump = RunProgramIn(folder_, "ncdump", {"-hs", "series.nc"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  for (const char* line : {"\trun = 4 ;", "\tgeneration = 8 ;", "\tint64 run(run) ;", "\tint generation(generation) ;",
                           "\tint members(run) ;", "\tshort A(run, generation) ;", "\tshort PA(run, generation) ;",
                           "\tbyte wars(run, generation) ;", "\t\tPA:_FillValue = -32767s ;",
                           "\t\twars:_FillValue = -127b ;", "\t\tPA:long_name = \"agents that carry A and P",
                           "\t\tPA:_Shuffle = \"true\" ;",
                           "\tstring status(run) ;", "\tdouble migration(run) ;",
                           "\t\tmigration:units = \"1\" ;", "\tint64 generations_run(run) ;",
                           "\t\t:title = \"two sizes\" ;", "\t\t:source = \"series_tests 1.0\" ;",
                           "\t\t:Conventions = \"CF-1.8\" ;", "\t\t:study = \"name = \\\"two sizes\\\"\\n"}) {
    EXPECT_NE(dump.out.find(line), std::string::npos) << "no line " << line << " in\n" << dump.out;
  }
  const auto [block, length] = SeriesChunks(4, 8);
  for (const std::string& line : {"PA:_ChunkSizes = " + std::to_string(block) + ", " + std::to_string(length) + " ;",
                                  "PA:_DeflateLevel = " + std::to_string(SeriesStorage{}.deflateLevel) + " ;"})
    EXPECT_NE(dump.out.find(line), std::string::npos) << "no line " << line << " in\n" << dump.out;
}

// The manual's example in `language` (its first such block on the page on
// time series), which reads "migration/series.nc"; the test file is moved
// there.
std::string ManualExample(const std::string& language) {
  const std::string page = ReadFile(PA_SOURCE_DIR "/docs/series.md");
  const std::string opening = "```" + language + "\n";
  const std::size_t start = page.find(opening);
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("```\n", start + opening.size());
  return page.substr(start + opening.size(), end - start - opening.size());
}

// The Python example of the manual, run as it stands on this file: the
// share of generations with fPA > 0.5 and the mean length of those
// episodes, per run, as counted here.
TEST_F(SeriesNetcdfTest, ManualPythonExampleCountsEpisodes) {
  if (!HasProgram("/usr/bin/python3 -c 'import xarray, netCDF4'"))
    GTEST_SKIP() << "/usr/bin/python3 with xarray and netCDF4 is not installed";
  std::string example = ManualExample("python");
  ASSERT_NE(example.find("\"migration/series.nc\""), std::string::npos) << "no example reads series.nc";
  fs::create_directories(folder_ / "migration");
  fs::rename(file_, folder_ / "migration" / "series.nc");
  // Debian's netCDF4 module warns about numpy's binary layout when imported.
  example = "import warnings\nwarnings.filterwarnings('ignore', message='numpy.ndarray size changed')\n" + example +
            "print('---')\nfor s, m in zip(share.values, mean_length.values): print(repr(float(s)), repr(float(m)))\n";
  std::ofstream(folder_ / "example.py") << example;
  const ProgramOutcome run = RunProgramIn(folder_, "/usr/bin/python3", {"-W", "error", "example.py"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out.substr(run.out.find("---\n") + 4));
  for (const TestRun& r : runs_) {
    const RunSeries& s = r.series;
    int high = 0, episodes = 0;
    for (std::size_t g = 0; g < s.pa.size(); ++g) {
      const bool isHigh = 2 * s.pa[g] > s.members;
      high += isHigh;
      episodes += isHigh && (g == 0 || 2 * s.pa[g - 1] <= s.members);
    }
    std::string share, length;
    lines >> share >> length;
    SCOPED_TRACE("run " + std::to_string(r.run) + ": " + run.out);
    ASSERT_GT(episodes, 0);  // the test data has episodes to count
    EXPECT_EQ(std::stod(share), static_cast<double>(high) / static_cast<double>(s.pa.size()));
    EXPECT_DOUBLE_EQ(std::stod(length), static_cast<double>(high) / episodes * Every);
  }
}

// The R example of the manual runs as it stands, and its fractions are
// the counts divided by the population, NA past a run's end.
TEST_F(SeriesNetcdfTest, ManualRExampleComputesFractions) {
  if (!HasProgram("Rscript -e 'library(ncdf4)'")) GTEST_SKIP() << "Rscript with ncdf4 is not installed";
  std::string example = ManualExample("r");
  ASSERT_NE(example.find("\"migration/series.nc\""), std::string::npos) << "no example reads series.nc";
  fs::create_directories(folder_ / "migration");
  fs::rename(file_, folder_ / "migration" / "series.nc");
  example += "cat('---', ifelse(is.na(c(fA, fP, fPA)), 'NA', sprintf('%.17g', c(fA, fP, fPA))), sep = '\\n')\n";
  std::ofstream(folder_ / "example.R") << example;
  const ProgramOutcome run = RunProgramIn(folder_, "Rscript", {"example.R"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each matrix lists a run's generations one after another.
  std::string expected = "---\n";
  const std::size_t generations = TestLayout(0).generations.size();
  for (const auto counts : {&RunSeries::a, &RunSeries::p, &RunSeries::pa}) {
    for (const TestRun& r : runs_) {
      const std::vector<SeriesCount>& values = r.series.*counts;
      for (std::size_t g = 0; g < generations; ++g)
        expected += (g < values.size() ? Number(static_cast<double>(values[g]) / r.series.members) : "NA") + "\n";
    }
  }
  const std::size_t marker = run.out.find("---\n");
  ASSERT_NE(marker, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(marker), expected);
}

// The netCDF library reads a file whose runs plan different numbers of
// generations: the union of their grids, each run's values at its own
// generations and fill values at the others.
TEST_F(SeriesNetcdfTest, RunsOfDifferentLengthsShareTheUnionOfTheirGrids) {
  const SeriesGrid shorter(20, 7), longer(Planned, Every);  // 0 7 14 19 / 0 7 ... 42 44
  SeriesFileLayout layout = TestLayout(2);
  layout.runVariables.clear();
  layout.generations = GridGenerations({shorter, longer});
  ASSERT_EQ(layout.generations, (std::vector<std::int64_t>{0, 7, 14, 19, 21, 28, 35, 42, 44}));
  SeriesRecorder a(shorter, 10), b(longer, 10);
  for (int g = 0; g < 20; ++g) a.Record(g, g % 10, 0, 0, 0);
  for (int g = 0; g < Planned; ++g) b.Record(g, g % 10, 0, 0, 0);
  const fs::path path = folder_ / "union.nc";
  {
    SeriesNetcdfWriter writer(path, layout);
    writer.AddRun(0, {}, a.series());
    writer.AddRun(1, {}, b.series());
    writer.Finish();
  }
  int ncid = -1, var = -1;
  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(ncid, "A", &var), NC_NOERR);
  short values[2][9];
  ASSERT_EQ(nc_get_var_short(ncid, var, &values[0][0]), NC_NOERR);
  nc_close(ncid);
  const short F = NC_FILL_SHORT;
  EXPECT_EQ(std::vector<short>(values[0], values[0] + 9), (std::vector<short>{0, 7, 4, 9, F, F, F, F, F}));
  EXPECT_EQ(std::vector<short>(values[1], values[1] + 9), (std::vector<short>{0, 7, 4, F, 1, 8, 5, 2, 4}));

  // A run kept at generations the file lacks is refused.
  layout.generations = longer.Generations();
  SeriesNetcdfWriter writer(folder_ / "other.nc", layout);
  EXPECT_THROW(writer.AddRun(0, {}, a.series()), std::invalid_argument);
}

// The same runs each on its own grid: the dimension `record`, each run's
// kept generations in generation(run, record), and its values one after
// another, fill values only past its end. A run that keeps more
// generations than the file has records is refused.
TEST_F(SeriesNetcdfTest, RunsOnTheirOwnGridsKeepTheirGenerationsAndValues) {
  const SeriesGrid shorter(20, 7), longer(Planned, Every);  // 0 7 14 19 / 0 7 ... 42 44
  SeriesFileLayout layout = TestLayout(2);
  layout.runVariables.clear();
  layout.generations.clear();
  layout.ownGrids = true;
  layout.records = longer.size();
  ASSERT_EQ(layout.records, 8);
  SeriesRecorder a(shorter, 10), b(longer, 10);
  for (int g = 0; g < 20; ++g) a.Record(g, g % 10, 0, 0, 0);
  for (int g = 0; g < Planned; ++g) b.Record(g, g % 10, 0, 0, 0);
  const fs::path path = folder_ / "own.nc";
  {
    SeriesNetcdfWriter writer(path, layout);
    writer.AddRun(0, {}, a.series());
    writer.AddRun(1, {}, b.series());
    writer.Finish();
  }
  int ncid = -1, var = -1, dim = -1;
  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  EXPECT_EQ(nc_inq_dimid(ncid, "generation", &dim), NC_EBADDIM);
  ASSERT_EQ(nc_inq_dimid(ncid, "record", &dim), NC_NOERR);
  short values[2][8];
  int generations[2][8];
  ASSERT_EQ(nc_inq_varid(ncid, "A", &var), NC_NOERR);
  ASSERT_EQ(nc_get_var_short(ncid, var, &values[0][0]), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(ncid, "generation", &var), NC_NOERR);
  ASSERT_EQ(nc_get_var_int(ncid, var, &generations[0][0]), NC_NOERR);
  nc_close(ncid);
  const short F = NC_FILL_SHORT;
  EXPECT_EQ(std::vector<short>(values[0], values[0] + 8), (std::vector<short>{0, 7, 4, 9, F, F, F, F}));
  EXPECT_EQ(std::vector<short>(values[1], values[1] + 8), (std::vector<short>{0, 7, 4, 1, 8, 5, 2, 4}));
  EXPECT_EQ(std::vector<int>(generations[0], generations[0] + 8), (std::vector<int>{0, 7, 14, 19, -1, -1, -1, -1}));
  EXPECT_EQ(std::vector<int>(generations[1], generations[1] + 8), (std::vector<int>{0, 7, 14, 21, 28, 35, 42, 44}));

  layout.records = 3;
  SeriesNetcdfWriter writer(folder_ / "other.nc", layout);
  EXPECT_THROW(writer.AddRun(0, {}, a.series()), std::invalid_argument);
}

// With an unlimited `run`, the file takes the runs that come, not a number
// given before.
TEST_F(SeriesNetcdfTest, AnUnlimitedRunDimensionTakesTheRunsThatCome) {
  SeriesStorage storage;
  storage.unlimitedRuns = true;
  const fs::path path = folder_ / "unlimited.nc";
  WriteTestFile(path, runs_, storage);
  int ncid = -1, dim = -1, var = -1, unlimited = -1;
  std::size_t runs = 0;
  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  nc_inq_dimid(ncid, "run", &dim);
  nc_inq_unlimdim(ncid, &unlimited);
  nc_inq_dimlen(ncid, dim, &runs);
  EXPECT_EQ(unlimited, dim);
  ASSERT_EQ(runs, runs_.size());
  std::vector<long long> numbers(runs);
  std::vector<short> pa(runs * 8);
  nc_inq_varid(ncid, "run", &var);
  nc_get_var_longlong(ncid, var, numbers.data());
  nc_inq_varid(ncid, "PA", &var);
  nc_get_var_short(ncid, var, pa.data());
  nc_close(ncid);
  for (std::size_t r = 0; r < runs; ++r) {
    EXPECT_EQ(numbers[r], runs_[r].run);
    const RunSeries& s = runs_[r].series;
    for (std::size_t g = 0; g < 8; ++g) EXPECT_EQ(pa[r * 8 + g], g < s.pa.size() ? s.pa[g] : NC_FILL_SHORT);
  }
}

// A file of no runs, or of no generations, is still a file the library
// reads: such a dimension is unlimited, with length 0.
TEST_F(SeriesNetcdfTest, EmptyDimensionsAreUnlimitedOfLengthZero) {
  struct Case {
    std::uint64_t runs;
    std::int64_t every;
  };
  for (const Case c : {Case{0, Every}, Case{2, 0}}) {
    SeriesFileLayout layout = TestLayout(c.runs);
    layout.generations = SeriesGrid(Planned, c.every).Generations();
    const fs::path path = folder_ / "empty.nc";
    {
      SeriesNetcdfWriter writer(path, layout);
      for (std::uint64_t r = 0; r < c.runs; ++r) {
        SeriesRecorder recorder(SeriesGrid(Planned, c.every), 10);
        writer.AddRun(static_cast<std::int64_t>(r), runs_[r].values, recorder.series());
      }
      writer.Finish();
    }
    int ncid = -1, dim = -1;
    std::size_t runs = 99, generations = 99;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    nc_inq_dimid(ncid, "run", &dim);
    nc_inq_dimlen(ncid, dim, &runs);
    nc_inq_dimid(ncid, "generation", &dim);
    nc_inq_dimlen(ncid, dim, &generations);
    nc_close(ncid);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(generations, c.every == 0 ? 0u : layout.generations.size());
  }
}

// ---------------------------------------------------------------------------
// The writer's promises.

TEST_F(SeriesNetcdfTest, TheSameDataGivesTheSameBytes) {
  // Apart by more than a second, the resolution of the times that HDF5
  // could record.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  WriteTestFile(folder_ / "again.nc", runs_);
  EXPECT_EQ(ReadFile(folder_ / "again.nc"), ReadFile(file_));
  EXPECT_GT(fs::file_size(file_), 0u);
}

// Files in the folder, other than `keep`.
std::vector<std::string> OtherFiles(const fs::path& folder, const fs::path& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path() != keep) names.push_back(entry.path().filename().string());
  return names;
}

// Written in a child process whose files may grow to `limit` bytes: a
// file of 120 runs of 5,000 generations. Returns the child's
// message and whether it came from a SeriesNetcdfError.
std::pair<bool, std::string> WriteUnderSizeLimit(const fs::path& path, rlim_t limit) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {false, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    // Past the limit a write fails with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    std::string message = "no error";
    int status = 1;
    try {
      SeriesFileLayout layout = TestLayout(120);
      layout.generations = SeriesGrid(5000, 1).Generations();
      SeriesNetcdfWriter writer(path, layout);
      std::mt19937 noise(1);  // counts that hardly compress
      for (std::int64_t r = 0; r < 120; ++r) {
        SeriesRecorder recorder(SeriesGrid(5000, 1), 520);
        for (int g = 0; g < 5000; ++g) recorder.Record(g, noise() % 261, noise() % 260, 0, noise() % 21);
        writer.AddRun(r, TestRuns()[0].values, recorder.series());
      }
      writer.Finish();
    } catch (const SeriesNetcdfError& e) {
      message = e.what();
      status = 0;
    } catch (const std::exception& e) {
      message = std::string("another error: ") + e.what();
    }
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], message.data(), message.size());
    ::_exit(status);
  }
  ::close(pipeEnds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, message};
}

TEST_F(SeriesNetcdfTest, AWriteThatFailsLeavesThePreviousFileOrNone) {
  const std::string previous = ReadFile(file_);
  // The whole file's size, without a limit.
  const fs::path whole = folder_ / "whole.nc";
  ASSERT_EQ(WriteUnderSizeLimit(whole, RLIM_INFINITY), std::make_pair(false, std::string("no error")));
  const auto size = static_cast<rlim_t>(fs::file_size(whole));
  fs::remove(whole);
  // Limits that stop it as it is created, defined, written, and completed.
  const std::pair<rlim_t, const char*> cases[] = {{0, "cannot create the file: "},
                                                  {4096, "cannot define the file's layout: "},
                                                  {size / 2, "cannot write a run's series: "},
                                                  {size - 1, "cannot complete the file: "}};
  for (const auto& [limit, stage] : cases) {
    SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes of " + std::to_string(size));
    // Over the previous file.
    auto [failed, message] = WriteUnderSizeLimit(file_, limit);
    EXPECT_TRUE(failed) << message;
    EXPECT_EQ(message.rfind("cannot write " + file_.string() + ": " + stage, 0), 0u) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(file_), previous);
    EXPECT_EQ(OtherFiles(folder_, file_), std::vector<std::string>{});
    // Where there was none.
    const fs::path fresh = folder_ / "fresh.nc";
    std::tie(failed, message) = WriteUnderSizeLimit(fresh, limit);
    EXPECT_TRUE(failed) << message;
    EXPECT_EQ(OtherFiles(folder_, file_), std::vector<std::string>{});
  }
}

TEST_F(SeriesNetcdfTest, AWriterDroppedOrMisusedLeavesThePreviousFile) {
  const std::string previous = ReadFile(file_);
  {
    SeriesNetcdfWriter writer(file_, TestLayout(4));
    writer.AddRun(runs_[0].run, runs_[0].values, runs_[0].series);
    EXPECT_TRUE(fs::exists(writer.temporaryPath()));
    const std::string name = writer.temporaryPath().filename().string();
    EXPECT_EQ(name.rfind(".series.nc.tmp-", 0), 0u) << name;
    // Values that do not fit the layout.
    std::vector<RunValue> wrongType = runs_[1].values;
    wrongType[0] = 1.5;
    EXPECT_THROW(writer.AddRun(1, wrongType, runs_[1].series), std::invalid_argument);
    EXPECT_THROW(writer.AddRun(1, {}, runs_[1].series), std::invalid_argument);
    // Fewer runs than the layout says.
    EXPECT_THROW(writer.Finish(), std::logic_error);
  }
  EXPECT_EQ(ReadFile(file_), previous);
  EXPECT_EQ(OtherFiles(folder_, file_), std::vector<std::string>{});
  {
    SeriesNetcdfWriter writer(file_, TestLayout(1));
    writer.AddRun(runs_[0].run, runs_[0].values, runs_[0].series);
    EXPECT_THROW(writer.AddRun(runs_[1].run, runs_[1].values, runs_[1].series), std::logic_error);
  }
  EXPECT_EQ(ReadFile(file_), previous);
  EXPECT_EQ(OtherFiles(folder_, file_), std::vector<std::string>{});
  // A folder that does not exist.
  try {
    SeriesNetcdfWriter writer(folder_ / "missing" / "series.nc", TestLayout(1));
    ADD_FAILURE() << "a file was made in a missing folder";
  } catch (const SeriesNetcdfError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

}  // namespace
