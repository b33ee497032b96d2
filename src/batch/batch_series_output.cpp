// The runs' series file (--series): its options' checks, and the output
// that records each run's series and hands it to BatchSeries.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "batch/batch_outputs.h"
#include "batch/batch_series.h"
#include "series/run_series.h"
#include "series/run_variables.h"
#include "series/series_netcdf.h"

// Needs run.log and run.parameters filled in beforehand. The one field it sets is run.seriesEvery,
// from which SeriesOutput later builds its grid.
void CheckSeriesOptions(const BatchOptions& options, BatchRun& run) {
  if (options.series.empty()) {
    if (options.seriesEvery) RefuseOption("--series-every", "goes with --series FILE.nc");
    return;
  }
  const std::filesystem::path series(options.series);
  // The stem matters for names made of dots: '..nc' has the extension .nc but the stem '.', so it
  // is refused here. A plain '.nc' counts as a name without an extension and fails the first test.
  // Case counts too: 'runs.NC' is refused.
  if (series.extension() != ".nc" || series.stem().empty() || series.stem() == ".")
    RefuseOption("--series", "'" + options.series + "' must be a file name ending in .nc");
  // Makes two spellings of one file compare equal, such as 'runs.nc' and './runs.nc'. The weak
  // form is needed because neither file has to exist yet.
  const auto place = [](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  };
  if (!run.log.empty() && run.log != "-" && place(run.log) == place(series))
    RefuseOption("--series", "'" + options.series + "' is the log too");
  const std::int64_t generations = run.parameters.totalGenerations;
  if (options.seriesEvery) {
    run.seriesEvery = IntegerOption("--series-every", *options.seriesEvery);
    // The upper limit is at least 1, so a run of 0 generations still accepts a spacing of 1.
    if (run.seriesEvery < 1 || run.seriesEvery > std::max<std::int64_t>(generations, 1))
      RefuseOption("--series-every", "'" + *options.seriesEvery + "' must be from 1 to the generations of a run (" +
                                         std::to_string(generations) + ")");
  }
  // Checked without --series-every too, because the spacing already in run may keep too many
  // generations of a long run.
  const std::int64_t kept = SeriesGrid(std::max<std::int64_t>(generations, 0), run.seriesEvery).size();
  if (kept > MaxKeptGenerations)
    RefuseOption("--series-every", std::to_string(run.seriesEvery) + " keeps " + std::to_string(kept) +
                                       " generations of each run, more than the " +
                                       std::to_string(MaxKeptGenerations) + " a series may keep: give --series-every " +
                                       std::to_string(SmallestSpacing(generations)) + " or more");
}

namespace {
class SeriesOutput : public BatchOutput {
 public:
  SeriesOutput(const BatchOptions& options, const BatchRun& run)
      : members_(run.parameters.numGroups * run.parameters.groupSize), file_(Open(options, run)) {}

  void StartRun(int, std::int32_t startState) override {
    startState_ = startState;
    // Replaces the last run's recorder, so no generation carries over. RecordGeneration and EndRun
    // dereference it and so need StartRun first.
    recorder_.emplace(file_.grid(), members_);
  }
  void RecordGeneration(const GenerationReport& report) override {
    recorder_->Record(report.generation, report.counts.altruists, report.counts.parochial,
                      report.counts.parochialAltruists, report.wars);
  }
  void LogGeneration(int, const Frequencies&, int) override {}
  void EndRun(int, const std::string& ending) override {
    try {
      // Also reached when a run was stopped or its arithmetic failed: the series then holds the
      // generations recorded so far, and the ending says why.
      file_.AddRun(startState_, ending, recorder_->series());
    } catch (const SeriesNetcdfError& e) {
      throw OutputFailure(e.what());
    }
  }
  void Finish() override {
    try {
      file_.Finish();
    } catch (const SeriesNetcdfError& e) {
      throw OutputFailure(e.what());
    }
  }

 private:
  // Static because it runs in the constructor's initialiser list, before file_ exists. Its try
  // block turns a SeriesNetcdfError into the OutputFailure that main catches before the first run.
  static BatchSeries Open(const BatchOptions& options, const BatchRun& run) {
    try {
      return BatchSeries(options.series,
                         SeriesGrid(std::max(run.parameters.totalGenerations, 0), run.seriesEvery),
                         ParameterValues(run.parameters), SeriesTitle(options), SeriesDescription(options, run));
    } catch (const SeriesNetcdfError& e) {
      throw OutputFailure(e.what());
    }
  }

  std::int32_t members_;
  BatchSeries file_;
  std::int32_t startState_ = 0;
  std::optional<SeriesRecorder> recorder_;
};
}  // namespace

std::unique_ptr<BatchOutput> MakeSeriesOutput(const BatchOptions& options, const BatchRun& run) {
  // Null means no series was asked for, and main leaves it out of its outputs.
  if (options.series.empty()) return nullptr;
  return std::make_unique<SeriesOutput>(options, run);
}
