// Size and speed of runs' time series, from real default runs.
//
//   series_bench FOLDER [--runs N] [--peak-runs M] [--layouts]
//
// 1. Runs N default runs (default 100) from the study's replicate start
//    states on two threads, recording each one's series at every
//    generation with the counts taken from the log's fractions
//    (CountOf), and checks that every count divided by the population
//    prints as the log prints its fraction. Each series goes into its
//    per-run file in FOLDER/real, as a study keeps it; files already
//    there are kept.
// 2. The per-run files: bytes per generation, and the time to record,
//    encode and decode one run's series against the time of the run.
// 3. series.nc of the first 16 runs: bytes per generation per run for all
//    four variables together (target: at most 4).
// 4. The merge that writes a study's series.nc: N per-run files read,
//    checked and added, and the file moved into place, timed (target for
//    100 runs: 3 s), in a process of its own whose peak memory is taken,
//    with that of the child process that writes the netCDF file; then the
//    same for M runs (default 1,000: the N real series again under other
//    identities, re-encoded as other runs' files, since the merge's work
//    per run depends on the series' length and make-up, not on which run
//    it is), whose peak memory must stay within a tenth of the first.
// 5. The merge done twice gives the same bytes.
// 6. With --layouts, the ways of storing the counts compared on the N
//    runs: size, time to write, the writer's peak memory, and the time to
//    read one run's series and one generation across the runs.
//
// A line starting with FAIL reports a target or a check that failed; the
// program then exits with status 1.
#include <netcdf.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/parameter_table.h"
#include "model/random.h"
#include "run/log_stream.h"
#include "run/run_driver.h"
#include "series/run_series.h"
#include "series/series_netcdf.h"
#include "study/seeds.h"

namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool failed = false;
void Fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  failed = true;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string RunName(std::uint64_t run) {
  char name[32];
  std::snprintf(name, sizeof name, "run-%06llu", static_cast<unsigned long long>(run));
  return name;
}
fs::path SeriesPath(const fs::path& folder, std::uint64_t run) { return folder / (RunName(run) + ".series"); }

// ---------------------------------------------------------------------------
// Real runs.

// Records a run's series and checks each count against the log's fraction.
class SeriesObserver final : public RunObserver {
 public:
  SeriesObserver(SeriesGrid grid, std::int32_t members) : recorder_(grid, members), members_(members) {}
  void LogHeader() override {}
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    recorder_.Record(generation, f, wars);
    char fromLog[GenerationLineCapacity], fromCounts[GenerationLineCapacity];
    const std::size_t a = FormatGenerationLine(fromLog, generation, f.fA, f.fP, f.fPA, wars);
    const double m = members_;
    const std::size_t b = FormatGenerationLine(fromCounts, generation, CountOf(f.fA, members_) / m,
                                               CountOf(f.fP, members_) / m, CountOf(f.fPA, members_) / m, wars);
    if (std::string_view(fromLog, a) != std::string_view(fromCounts, b)) ++mismatches_;
  }
  SeriesRecorder& recorder() { return recorder_; }
  std::int64_t mismatches() const { return mismatches_; }

 private:
  SeriesRecorder recorder_;
  std::int32_t members_;
  std::int64_t mismatches_ = 0;
};

struct RealRuns {
  double runSeconds = 0;  // summed over the runs
  std::int64_t generations = 0, mismatches = 0;
};

RealRuns MakeRealRuns(const fs::path& folder, int runs) {
  const RunParameters p = CheckedParameters(DefaultFieldTexts());
  const SeriesGrid grid(p.totalGenerations, 1);
  RealRuns result;
  std::mutex lock;
  std::atomic<int> next{0};
  auto work = [&] {
    for (int run; (run = next.fetch_add(1)) < runs;) {
      if (fs::exists(SeriesPath(folder, run))) continue;  // made by an earlier call
      RandomSource random(ReplicateStartState(static_cast<std::uint64_t>(run)));
      SeriesObserver observer(grid, p.numGroups * p.groupSize);
      RunControl control;
      const auto start = Clock::now();
      RunSimulation(p, random, observer, control);
      const double seconds = SecondsSince(start);
      WriteBytes(SeriesPath(folder, run), EncodeRunSeries(observer.recorder().series(), RunName(run)));
      const std::lock_guard<std::mutex> guard(lock);
      result.runSeconds += seconds;
      result.generations += observer.recorder().series().generationsRun;
      result.mismatches += observer.mismatches();
    }
  };
  std::thread other(work);
  work();
  other.join();
  return result;
}

