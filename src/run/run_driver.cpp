#include "run/run_driver.h"

#include "run/report.h"

void RunCommand(RunWindow& window, RunControl& control, RandomSource& random, KernelSet kernels) {
  // Cleared before the events run, so an old stop is forgotten but one raised by those events
  // still counts.
  control.stopRequested = false;
  window.ProcessEvents();
  if (control.stopRequested) return;
  window.ProcessEvents();
  if (control.stopRequested) return;
  const std::optional<RunParameters> parameters = ReadRunParameters(window);
  if (!parameters) return;
  RunSimulation(*parameters, random, window, control, kernels);
}

SteppedRun::SteppedRun(const RunParameters& parameters, RandomSource& random, RunObserver& observer,
                       KernelSet kernels, int state1, int state2, int iteration)
    : simulation_(parameters, random, kernels, state1, state2),
      random_(random),
      observer_(observer),
      generations_(parameters.totalGenerations) {
  simulation_.SetDigest(observer.Digest());
  // Drawing the population took its draws from a copy of `random`: they
  // are handed back even if the rest of the set-up throws.
  try {
    const ArithmeticEnvironment environment;
    observer.ShowNumber(RunLabel::State1, state1);
    observer.ShowNumber(RunLabel::State2, state2);
    observer.ShowNumber(RunLabel::Iteration, iteration);
    observer.LogHeader();
  } catch (...) {
    random_ = simulation_.random();
    throw;
  }
}

SteppedRun::~SteppedRun() { random_ = simulation_.random(); }

bool SteppedRun::Next(const RunControl& control) {
  if (over_ || generation_ >= generations_) return false;
  // For the step and the observer's plots: each call sets the control the
  // model needs and gives the caller's back.
  const ArithmeticEnvironment environment;
  observer_.ProcessEvents();
  observer_.ShowNumber(RunLabel::Generation, generation_);
  if (control.stopRequested) {
    over_ = true;
    return false;
  }
  if (control.slowMode) observer_.SlowModePause();
  over_ = true;  // until the generation has run: an arithmetic error ends the run
  ReportGeneration(simulation_.Step(), observer_);
  over_ = false;
  ++generation_;
  return generation_ < generations_;
}

int RunSimulation(const RunParameters& parameters, RandomSource& random, RunObserver& observer,
                  const RunControl& control, KernelSet kernels, int state1, int state2, int iteration) {
  SteppedRun run(parameters, random, observer, kernels, state1, state2, iteration);
  while (run.Next(control)) {
  }
  return run.generation();
}
