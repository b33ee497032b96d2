#include "run/report.h"

Frequencies PopulationFrequencies(const CGroup* groups, int numGroups) {
  int population = 0;
  for (int g = 0; g < numGroups; ++g) population += groups[g].size;
  Frequencies f;
  for (int g = 0; g < numGroups; ++g) {
    const double weight = StoreDouble(Divide(groups[g].size, population));
    f.fA = StoreDouble(f.fA + static_cast<long double>(groups[g].fA) * weight);
    f.fP = StoreDouble(f.fP + static_cast<long double>(groups[g].fP) * weight);
    f.fPA = StoreDouble(f.fPA + static_cast<long double>(groups[g].fPA) * weight);
  }
  return f;
}

void ReportGeneration(const CGroup* groups, int numGroups, int generation, int wars, RunObserver& observer) {
  const Frequencies f = PopulationFrequencies(groups, numGroups);
  observer.LogGeneration(generation, f, wars);
  observer.PlotGeneration(generation, f);
}
