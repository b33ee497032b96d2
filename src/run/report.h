// The generation report: population-wide frequencies of A, P and PA, one log
// line, and the plots.
#pragma once

#include "model/group.h"
#include "run/run_observer.h"

// The member-weighted means of the groups' census fractions. An empty
// population divides 0 by 0, an invalid operation.
Frequencies PopulationFrequencies(const CGroup* groups, int numGroups);

// Logs the generation's line, then plots it.
void ReportGeneration(const CGroup* groups, int numGroups, int generation, int wars, RunObserver& observer);
