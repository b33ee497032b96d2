// The generation report: population-wide frequencies of A, P and PA, one log
// line, and the plots.
#pragma once

#include "model/group.h"
#include "run/run_window.h"

struct Frequencies {
  double fA = 0, fP = 0, fPA = 0;
};

// The member-weighted means of the groups' census fractions. An empty
// population divides 0 by 0, an invalid operation.
Frequencies PopulationFrequencies(const CGroup* groups, int numGroups);

// Writes the generation's line to the log, then draws it on the plots.
void ReportGeneration(const CGroup* groups, int numGroups, int generation, int wars, RunWindow& window);
