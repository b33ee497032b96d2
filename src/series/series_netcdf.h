// The series of many runs in one NetCDF-4 file, written run by run, so
// that memory holds a few runs' series whatever the number of runs.
//
// The file, as `ncdump -h` shows it (the per-run variables of the layout
// follow `members`):
//
//   dimensions:
//     run = R ;            the runs, in the order they were added
//     generation = N ;     the generations kept of a complete run
//   variables:
//     int64 run(run) ;             the run's number
//     int generation(generation) ; the generation's number
//     int members(run) ;           the run's population
//     short A(run, generation) ;   agents that carry A
//     short P(run, generation) ;   agents that carry P
//     short PA(run, generation) ;  agents that carry both
//     byte wars(run, generation) ; groups at war
//     ...                          one (run) variable per RunVariable:
//                                  int64, double or string
//   global attributes: title, study, source, Conventions = "CF-1.8"
//
// Runs on grids of their own (SeriesFileLayout::ownGrids: runs that plan
// different numbers of generations, or keep them at different spacings)
// have the dimension record = N, the most generations a run keeps, in the
// place of `generation`, and each run's kept generations in
//
//     int generation(run, record) ;  the record's generation, -1 past the run's last
//
// which the counts and wars name as their coordinate: a run's values are
// its own records, in order, with fill values only past its end.
//
// Every variable has a long_name, and units where the layout gives them.
// A run's values past its last kept generation (a run that ended early)
// are _FillValue, which readers show as missing: NaN in xarray, NA in R.
// A fraction of the population is the count divided by `members`.
//
// The counts are stored in chunks of a block of runs and a stretch of
// generations, compressed with deflate after the shuffle filter (see
// SeriesChunks): one run's series is a few chunks, and one generation
// across the runs one chunk per block of runs.
//
// A dimension of length 0 (no runs, or no generations kept) is unlimited,
// as netCDF has no fixed dimension of length 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/helper_process.h"
#include "series/run_series.h"

// A per-run variable: one value per run, along `run`.
struct RunVariable {
  enum class Type { Integer, Double, Text };  // int64, double, string
  std::string name;
  Type type = Type::Double;
  std::string longName;
  std::string units;  // none when empty
};
// A per-run variable's value: std::int64_t for Integer, double for Double,
// std::string for Text.
using RunValue = std::variant<std::int64_t, double, std::string>;

struct SeriesFileLayout {
  // The global attributes: the file's title (a study's name), the text of
  // what was run (a study's normalised file), and the program that wrote
  // it with its version.
  std::string title, study, source;
  // The generation coordinate: the union of the grids of the runs, in
  // increasing order (a single grid when every run plans as many
  // generations; see GridGenerations). Each run's kept generations must be
  // among them; it has fill values at the others.
  std::vector<std::int64_t> generations;
  // Each run on its own grid instead, `records` long (the most that a
  // run's grid keeps); `generations` is not used then.
  bool ownGrids = false;
  std::int64_t records = 0;
  // The number of runs that will be added: the length of `run` (unless
  // SeriesStorage::unlimitedRuns, which takes any number).
  std::uint64_t runs = 0;
  // The per-run variables after `members`, in this order.
  std::vector<RunVariable> runVariables;
};

// The generations of every grid, once each and in increasing order.
std::vector<std::int64_t> GridGenerations(const std::vector<SeriesGrid>& grids);

// How the counts are stored: chunks of `runsPerChunk` runs and
// `generationsPerChunk` generations (0: chosen by SeriesChunks), compressed
// with deflate at `deflateLevel` after the shuffle filter, and `run` a
// fixed or an unlimited dimension. The defaults are the measured choice
// (scripts/bench-series.sh); the others are there to measure.
struct SeriesStorage {
  std::int64_t generationsPerChunk = 0;
  std::int64_t runsPerChunk = 0;
  int deflateLevel = 1;
  bool shuffle = true;
  bool unlimitedRuns = false;
};

