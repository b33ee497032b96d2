// The run driver: reads a run's parameters from the window, builds the
// population and runs the generations, one stage after another.
#pragma once

#include "run/run_window.h"

// Process-wide flags, false at start-up and never reset by a run except as
// stated: Stop and Exit set stopRequested, Run clears it; Slow and Regular
// set and clear slowMode.
extern bool stopRequested;
extern bool slowMode;

// The Run command: clears stopRequested, lets pending events run twice
// (ending if one of them asked to stop), then runs the simulation with the
// run indices 0, 0, 0. Conversion and arithmetic errors propagate to the
// caller, which shows them.
void RunCommand(RunWindow& window);

// One run, from reading the fields to the last generation. Ends early when
// stopRequested is found set at the start of a generation.
void RunSimulation(RunWindow& window, int state1, int state2, int iteration);
