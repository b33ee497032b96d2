// Benchmarks of the simulation engine at the default parameters.
//
//   BM_Generation        one generation of the real run loop (RunSimulation
//                        with a window that has no windows), one benchmark
//                        iteration per generation from the start of a run;
//   BM_WholeRun          one whole default run (50000 generations) from
//                        state 1, its log written to /dev/null;
//   BM_WholeRunPortable  the same run without the vector kernels;
//   BM_StepLoop          the same run as a bare loop of Simulation::Step,
//                        without observer and log, for comparison with
//                        the whole run; BM_StepLoopLogged the same loop
//                        writing each generation's log line;
//   BM_DrawChain         the bare serial chain of generator steps that such
//                        a run takes, with the fastest exact step (a product
//                        and a fold), each draw's value consumed: the
//                        yardstick of the whole run;
//   BM_DrawChainReduced  the same chain with every state fully reduced
//                        before the next step, for comparison;
//   BM_DrawChainDeferred the same states by a chain that is not one step
//                        after another: some products go unreduced into
//                        the next product, three folds to five products.
//                        It runs faster than any chain of single steps and
//                        is shown for comparison.
//
// The run benchmarks also count the heap allocations made inside the
// generation loop (there must be none) and report the peak resident set.
// After the benchmarks a summary gives the draws per run, the best whole run
// and the best chain, each by processor time and by wall-clock time, and
// their ratio; a line starting with FAIL reports a check that failed, and
// the program then exits with status 1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "model/kernels/kernel_set.h"
#include "model/random.h"
#include "run/log_stream.h"
#include "run/parameter_table.h"
#include "run/run_driver.h"
#include "run/run_window.h"
#include "run/simulation.h"
#include "run/text_conversion.h"

// ---------------------------------------------------------------------------
// Heap allocations: every form of operator new of this program is counted.

namespace {
std::atomic<std::uint64_t> heapAllocations{0};

void* CountedAllocate(std::size_t size) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* CountedAllocateAligned(std::size_t size, std::align_val_t alignment) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded)) return p;
  throw std::bad_alloc();
}

std::uint64_t HeapAllocations() { return heapAllocations.load(std::memory_order_relaxed); }
}  // namespace

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try { return CountedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try { return CountedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return CountedAllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAllocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return CountedAllocateAligned(size, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return CountedAllocateAligned(size, a); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// ---------------------------------------------------------------------------
// The window a benchmarked run talks to: the main window's initial texts,
// no labels, no plots, and an event pump that only takes measurements.

// The program's log, on /dev/null: every line is still formatted and
// written; only the disk is spared.
LogStream benchLog;

class BenchWindow : public RunWindow {
 public:
  BenchWindow() : fields_(DefaultFieldTexts()) {}

  void SetField(Field field, std::string text) { fields_[static_cast<int>(field)] = std::move(text); }
  // The run's parameters, from the fields.
  RunParameters Parameters() { return *ReadRunParameters(*this); }

  std::string FieldText(Field field) override { return fields_[static_cast<int>(field)]; }
  void ShowMessage(const std::string& text) override { std::fprintf(stderr, "engine_bench: %s\n", text.c_str()); }
  void FocusField(Field) override {}
  void LogHeader() override { benchLog.WriteHeader(); }
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    benchLog.WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
  }

  // The pump runs at the start of every generation. The first one marks
  // the start of the generation loop for the allocation count.
  void ProcessEvents() override {
    if (!loopStarted_) {
      loopStarted_ = true;
      loopStart_ = HeapAllocations();
    }
  }

  // Heap allocations from the start of the generation loop until now; call
  // it when the run has returned.
  std::uint64_t LoopAllocations() const { return loopStarted_ ? HeapAllocations() - loopStart_ : 0; }

 private:
  FieldTexts fields_;
  bool loopStarted_ = false;
  std::uint64_t loopStart_ = 0;
};

// One benchmark iteration per generation: the pump hands control to the
// benchmark's loop, and asks the run to stop once that loop has done. The
// allocation count covers the timed generations only, not the benchmark's
// own start and stop of its timer.
class SteppedWindow : public BenchWindow {
 public:
  SteppedWindow(benchmark::State& state, RunControl& control) : state_(state), control_(control) {}

  void ProcessEvents() override {
    if (loopDone_) return;
    if (timing_) loopEnd_ = HeapAllocations();  // the previous generation has ended
    if (!state_.KeepRunning()) {
      loopDone_ = true;
      control_.stopRequested = true;
      return;
    }
    if (!timing_) {
      timing_ = true;
      loopStart_ = loopEnd_ = HeapAllocations();
    }
  }

  bool loopDone() const { return loopDone_; }
  std::uint64_t TimedAllocations() const { return loopEnd_ - loopStart_; }

 private:
  benchmark::State& state_;
  RunControl& control_;
  bool timing_ = false;
  bool loopDone_ = false;
  std::uint64_t loopStart_ = 0;
  std::uint64_t loopEnd_ = 0;
};

// The time one measured piece of work took, by wall clock and by the
// processor time of this thread; the best of several is kept.
struct Timing {
  double wall = 0;  // seconds; 0 while not measured
  double cpu = 0;

  void Keep(const Timing& t) {
    if (wall == 0 || t.wall < wall) wall = t.wall;
    if (cpu == 0 || t.cpu < cpu) cpu = t.cpu;
  }
  bool measured() const { return wall > 0; }
};

class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(ThreadCpuSeconds()) {}
  Timing Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(), ThreadCpuSeconds() - cpu_};
  }

 private:
  static double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// Figures gathered while the benchmarks run, for the summary.
