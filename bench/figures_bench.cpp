// Benchmarks of the figures.
//
//   BM_RecorderAdd        RunRecorder::Add over a 50000-generation run, in
//                         order of generation as a run calls it; the
//                         "per_generation" counter is the time of one Add;
//   BM_RenderRunFigure    the run figure of that run (a 1000-column panel)
//                         drawn into an image in memory;
//   BM_WriteRunFigure/png the same figure drawn and written as a PNG file,
//   BM_WriteRunFigure/svg and as an SVG file.
//
// The series is a random walk of the three frequencies with a noisy number
// of groups at war, so that every column of the panel has a spread to draw
// and the phase diagram has many cells to shade.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "figures/run_figure.h"

namespace {

constexpr int Generations = 50000;

struct Series {
  std::vector<double> fA, fP, fPA;
  std::vector<int> wars;
};

const Series& RandomWalk() {
  static const Series series = [] {
    Series s;
    std::mt19937 random(12345);
    std::normal_distribution<double> step(0, 0.01);
    std::binomial_distribution<int> pairs(10, 0.3);
    double a = 0.05, p = 0.05;
    for (int g = 0; g < Generations; ++g) {
      a = std::clamp(a + step(random), 0.0, 1.0);
      p = std::clamp(p + step(random), 0.0, 1.0);
      s.fA.push_back(a);
      s.fP.push_back(p);
      s.fPA.push_back(a * p);
      s.wars.push_back(2 * pairs(random));
    }
    return s;
  }();
  return series;
}

const figures::RunRecorder& RecordedRun() {
  static const figures::RunRecorder run = [] {
    const Series& s = RandomWalk();
    figures::RunRecorder r(Generations, 1000);
    for (int g = 0; g < Generations; ++g) r.Add(g, s.fA[g], s.fP[g], s.fPA[g], s.wars[g]);
    return r;
  }();
  return run;
}

void BM_RecorderAdd(benchmark::State& state) {
  const Series& s = RandomWalk();
  figures::RunRecorder run(Generations, 1000);
  for (auto _ : state) {
    for (int g = 0; g < Generations; ++g) run.Add(g, s.fA[g], s.fP[g], s.fPA[g], s.wars[g]);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(run.RecordedGenerations());
  state.counters["per_generation"] =
      benchmark::Counter(Generations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecorderAdd)->Unit(benchmark::kMicrosecond);

void BM_RenderRunFigure(benchmark::State& state) {
  const figures::RunRecorder& run = RecordedRun();
  for (auto _ : state) {
    figures::Surface image = figures::RenderRunFigure(run, "50000 generations");
    benchmark::DoNotOptimize(image.get());
  }
}
BENCHMARK(BM_RenderRunFigure)->Unit(benchmark::kMillisecond);

void BM_WriteRunFigure(benchmark::State& state, figures::ImageFormat format) {
  const figures::RunRecorder& run = RecordedRun();
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("figures-bench-" + std::to_string(getpid()) +
                                      std::string(figures::ExtensionOf(format)));
  for (auto _ : state) figures::WriteRunFigure(run, "50000 generations", path.string(), format);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(BM_WriteRunFigure, png, figures::ImageFormat::Png)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteRunFigure, svg, figures::ImageFormat::Svg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
