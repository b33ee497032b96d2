// The figure of each run (--plot), drawn with cairo.
#include <optional>

#include "batch/batch_outputs.h"
#include "figures/output.h"
#include "figures/run_figure.h"
#include "figures/run_recorder.h"

namespace {
// Gathers one run's logged generations in recorder_ and draws them when the run ends, so StartRun
// must come before LogGeneration and EndRun. It keeps a reference to the options, which must
// outlive it, but copies what it needs of the BatchRun.
class FigureOutput : public BatchOutput {
 public:
  FigureOutput(const BatchOptions& options, const BatchRun& run, figures::ImageFormat format)
      : options_(options), runs_(run.runs), totalGenerations_(run.parameters.totalGenerations), format_(format) {}

  // A fresh recorder for each run drops the points of the one before; a run of 0 generations still
  // gets a recorder made for 1.
  void StartRun(int, std::int32_t) override { recorder_.emplace(std::max(totalGenerations_, 1)); }
  void RecordGeneration(const GenerationReport&) override {}
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    recorder_->Add(generation, f.fA, f.fP, f.fPA, wars);
  }
  void EndRun(int run, const std::string&) override {
    std::string title = DifferingParameters(options_);
    if (runs_ > 1) title += ", run " + std::to_string(run + 1) + " of " + std::to_string(runs_);
    try {
      figures::WriteRunFigure(*recorder_, title, PlotFileOfRun(options_.plot, run, runs_), format_);
    } catch (const figures::FigureError& e) {
      throw OutputFailure(e.what());
    }
  }
  void Finish() override {}

 private:
  const BatchOptions& options_;
  int runs_;
  std::int32_t totalGenerations_;
  figures::ImageFormat format_;
  std::optional<figures::RunRecorder> recorder_;
};
}  // namespace

void CheckPlotOption(const BatchOptions& options) {
  if (!options.plot.empty() && !figures::ImageFormatOf(options.plot))
    throw BadInput("--plot: '" + options.plot + "' must end in .png, .svg or .pdf");
}

std::unique_ptr<BatchOutput> MakeFigureOutput(const BatchOptions& options, const BatchRun& run) {
  if (options.plot.empty()) return nullptr;
  // The dereference relies on CheckPlotOption having passed this name, since an ending without a
  // format gives nothing to dereference.
  return std::make_unique<FigureOutput>(options, run, *figures::ImageFormatOf(options.plot));
}
