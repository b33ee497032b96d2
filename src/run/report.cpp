#include "run/report.h"

#include "run/log_stream.h"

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

void ReportGeneration(const CGroup* groups, int numGroups, int generation, int wars, RunWindow& window) {
  const Frequencies f = PopulationFrequencies(groups, numGroups);
  logStream.WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
  window.UpdatePlots(generation, f.fA, f.fP, f.fPA);
}
