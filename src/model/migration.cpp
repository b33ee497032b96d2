#include "model/migration.h"

#include <algorithm>
#include <cstring>

#include "model/kernels/kernels.h"

// Emigration takes a draw per member and resettlement two per placement,
// all at once: at most every member of the largest population, and at most
// two per migrant.
static_assert(MaxGroups * MaxGroupSize <= RandomSource::MaxTaken);
static_assert(MaxGroups * MaxGroupSize <= MaxMigrants && 2 * MaxMigrants <= RandomSource::MaxTaken);

FreePlaces::FreePlaces(const CGroup* groups, int numGroups, int groupSize) {
  for (int g = 0; g < Lanes; ++g) {
    if (g < numGroups) count += std::max(groupSize - groups[g].size, 0);
    through[g] = g < numGroups ? static_cast<std::int16_t>(count) : Beyond;
  }
}

int FreePlaces::TakeAt(int rank) {
  int g = 0;
  while (through[g] <= rank) ++g;
  for (int h = g; h < Lanes; ++h) --through[h];
  --count;
  return g;
}

void Resettle(CGroup* groups, const CAgent* pool, int departed, FreePlaces& places, const std::int32_t* draws,
              int placements) {
  // The migrants still waiting, by their place in the pool, in pool order.
  std::int16_t waiting[MaxMigrants];
  for (int m = 0; m < departed; ++m) waiting[m] = static_cast<std::int16_t>(m);
  int waitingCount = departed;
  for (int n = 0; n < placements; ++n) {
    // The place first, then the migrant.
    const int group = places.TakeAt(IndexOfState(draws[2 * n], places.count));
    const int rank = IndexOfState(draws[2 * n + 1], waitingCount);
    const int slot = waiting[rank];
    std::copy(waiting + rank + 1, waiting + waitingCount, waiting + rank);
    --waitingCount;
    groups[group].AddMember(pool[slot]);
  }
}

namespace {
// The migrant pool, left uninitialised: only its first entries are ever
// written and read.
union MigrantPool {
  MigrantPool() {}
  CAgent agents[MaxMigrants];
};
}  // namespace

void MigrationStage(CGroup* groups, int numGroups, double migrationRate, int groupSize, RandomSource& random,
                    KernelSet kernels) {
  // Emigration: each member is decided once, in slot order, by one draw.
  // Those who leave join the pool in order of departure; those who stay
  // close ranks in their order, as removing each leaver in turn would.
  // Every member is written to both places and only the right count moves
  // on, which spares a branch on a coin-like outcome.
  MigrantPool migrants;
  CAgent* pool = migrants.agents;
  int population = 0;
  for (int g = 0; g < numGroups; ++g) population += groups[g].size;
  const std::int32_t* draws = random.TakeStates(population);
  const ChanceThreshold leaves = ChanceThreshold::Below(migrationRate);
  CAgent* poolEnd = pool;
  for (int g = 0; g < numGroups; ++g) {
    CGroup& group = groups[g];
    const int size = group.size;
    CAgent* staying = group.agents;
    for (int i = 0; i < size; ++i) {
      const bool leaving = leaves.Passes(draws[i]);
      std::memcpy(poolEnd, &group.agents[i], sizeof(CAgent));
      std::memcpy(staying, &group.agents[i], sizeof(CAgent));
      poolEnd += leaving;
      staying += !leaving;
    }
    draws += size;
    group.size = static_cast<int>(staying - group.agents);
  }
  const int departed = static_cast<int>(poolEnd - pool);

  // Resettlement, until the migrants or the free places run out; migrants
  // left over leave the population, places left over stay free.
  FreePlaces places(groups, numGroups, groupSize);
  const int placements = std::min(departed, places.count);
  draws = random.TakeStates(2 * placements);
  if (Uses(kernels, Kernel::Resettlement))
    ResettleFromRuns(groups, pool, departed, places, draws, placements);
  else
    Resettle(groups, pool, departed, places, draws, placements);
}