RunSeries ReadSeries(const fs::path& folder, std::uint64_t run) {
  return DecodeRunSeries(ReadBytes(SeriesPath(folder, run)), RunName(run));
}

// ---------------------------------------------------------------------------
// series.nc as a study's tables write it: the per-run variables of runs.csv.

SeriesFileLayout StudyLayout(std::uint64_t runs, const SeriesGrid& grid) {
  SeriesFileLayout layout;
  layout.title = "bench";
  layout.study = "name = \"bench\"\nreplicates = " + std::to_string(runs) + "\n";
  layout.source = "series_bench";
  layout.generations = grid.Generations();
  layout.runs = runs;
  using Type = RunVariable::Type;
  layout.runVariables = {{"point", Type::Integer, "point of the study", ""},
                         {"replicate", Type::Integer, "replicate of the point", ""},
                         {"start_state", Type::Integer, "generator's state at the start", ""}};
  for (const Parameter& parameter : ParameterTable()) {
    if (!parameter.IsOption()) continue;
    std::string name(parameter.name);
    std::replace(name.begin(), name.end(), '-', '_');
    layout.runVariables.push_back(
        {name, parameter.kind == ParameterKind::Integer ? Type::Integer : Type::Double, name, ""});
  }
  layout.runVariables.push_back({"status", Type::Text, "how the run ended", ""});
  layout.runVariables.push_back({"generations_run", Type::Integer, "generations completed", ""});
  return layout;
}

std::vector<RunValue> StudyValues(std::uint64_t run, const RunSeries& series) {
  const FieldTexts defaults = DefaultFieldTexts();
  std::vector<RunValue> values = {std::int64_t{0}, static_cast<std::int64_t>(run),
                                  std::int64_t{ReplicateStartState(run)}};
  for (const Parameter& parameter : ParameterTable()) {
    if (!parameter.IsOption()) continue;
    const std::string& text = defaults[static_cast<int>(parameter.field)];
    if (parameter.kind == ParameterKind::Integer)
      values.emplace_back(static_cast<std::int64_t>(std::stoll(text)));
    else
      values.emplace_back(std::stod(text));
  }
  values.emplace_back(std::string("done"));
  values.emplace_back(series.generationsRun);
  return values;
}

// Reads `runs` per-run files (run k from the file of run k mod `available`
// when they are fewer) and writes series.nc.
void Merge(const fs::path& folder, std::uint64_t runs, std::uint64_t available, const fs::path& out,
           const SeriesStorage& storage = {}) {
  const RunSeries first = ReadSeries(folder, 0);
  SeriesNetcdfWriter writer(out, StudyLayout(runs, first.grid), storage);
  for (std::uint64_t run = 0; run < runs; ++run) {
    const RunSeries series = ReadSeries(folder, run < available ? run : run % available);
    writer.AddRun(static_cast<std::int64_t>(run), StudyValues(run, series), series);
  }
  writer.Finish();
}

