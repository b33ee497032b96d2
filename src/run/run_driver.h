// The run driver: a run of the Run command, the batch command or a study,
// as a loop over a Simulation that tells its observer what happens.
#pragma once

#include <atomic>

#include "model/kernels/kernel_set.h"
#include "model/random.h"
#include "run/run_observer.h"
#include "run/run_parameters.h"
#include "run/simulation.h"
#include "run/run_window.h"

// The flags of whatever controls a run: Stop and Exit set stopRequested and
// Run clears it; Slow and Regular set and clear slowMode. The run reads
// them at the start of every generation. Atomic, so that another thread or
// a signal handler may set them.
struct RunControl {
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> slowMode{false};
};

// One run, a generation at a time: the loop of RunSimulation for a caller
// that must regain control between generations (the browser's worker,
// which hears Stop and Slow only between calls). Making it draws the
// population and logs the header; each Next() is one turn of the loop; the
// run hands its draws back to `random` when it is destroyed, however it
// ended. `random` must outlive it.
class SteppedRun {
 public:
  SteppedRun(const RunParameters& parameters, RandomSource& random, RunObserver& observer,
             KernelSet kernels = RunnableKernels(), int state1 = 0, int state2 = 0, int iteration = 0);
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;
  ~SteppedRun();

  // Lets the observer's events run, shows the generation, and runs it
  // unless stopRequested is set; false once the run is over (its last
  // generation done, or stopped). An arithmetic error propagates as an
  // ArithmeticError, and the run is over.
  bool Next(const RunControl& control);
  // Generations completed.
  int generation() const { return generation_; }

 private:
  Simulation simulation_;
  RandomSource& random_;
  RunObserver& observer_;
  int generations_;
  int generation_ = 0;
  bool over_ = false;
};

// One run with these parameters, drawing from `random` from where it
// stands, with the kernels of `kernels` that the processor runs: the
// population is drawn, the header logged, and the generations run until
// the last one, or until stopRequested is found set at the start of a
// generation. An arithmetic error ends the run at once, as an
// ArithmeticError. However the run ends, `random` is left where the run
// left it. Returns the number of generations completed.
int RunSimulation(const RunParameters& parameters, RandomSource& random, RunObserver& observer,
                  const RunControl& control, KernelSet kernels = RunnableKernels(), int state1 = 0, int state2 = 0,
                  int iteration = 0);

// The Run command: clears stopRequested, lets pending events run twice
// (ending if one of them asked to stop), reads and checks the window's
// fields, then runs the simulation with the run indices 0, 0, 0. Conversion
// and arithmetic errors propagate to the caller, which shows them.
void RunCommand(RunWindow& window, RunControl& control, RandomSource& random, KernelSet kernels = RunnableKernels());