struct Summary {
  std::uint64_t drawsPerRun = 0;
  std::int32_t stateAfterRun = 0;  // generator state after a default run from state 1
  Timing run;
  Timing portableRun;
  Timing stepLoop;
  Timing stepLoopLogged;
  Timing chain;
  Timing reducedChain;
  Timing deferredChain;
  std::uint64_t worstLoopAllocations = 0;
  long peakRssKiB = 0;
  std::vector<std::string> failures;
};
Summary summary;

// A check inside a benchmark failed: the benchmark shows the error, the
// summary repeats it.
void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  summary.failures.emplace_back(what);
}

void NoteLoopAllocations(std::uint64_t count) {
  summary.worstLoopAllocations = std::max(summary.worstLoopAllocations, count);
}

// The generations of a default run, as the window's field gives them.
double DefaultGenerations() {
  return StrToInt(ParameterOf(Field::TotalGenerations).initial);
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}

// ---------------------------------------------------------------------------
// The bare chain of generator steps.

// One step x' = 48271 x mod (2^31 - 1) by Mersenne reduction: the 64-bit
// product, folded once (2^31 = 1 modulo 2^31 - 1), which leaves a value
// below twice the modulus, then one conditional subtract.
constexpr std::uint64_t Modulus = 2147483647;

inline std::uint64_t Fold(std::uint64_t product) { return (product & Modulus) + (product >> 31); }
inline std::uint64_t Canonical(std::uint64_t folded) { return folded >= Modulus ? folded - Modulus : folded; }
inline std::uint64_t MersenneStep(std::uint64_t x) { return Canonical(Fold(x * 48271)); }

// Two ways to run the chain, both serial and both taking every state exactly:
//
// - Folded: the next product is taken from the folded value, which is
//   congruent to the state and small enough (below 2^31 + 2^16) for the
//   product to stay exact; the conditional subtract that gives the state
//   lies beside the chain, not on it. The chain of dependent operations per
//   step is then a multiply, an and/shift and an add.
// - Reduced: the state is fully reduced before the next product, so the
//   compare and select lie on the chain too.
//
// Each state is turned into its draw value and added up, so that no step
// can be left out. The values go alternately into two sums: a single
// extended-precision sum is itself a chain of dependent additions, slower
// than the generator's chain, and would be measured instead of it.
template <bool ReduceOnChain>
inline std::uint64_t ChainStep(std::uint64_t x) {
  return ReduceOnChain ? MersenneStep(x) : Fold(x * 48271);
}

// Takes `steps` draws from state `start`; returns the last state and puts
// the sum of the draw values in `valueSum`.
template <bool ReduceOnChain>
std::int32_t RunChain(std::int32_t start, std::uint64_t steps, Extended& valueSum) {
  std::uint64_t x = static_cast<std::uint64_t>(start);
  Extended even = 0, odd = 0;
  std::uint64_t i = 0;
  for (; i + 2 <= steps; i += 2) {
    x = ChainStep<ReduceOnChain>(x);
    even += static_cast<std::int32_t>(Canonical(x)) * RandomScale;
    x = ChainStep<ReduceOnChain>(x);
    odd += static_cast<std::int32_t>(Canonical(x)) * RandomScale;
  }
  if (i < steps) {
    x = ChainStep<ReduceOnChain>(x);
    even += static_cast<std::int32_t>(Canonical(x)) * RandomScale;
  }
  valueSum = even + odd;
  return static_cast<std::int32_t>(Canonical(x));
}

