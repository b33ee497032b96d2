#include "run/report.h"

#include "model/kernels/stored_sum.h"

Frequencies PopulationFrequencies(const CGroup* groups, int numGroups) {
  int population = 0;
  for (int g = 0; g < numGroups; ++g) population += groups[g].size;
  Frequencies f;
  // Groups mostly have the same size, and so the same weight: each size's
  // quotient is formed once in a row (the extended division is a call
  // where the type is in software).
  int weighedSize = -1;
  double weight = 0;
  for (int g = 0; g < numGroups; ++g) {
    if (groups[g].size != weighedSize) {
      weight = StoreDouble(Divide(groups[g].size, population));
      weighedSize = groups[g].size;
    }
    // StoreDouble(f + (Extended)fX * weight), each.
    f.fA = StoredSumOfProduct(f.fA, groups[g].fA, weight);
    f.fP = StoredSumOfProduct(f.fP, groups[g].fP, weight);
    f.fPA = StoredSumOfProduct(f.fPA, groups[g].fPA, weight);
  }
  return f;
}

GenerationReport ReportOf(const CGroup* groups, int numGroups, int generation, int wars) {
  GenerationReport report;
  report.generation = generation;
  report.wars = wars;
  report.frequencies = PopulationFrequencies(groups, numGroups);
  for (int g = 0; g < numGroups; ++g) {
    report.members += groups[g].size;
    report.counts.altruists += groups[g].altruists;
    report.counts.parochial += groups[g].parochial;
    report.counts.parochialAltruists += groups[g].parochialAltruists;
  }
  return report;
}

void ReportGeneration(const GenerationReport& report, RunObserver& observer) {
  observer.RecordGeneration(report);
  observer.LogGeneration(report.generation, report.frequencies, report.wars);
  observer.PlotGeneration(report.generation, report.frequencies);
}