// The merge in a process of its own: its wall time, its peak resident
// set and that of the child process that writes the netCDF file, and the
// processor time of each.
struct MergeCost {
  double seconds = 0;
  long peakKilobytes = 0, writerPeakKilobytes = 0;
  double processorSeconds = 0, writerProcessorSeconds = 0;
};
MergeCost MergeInChild(const fs::path& folder, std::uint64_t runs, std::uint64_t available, const fs::path& out,
                       const SeriesStorage& storage = {}) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string runsText = std::to_string(runs), availableText = std::to_string(available);
  std::vector<std::string> args = {self,
                                   "--merge",
                                   folder.string(),
                                   runsText,
                                   availableText,
                                   out.string(),
                                   std::to_string(storage.generationsPerChunk),
                                   std::to_string(storage.runsPerChunk),
                                   std::to_string(storage.deflateLevel),
                                   std::to_string(storage.shuffle),
                                   std::to_string(storage.unlimitedRuns)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start the merge");
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the merge of " + runsText + " runs failed");
  MergeCost cost;
  cost.seconds = SecondsSince(start);
  const fs::path file = out.string() + ".cost";
  std::istringstream(ReadBytes(file)) >> cost.peakKilobytes >> cost.writerPeakKilobytes >> cost.processorSeconds >>
      cost.writerProcessorSeconds;
  fs::remove(file);
  return cost;
}

// ---------------------------------------------------------------------------
// Reading, for the layouts.

double SecondsToRead(const fs::path& file, bool oneRun, int repeats) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    int ncid = -1;
    if (nc_open(file.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) throw std::runtime_error("cannot open " + file.string());
    int dim = -1;
    std::size_t runs = 0, generations = 0;
    nc_inq_dimid(ncid, "run", &dim);
    nc_inq_dimlen(ncid, dim, &runs);
    nc_inq_dimid(ncid, "generation", &dim);
    nc_inq_dimlen(ncid, dim, &generations);
    const std::size_t startAt[2] = {oneRun ? runs / 2 : 0, oneRun ? 0 : generations / 2};
    const std::size_t count[2] = {oneRun ? 1 : runs, oneRun ? generations : 1};
    std::vector<short> values(count[0] * count[1]);
    std::vector<signed char> wars(values.size());
    for (const char* name : {"A", "P", "PA"}) {
      int var = -1;
      nc_inq_varid(ncid, name, &var);
      if (nc_get_vara_short(ncid, var, startAt, count, values.data()) != NC_NOERR)
        throw std::runtime_error("cannot read " + file.string());
    }
    int var = -1;
    nc_inq_varid(ncid, "wars", &var);
    nc_get_vara_schar(ncid, var, startAt, count, wars.data());
    nc_close(ncid);
    best = std::min(best, SecondsSince(start));
  }
  return best;
}