std::int32_t FoldedChain(std::int32_t start, std::uint64_t steps, Extended& valueSum) {
  return RunChain<false>(start, steps, valueSum);
}
std::int32_t ReducedChain(std::int32_t start, std::uint64_t steps, Extended& valueSum) {
  return RunChain<true>(start, steps, valueSum);
}

// Five steps with three folds. A folded value below 2^31 + 2^18 times the
// multiplier (below 2^15.56) stays below 2^46.6, and once more below 2^62.2,
// still inside 64 bits; folded, below 2^32.1; two more products, below
// 2^63.2; folded, below 2^32.8; one product, below 2^48.4, folded below
// 2^31 + 2^17.4, where the block started. Each value, reduced or not, is
// congruent to its state, which a double fold and a subtract give beside
// the chain.
inline std::int32_t StateOf(std::uint64_t value) { return static_cast<std::int32_t>(Canonical(Fold(Fold(value)))); }

std::int32_t DeferredChain(std::int32_t start, std::uint64_t steps, Extended& valueSum) {
  std::uint64_t x = static_cast<std::uint64_t>(start);
  Extended even = 0, odd = 0;
  std::uint64_t i = 0;
  for (; i + 5 <= steps; i += 5) {
    const std::uint64_t first = x * 48271;
    even += StateOf(first) * RandomScale;
    x = Fold(first * 48271);
    odd += StateOf(x) * RandomScale;
    const std::uint64_t third = x * 48271;
    even += StateOf(third) * RandomScale;
    x = Fold(third * 48271);
    odd += StateOf(x) * RandomScale;
    x = Fold(x * 48271);
    even += StateOf(x) * RandomScale;
  }
  for (; i < steps; ++i) {
    x = Fold(x * 48271);
    odd += StateOf(x) * RandomScale;
  }
  valueSum = even + odd;
  return StateOf(x);
}

// ---------------------------------------------------------------------------
// Benchmarks.

void BM_Generation(benchmark::State& state) {
  RandomSource random;
  RunControl control;
  SteppedWindow window(state, control);
  window.SetField(Field::TotalGenerations, std::to_string(std::numeric_limits<std::int32_t>::max()));
  RunSimulation(window.Parameters(), random, window, control);
  if (!window.loopDone()) {
    // The run ended before the benchmark's loop did: it cannot be measured.
    while (state.KeepRunning()) {
    }
    Fail(state, "the run ended before the measurement");
    return;
  }
  NoteLoopAllocations(window.TimedAllocations());
  state.counters["loop_allocations"] = static_cast<double>(window.TimedAllocations());
  state.SetItemsProcessed(state.iterations());
}

