#include "run/run_driver.h"

#include "run/report.h"
#include "run/simulation.h"

void RunCommand(RunWindow& window, RunControl& control, RandomSource& random, KernelSet kernels) {
  control.stopRequested = false;
  window.ProcessEvents();
  if (control.stopRequested) return;
  window.ProcessEvents();
  if (control.stopRequested) return;
  const std::optional<RunParameters> parameters = ReadRunParameters(window);
  if (!parameters) return;
  RunSimulation(*parameters, random, window, control, kernels);
}

namespace {
// Hands the simulation's draws back to the caller's source when the run
// ends, however it ends.
class DrawsGivenBack {
 public:
  DrawsGivenBack(const Simulation& simulation, RandomSource& random) : simulation_(simulation), random_(random) {}
  DrawsGivenBack(const DrawsGivenBack&) = delete;
  DrawsGivenBack& operator=(const DrawsGivenBack&) = delete;
  ~DrawsGivenBack() { random_ = simulation_.random(); }

 private:
  const Simulation& simulation_;
  RandomSource& random_;
};
}  // namespace

int RunSimulation(const RunParameters& parameters, RandomSource& random, RunObserver& observer,
                  const RunControl& control, KernelSet kernels, int state1, int state2, int iteration) {
  // For the observer's plots too.
  const ArithmeticEnvironment environment;
  Simulation simulation(parameters, random, kernels, state1, state2);
  const DrawsGivenBack givenBack(simulation, random);
  simulation.SetDigest(observer.Digest());

  observer.ShowNumber(RunLabel::State1, state1);
  observer.ShowNumber(RunLabel::State2, state2);
  observer.ShowNumber(RunLabel::Iteration, iteration);
  observer.LogHeader();

  int generation = 0;
  for (; generation < parameters.totalGenerations; ++generation) {
    observer.ProcessEvents();
    observer.ShowNumber(RunLabel::Generation, generation);
    if (control.stopRequested) break;
    if (control.slowMode) observer.SlowModePause();
    ReportGeneration(simulation.Step(), observer);
  }
  return generation;
}
