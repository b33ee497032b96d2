// The generation report: population-wide frequencies of A, P and PA, the
// members by trait, and the groups at war; then one log line and the plots.
#pragma once

#include "model/group.h"
#include "run/run_observer.h"

// What a generation leaves behind.
struct GenerationReport {
  int generation = 0;       // within the run, from 0
  Frequencies frequencies;  // as logged
  TraitCounts counts;       // members with A, with P, with both
  int members = 0;          // the population
  int wars = 0;             // groups that fought a war
};

// The member-weighted means of the groups' census fractions. An empty
// population divides 0 by 0, an invalid operation.
Frequencies PopulationFrequencies(const CGroup* groups, int numGroups);

// The report of a generation from its groups' census.
GenerationReport ReportOf(const CGroup* groups, int numGroups, int generation, int wars);

// Hands the report to the observer, logs the generation's line, then plots it.
void ReportGeneration(const GenerationReport& report, RunObserver& observer);