void MeasureWholeRun(benchmark::State& state, Timing& best, KernelSet kernels) {
  std::uint64_t allocations = 0;
  std::uint64_t draws = 0;
  for (auto _ : state) {
    RandomSource random;
    RunControl control;
    BenchWindow window;
    const RunParameters parameters = window.Parameters();
    const Stopwatch stopwatch;
    RunSimulation(parameters, random, window, control, kernels);
    best.Keep(stopwatch.Elapsed());
    draws = random.DrawCount();
    allocations = std::max(allocations, window.LoopAllocations());
  }
  if (draws != summary.drawsPerRun) Fail(state, "a default run took another number of draws than at start-up");
  NoteLoopAllocations(allocations);
  summary.peakRssKiB = PeakRssKiB();
  const double generations = DefaultGenerations();
  state.counters["draws"] = static_cast<double>(draws);
  state.counters["per_generation"] =
      benchmark::Counter(generations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["loop_allocations"] = static_cast<double>(allocations);
  state.counters["peak_rss_kB"] = static_cast<double>(summary.peakRssKiB);
}

void BM_WholeRun(benchmark::State& state) { MeasureWholeRun(state, summary.run, RunnableKernels()); }
// The same run on the portable code alone, for comparison.
void BM_WholeRunPortable(benchmark::State& state) { MeasureWholeRun(state, summary.portableRun, NoKernels); }

// The default run as a loop of Step over a simulation, with its log lines
// written or without a log.
void MeasureStepLoop(benchmark::State& state, Timing& best, bool logged) {
  std::uint64_t draws = 0;
  for (auto _ : state) {
    BenchWindow window;
    const RunParameters parameters = window.Parameters();
    const Stopwatch stopwatch;
    Simulation simulation(parameters, RandomSource(1));
    if (logged) benchLog.WriteHeader();
    for (int g = 0; g < parameters.totalGenerations; ++g) {
      const GenerationReport report = simulation.Step();
      if (logged) {
        benchLog.WriteGeneration(report.generation, report.frequencies.fA, report.frequencies.fP,
                                 report.frequencies.fPA, report.wars);
      }
      benchmark::DoNotOptimize(report);
    }
    best.Keep(stopwatch.Elapsed());
    draws = simulation.draws();
  }
  if (draws != summary.drawsPerRun) Fail(state, "the loop of steps took another number of draws than a run");
  state.counters["per_generation"] = benchmark::Counter(
      DefaultGenerations(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_StepLoop(benchmark::State& state) { MeasureStepLoop(state, summary.stepLoop, false); }
void BM_StepLoopLogged(benchmark::State& state) { MeasureStepLoop(state, summary.stepLoopLogged, true); }

using Chain = std::int32_t (*)(std::int32_t, std::uint64_t, Extended&);

void MeasureChain(benchmark::State& state, Chain chain, Timing& best) {
  const std::uint64_t steps = summary.drawsPerRun;
  std::int32_t last = 0;
  for (auto _ : state) {
    Extended sum = 0;
    const Stopwatch stopwatch;
    last = chain(1, steps, sum);
    best.Keep(stopwatch.Elapsed());
    benchmark::DoNotOptimize(sum);
  }
  if (last != summary.stateAfterRun) Fail(state, "the chain does not end in the state a default run ends in");
  state.counters["draws"] = static_cast<double>(steps);
  state.counters["per_draw"] = benchmark::Counter(static_cast<double>(steps),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The fastest exact chain: the reference of the whole run's target.
void BM_DrawChain(benchmark::State& state) { MeasureChain(state, FoldedChain, summary.chain); }
// The same chain with every state fully reduced on the chain, for comparison.
void BM_DrawChainReduced(benchmark::State& state) { MeasureChain(state, ReducedChain, summary.reducedChain); }
// Not a chain of single steps: the products share folds.
void BM_DrawChainDeferred(benchmark::State& state) { MeasureChain(state, DeferredChain, summary.deferredChain); }

BENCHMARK(BM_Generation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepLoopLogged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawChainReduced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawChainDeferred)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Start-up checks and the summary.

// One step of the generator by Schrage's method, its own definition.
std::int32_t SchrageStep(std::int32_t state) {
  const std::int32_t hi = state / 44488, lo = state % 44488;
  std::int32_t t = 48271 * lo - 3399 * hi;
  return t <= 0 ? t + 2147483647 : t;
}

// The chains give exactly the generator's states: compared with the
// reference step on the first million states.
bool ChainsAreExact() {
  constexpr int count = 1000000;
  std::int32_t reference = 1;
  std::uint64_t folded = 1;
  std::uint64_t reduced = 1;
  for (int i = 1; i <= count; ++i) {
    reference = SchrageStep(reference);
    folded = Fold(folded * 48271);
    reduced = MersenneStep(reduced);
    if (static_cast<std::int64_t>(Canonical(folded)) != reference || static_cast<std::int64_t>(reduced) != reference) {
      std::printf("FAIL: state %d of the chain is %llu (folded) and %llu (reduced), the generator's %d\n", i,
                  static_cast<unsigned long long>(Canonical(folded)), static_cast<unsigned long long>(reduced), reference);
      return false;
    }
  }
  // The chain functions themselves, on the same states, with an even and
  // an odd number of steps.
  Extended sum = 0;
  const std::int32_t afterSeven = [] {
    std::int32_t t = 1;
    for (int i = 0; i < 7; ++i) t = SchrageStep(t);
    return t;
  }();
  if (FoldedChain(1, count, sum) != reference || ReducedChain(1, count, sum) != reference ||
      DeferredChain(1, count, sum) != reference || FoldedChain(1, 1, sum) != SchrageStep(1) ||
      ReducedChain(1, 1, sum) != SchrageStep(1) || DeferredChain(1, 7, sum) != afterSeven) {
    std::printf("FAIL: a chain does not end in the generator's state\n");
    return false;
  }
  return true;
}

// Counts the draws of one default run from state 1, and checks the loop.
void CountDrawsOfDefaultRun() {
  RandomSource random;
  RunControl control;
  BenchWindow window;
  RunSimulation(window.Parameters(), random, window, control);
  summary.drawsPerRun = random.DrawCount();
  summary.stateAfterRun = random.State();
  NoteLoopAllocations(window.LoopAllocations());
  summary.peakRssKiB = PeakRssKiB();
}

int PrintSummary() {
  const double draws = static_cast<double>(summary.drawsPerRun);
  const double generations = DefaultGenerations();
  auto line = [](const char* label) { std::printf("  %-40s", label); };
  auto timing = [&](const char* label, const Timing& t, double perCount, double scale, const char* per) {
    line(label);
    if (!t.measured()) {
      std::printf("not measured\n");
      return;
    }
    std::printf("%.1f ms cpu, %.1f ms wall (%.2f %s cpu)\n", t.cpu * 1e3, t.wall * 1e3, t.cpu * scale / perCount, per);
  };
  auto ratio = [&](const char* label, const Timing& t, const char* target) {
    if (!summary.run.measured() || !t.measured()) return;
    const double byCpu = summary.run.cpu / t.cpu;
    line(label);
    std::printf("%.2f cpu, %.2f wall%s\n", byCpu, summary.run.wall / t.wall, target);
  };

  std::printf("\nSummary (default parameters; times are the best of the repetitions)\n");
  line("draws per run:");
  std::printf("%llu\n", static_cast<unsigned long long>(summary.drawsPerRun));
  timing("draw chain:", summary.chain, draws, 1e9, "ns per draw");
  timing("draw chain, reduced each step:", summary.reducedChain, draws, 1e9, "ns per draw");
  timing("draw chain, folds deferred:", summary.deferredChain, draws, 1e9, "ns per draw");
  timing("whole run:", summary.run, generations, 1e6, "us per generation");
  timing("whole run, portable code:", summary.portableRun, generations, 1e6, "us per generation");
  timing("loop of Step:", summary.stepLoop, generations, 1e6, "us per generation");
  timing("loop of Step, log written:", summary.stepLoopLogged, generations, 1e6, "us per generation");
  const bool met = summary.run.measured() && summary.chain.measured() && summary.run.cpu <= 1.8 * summary.chain.cpu;
  ratio("ratio whole run / draw chain:", summary.chain, met ? " (target <= 1.8: met)" : " (target <= 1.8: NOT MET)");
  if (summary.portableRun.measured() && summary.chain.measured()) {
    line("ratio portable run / draw chain:");
    std::printf("%.2f cpu, %.2f wall\n", summary.portableRun.cpu / summary.chain.cpu,
                summary.portableRun.wall / summary.chain.wall);
  }
  if (summary.run.measured() && summary.stepLoop.measured() && summary.stepLoopLogged.measured()) {
    line("ratio loop of Step / whole run:");
    std::printf("%.3f cpu; with the log written %.3f cpu\n", summary.stepLoop.cpu / summary.run.cpu,
                summary.stepLoopLogged.cpu / summary.run.cpu);
  }
  ratio("ratio whole run / reduced chain:", summary.reducedChain, "");
  ratio("ratio whole run / deferred chain:", summary.deferredChain, "");
  line("peak RSS:");
  std::printf("%ld kB\n", summary.peakRssKiB);
  line("heap allocations in the loop:");
  std::printf("%llu\n", static_cast<unsigned long long>(summary.worstLoopAllocations));
  int status = 0;
  if (summary.worstLoopAllocations != 0) {
    std::printf("FAIL: the generation loop allocated on the heap\n");
    status = 1;
  }
  for (const std::string& failure : summary.failures) {
    std::printf("FAIL: %s\n", failure.c_str());
    status = 1;
  }
  return status;
}
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!benchLog.Open("/dev/null")) {
    std::fprintf(stderr, "engine_bench: cannot open the log %s\n", benchLog.failure().c_str());
    return 1;
  }
  if (!ChainsAreExact()) return 1;
  CountDrawsOfDefaultRun();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  return PrintSummary();
}