// The chunk shape chosen for `runs` runs (0: not known) of `generations`
// generations, as {runs, generations}: about 65,536 counts (128 kB before
// compression) in a chunk, at most 4,096 generations long, so that one
// run's series is a few chunks and one generation across the runs is one
// chunk per block of runs. The chunk's length divides the generations
// exactly where a divisor from 512 to 4,096 exists, and is all of them
// where none does: the HDF5 library keeps the buffer of every chunk that
// the end of the generations cuts short, so such chunks would make the
// writer's memory grow with the number of runs.
std::pair<std::int64_t, std::int64_t> SeriesChunks(std::uint64_t runs, std::int64_t generations);

// A series file that could not be written: the message names the file and
// the reason.
class SeriesNetcdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the file under a temporary name beside `path` (".NAME.tmp-HOST-
// PID-N", platform/durable_file.h), and Finish() moves it into place: the
// file is flushed to disk, renamed, and the folder flushed. Until then, and
// whenever writing fails, whatever stood at `path` before stays as it was;
// a writer that fails or is dropped unfinished removes its temporary file.
// A symbolic link at `path` is followed and the file it names replaced;
// anything else that is not a regular file (a device, a FIFO, a folder) is
// refused.
//
// The netCDF calls are made by a helper program, the series writer
// (series_writer_main.cpp, installed beside the programs and the Python
// module that write series files), started anew when the writer is made
// and sent each run through a stream: when a write fails (a full disk, a
// file-size limit), the netCDF and HDF5 libraries may crash while they
// close the file, and then only the helper ends. The helper's memory holds
// one block of runs' rows (the chunks being filled), the caller's one
// run's. Writers may be made on several threads at once.
class SeriesNetcdfWriter {
 public:
  // Starts the helper, which creates the temporary file and defines its
  // layout. Throws std::invalid_argument for a layout that cannot be
  // written (generations out of order or beyond a 32-bit int, names taken
  // twice), and SeriesNetcdfError when the file cannot be made.
  SeriesNetcdfWriter(std::filesystem::path path, SeriesFileLayout layout, SeriesStorage storage = {});
  ~SeriesNetcdfWriter();
  SeriesNetcdfWriter(const SeriesNetcdfWriter&) = delete;
  SeriesNetcdfWriter& operator=(const SeriesNetcdfWriter&) = delete;

  // The next run: its number, its per-run values in the layout's order,
  // and its series. Throws std::invalid_argument for values that do not
  // match the layout or a series whose kept generations are not among the
  // layout's, and std::logic_error past the layout's number of runs. A
  // run's write goes on in the helper while the caller reads the next one,
  // so a failure to write it shows in a later AddRun or in Finish, as a
  // SeriesNetcdfError; the writer is then done, its temporary file gone.
  void AddRun(std::int64_t run, const std::vector<RunValue>& values, const RunSeries& series);

  // Completes the file and moves it into place. Throws std::logic_error
  // when fewer runs were added than the layout says, and SeriesNetcdfError
  // when it cannot be written.
  void Finish();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

 private:
  [[noreturn]] void Fail(const std::string& reason);
  // Waits for the helper's reply; a failure it reports, or its end, fails
  // the writer.
  void AwaitReply(char expected);
  // How the helper ended without a reply, once it has.
  std::string HelperEnding();
  void Discard();

  std::filesystem::path path_, target_, temporary_;
  SeriesFileLayout layout_;
  SeriesStorage storage_;
  std::optional<platform::HelperProcess> helper_;
  bool failed_ = false, finished_ = false;
  std::uint64_t added_ = 0;
  // One run's message to the helper: its rows, fill values where it has no
  // values, and its per-run values; and the buffers it is made in, kept
  // from one run to the next.
  std::string message_;
  std::vector<std::size_t> places_;  // of the run's kept generations among the file's
  std::vector<SeriesCount> countRow_;
  std::vector<SeriesWars> warsRow_;
  std::vector<int> generationRow_;
};