void CompareLayouts(const fs::path& folder, std::uint64_t runs) {
  struct Choice {
    const char* name;
    SeriesStorage storage;
  };
  const auto [block, length] = SeriesChunks(runs, ReadSeries(folder, 0).Kept());
  const std::vector<Choice> choices = {
      {"chosen (SeriesChunks)", {}},
      {"1 x 50000", {50000, 1, 4, true, false}},
      {"1 x 3125", {3125, 1, 4, true, false}},
      {"4 x 12500", {12500, 4, 4, true, false}},
      {"1 x 8192 (cut short at the end)", {8192, 1, 4, true, false}},
      {"chosen, deflate 1", {0, 0, 1, true, false}},
      {"chosen, deflate 6", {0, 0, 6, true, false}},
      {"chosen, deflate 9", {0, 0, 9, true, false}},
      {"chosen, no shuffle", {0, 0, 4, false, false}},
      {"chosen, run unlimited", {0, 0, 4, true, true}},
  };
  std::printf("\nLayouts of the counts, %llu runs (chunk: runs x generations; chosen: %lld x %lld):\n",
              static_cast<unsigned long long>(runs), static_cast<long long>(block), static_cast<long long>(length));
  std::printf("  %-34s %10s %9s %11s %11s %11s\n", "layout", "B/gen/run", "write s", "writer kB", "one run ms",
              "one gen ms");
  for (const Choice& c : choices) {
    const fs::path out = folder / "layout.nc";
    const MergeCost cost = MergeInChild(folder, runs, runs, out, c.storage);
    const RunSeries first = ReadSeries(folder, 0);
    const double perGeneration =
        static_cast<double>(fs::file_size(out)) / static_cast<double>(runs) / static_cast<double>(first.Kept());
    std::printf("  %-34s %10.3f %9.2f %11ld %11.2f %11.2f\n", c.name, perGeneration, cost.seconds,
                cost.writerPeakKilobytes, 1e3 * SecondsToRead(out, true, 5), 1e3 * SecondsToRead(out, false, 5));
    fs::remove(out);
  }
}
}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 10 && args[0] == "--merge") {
      const SeriesStorage storage{std::stoll(args[5]), std::stoll(args[6]), std::stoi(args[7]), args[8] == "1",
                                  args[9] == "1"};
      Merge(args[1], std::stoull(args[2]), std::stoull(args[3]), args[4], storage);
      // This process's own peak (its resident set's high-water mark since
      // it started: the rusage of a spawned process also counts the
      // spawning one's memory), the peak of the process that wrote the
      // netCDF file, which has ended, and the processor time of each.
      std::ifstream status("/proc/self/status");
      long peak = 0;
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
      rusage self{}, writer{};
      getrusage(RUSAGE_SELF, &self);
      getrusage(RUSAGE_CHILDREN, &writer);
      const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
      std::ofstream(args[4] + ".cost") << peak << " " << writer.ru_maxrss << " "
                                       << seconds(self.ru_utime) + seconds(self.ru_stime) << " "
                                       << seconds(writer.ru_utime) + seconds(writer.ru_stime);
      return 0;
    }
    if (args.empty() || args[0].rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: series_bench FOLDER [--runs N] [--peak-runs M] [--layouts]\n");
      return 2;
    }
    const fs::path folder = args[0];
    int runs = 100;
    std::uint64_t peakRuns = 1000;
    bool layouts = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--runs" && i + 1 < args.size()) runs = std::stoi(args[++i]);
      else if (args[i] == "--peak-runs" && i + 1 < args.size()) peakRuns = std::stoull(args[++i]);
      else if (args[i] == "--layouts") layouts = true;
      else throw std::runtime_error("unknown argument " + args[i]);
    }
    if (runs < 16) throw std::runtime_error("--runs must be at least 16");
    const fs::path real = folder / "real";
    fs::create_directories(real);

    // 1. Real runs.
    std::printf("Running %d default runs on two threads ...\n", runs);
    std::fflush(stdout);
    const auto made = Clock::now();
    const RealRuns r = MakeRealRuns(real, runs);
    std::printf("  %.1f s; %lld generations recorded", SecondsSince(made), static_cast<long long>(r.generations));
    if (r.generations > 0) std::printf(", %lld counts that do not print as the log does\n",
                                       static_cast<long long>(r.mismatches));
    else std::printf(" (the runs' files were there already)\n");
    if (r.mismatches != 0) Fail("a count divided by the population does not print as the log's fraction");

    // 2. Per-run files.
    std::uintmax_t bytes = 0;
    std::int64_t generations = 0;
    for (int run = 0; run < runs; ++run) {
      bytes += fs::file_size(SeriesPath(real, run));
      generations += ReadSeries(real, run).Kept();
    }
    const RunSeries sample = ReadSeries(real, 0);
    const std::string sampleBytes = ReadBytes(SeriesPath(real, 0));
    constexpr int Repeats = 20;
    auto start = Clock::now();
    for (int i = 0; i < Repeats; ++i) {
      SeriesRecorder recorder(sample.grid, sample.members);
      for (std::int64_t g = 0; g < sample.Kept(); ++g)
        recorder.Record(g, sample.a[g], sample.p[g], sample.pa[g], sample.wars[g]);
      if (!(recorder.series() == sample)) Fail("a recorded series differs from the one it was recorded from");
    }
    const double record = SecondsSince(start) / Repeats;
    start = Clock::now();
    for (int i = 0; i < Repeats; ++i)
      if (EncodeRunSeries(sample, RunName(0)) != sampleBytes) Fail("encoding is not the same twice");
    const double encode = SecondsSince(start) / Repeats;
    start = Clock::now();
    for (int i = 0; i < Repeats; ++i)
      if (!(DecodeRunSeries(sampleBytes, RunName(0)) == sample)) Fail("a decoded series differs from the encoded one");
    const double decode = SecondsSince(start) / Repeats;
    std::printf("\nPer-run files: %.3f bytes per generation (%.0f bytes per run; raw counts take 7)\n",
                static_cast<double>(bytes) / static_cast<double>(generations),
                static_cast<double>(bytes) / runs);
    std::printf("  per run of %lld generations: record %.2f ms, encode %.2f ms, decode %.2f ms\n",
                static_cast<long long>(sample.Kept()), 1e3 * record, 1e3 * encode, 1e3 * decode);
    if (r.generations > 0) {
      const double run = r.runSeconds / runs;
      std::printf("  against the run itself (%.3f s): record and encode add %.2f%%\n", run,
                  100 * (record + encode) / run);
    }

    // 3. series.nc of 16 runs.
    const fs::path sixteen = folder / "sixteen.nc";
    Merge(real, 16, 16, sixteen);
    const double perGeneration =
        static_cast<double>(fs::file_size(sixteen)) / 16.0 / static_cast<double>(sample.Kept());
    std::printf("\nseries.nc of 16 default runs: %ju bytes, %.3f bytes per generation per run (target 4)\n",
                fs::file_size(sixteen), perGeneration);
    if (perGeneration > 4) Fail("series.nc takes more than 4 bytes per generation per run");

    // 4. Merges, and 5. the same bytes twice.
    const MergeCost small = MergeInChild(real, runs, runs, folder / "merged.nc");
    const MergeCost again = MergeInChild(real, runs, runs, folder / "again.nc");
    std::printf("\nMerge of %d runs' files into series.nc: %.2f s, then %.2f s (target 3 s);\n"
                "  processor time %.2f s reading, %.2f s in the process writing the netCDF file;\n"
                "  peak memory %ld kB and %ld kB\n",
                runs, small.seconds, again.seconds, small.processorSeconds, small.writerProcessorSeconds,
                small.peakKilobytes, small.writerPeakKilobytes);
    if (runs == 100 && std::min(small.seconds, again.seconds) > 3) Fail("the merge of 100 runs takes more than 3 s");
    if (ReadBytes(folder / "merged.nc") != ReadBytes(folder / "again.nc")) Fail("two merges of the same runs differ");
    else std::printf("  the two merges wrote the same bytes\n");
    fs::remove(folder / "again.nc");

    if (peakRuns > 0) {
      const fs::path many = folder / "many";
      fs::create_directories(many);
      for (std::uint64_t run = 0; run < peakRuns; ++run) {
        if (fs::exists(SeriesPath(many, run))) continue;
        WriteBytes(SeriesPath(many, run),
                   EncodeRunSeries(ReadSeries(real, run % static_cast<std::uint64_t>(runs)), RunName(run)));
      }
      const MergeCost large = MergeInChild(many, peakRuns, peakRuns, folder / "many.nc");
      std::printf("Merge of %llu runs: %.2f s (processor %.2f s and %.2f s);\n"
                  "  peak memory %ld kB and %ld kB, %.2f and %.2f times that of %d runs\n",
                  static_cast<unsigned long long>(peakRuns), large.seconds, large.processorSeconds,
                  large.writerProcessorSeconds, large.peakKilobytes, large.writerPeakKilobytes,
                  static_cast<double>(large.peakKilobytes) / static_cast<double>(small.peakKilobytes),
                  static_cast<double>(large.writerPeakKilobytes) / static_cast<double>(small.writerPeakKilobytes),
                  runs);
      if (large.peakKilobytes > small.peakKilobytes * 11 / 10 ||
          large.writerPeakKilobytes > small.writerPeakKilobytes * 11 / 10)
        Fail("the merge's peak memory grows with the number of runs");
      fs::remove(folder / "many.nc");
    }

    // 6. Layouts.
    if (layouts) CompareLayouts(real, static_cast<std::uint64_t>(runs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "series_bench: %s\n", e.what());
    return 1;
  }
  return failed ? 1 : 0;
}
