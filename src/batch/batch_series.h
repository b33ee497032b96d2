// The batch command's series file (--series FILE.nc): the series of its
// runs in the layout of a study's series.nc (series_netcdf.h), with the
// same per-run variables (run_variables.h). Its runs are numbered from 0,
// at point 0, each its own replicate, each with the state the generator
// stood at when it started.
//
// The file's `run` dimension holds exactly the runs that ran, and a run
// stopped by a signal ends early, so the file is written once the runs are
// over: until then each run's series waits, in its compact per-run form
// (run_series.h), in an unnamed temporary file beside FILE.nc, which
// vanishes with the process however it ends. Memory holds one run's series.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "series/run_series.h"

class BatchSeries {
 public:
  // Makes the temporary file in FILE.nc's folder, so that a folder that
  // cannot be written is found before any run. `parameters` are the runs'
  // model parameters (ParameterValues); `title` and `description` the
  // file's title and its text of what was run. Throws SeriesNetcdfError.
  BatchSeries(std::filesystem::path path, SeriesGrid grid, std::vector<double> parameters, std::string title,
              std::string description);
  ~BatchSeries();
  BatchSeries(const BatchSeries&) = delete;
  BatchSeries& operator=(const BatchSeries&) = delete;

  const SeriesGrid& grid() const { return grid_; }

  // The next run, once it has ended: the generator's state at its start,
  // how it ended ("done", the arithmetic error, or how it was stopped) and
  // its series. Throws SeriesNetcdfError.
  void AddRun(std::int64_t startState, const std::string& status, const RunSeries& series);

  // Writes FILE.nc, whole, with the runs added (series_netcdf.h: under a
  // temporary name, moved into place). Throws SeriesNetcdfError, leaving
  // whatever stood at FILE.nc before as it was.
  void Finish();

 private:
  [[noreturn]] void Fail(const std::string& reason) const;
  void Read(void* data, std::size_t size, std::uint64_t& offset) const;

  std::filesystem::path path_;
  SeriesGrid grid_;
  std::vector<double> parameters_;
  std::string title_, description_;
  int fd_ = -1;               // the temporary file
  std::uint64_t runs_ = 0;    // added
  std::uint64_t written_ = 0; // bytes in the temporary file
};
