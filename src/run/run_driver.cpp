#include "run/run_driver.h"

#include <memory>

#include "model/group.h"
#include "model/intergroup.h"
#include "model/migration.h"
#include "model/random.h"
#include "run/log_stream.h"
#include "run/report.h"
#include "run/run_parameters.h"

bool stopRequested = false;
bool slowMode = false;

void RunCommand(RunWindow& window) {
  stopRequested = false;
  window.ProcessEvents();
  if (stopRequested) return;
  window.ProcessEvents();
  if (stopRequested) return;
  RunSimulation(window, 0, 0, 0);
}

namespace {
void CensusAll(CGroup* groups, int numGroups) {
  for (int g = 0; g < numGroups; ++g) groups[g].Census();
}

// The initial population: every member is an altruist with chance seedA and
// parochial with chance seedP, two draws per member, group by group.
void DrawInitialPopulation(CGroup* groups, const RunParameters& p) {
  for (int g = 0; g < p.numGroups; ++g) {
    for (int k = 0; k < p.groupSize; ++k) {
      CAgent agent;
      agent.traitA = RandomUniform() >= p.seedA ? 1 : 0;
      agent.traitP = RandomUniform() >= p.seedP ? 1 : 0;
      groups[g].AddMember(agent);
    }
  }
}
}  // namespace

void RunSimulation(RunWindow& window, int state1, int state2, int iteration) {
  std::optional<RunParameters> read = ReadRunParameters(window);
  if (!read) return;
  RunParameters p = *read;
  const int numGroups = p.numGroups;

  // The run owns its groups until it ends, however it ends.
  auto groupArray = std::make_unique<CGroup[]>(MaxGroups);
  CGroup* groups = groupArray.get();
  for (int g = 0; g < numGroups; ++g)
    groups[g].Configure(p.benefit, p.cost, p.mutationRate, p.baseline, p.deltaF, p.deltaC, p.exchangeBenefit);

  // The typed seeds only have to be numbers; the run draws its own.
  constexpr long double tenth = 0.1;  // the double constant 0.1, widened
  p.seedA = StoreDouble(RandomUniform() * tenth + state1 * tenth);
  p.seedP = StoreDouble(RandomUniform() * tenth + state2 * tenth);
  DrawInitialPopulation(groups, p);
  CensusAll(groups, numGroups);

  window.ShowNumber(RunLabel::State1, state1);
  window.ShowNumber(RunLabel::State2, state2);
  window.ShowNumber(RunLabel::Iteration, iteration);
  logStream.WriteHeader();

  for (int generation = 0; generation < p.totalGenerations; ++generation) {
    window.ProcessEvents();
    window.ShowNumber(RunLabel::Generation, generation);
    if (stopRequested) break;
    if (slowMode) window.SlowModePause();

    // Each stage is followed by a census of every group. Three are left
    // out. The census that would open the generation and the ones after
    // AccruePayoffs would find the members exactly as the previous census
    // did (the end of a generation and the payoffs change no trait and no
    // size). The one after Reproduce would be read by nothing: migration
    // goes by the groups' sizes alone, and the census after it replaces
    // every fraction.
    const int wars = IntergroupStage(groups, numGroups, p.kappa);
    CensusAll(groups, numGroups);
    for (int g = 0; g < numGroups; ++g) groups[g].AccruePayoffs();
    for (int g = 0; g < numGroups; ++g) groups[g].Reproduce();
    MigrationStage(groups, numGroups, p.migrationRate, p.groupSize);
    CensusAll(groups, numGroups);
    ReportGeneration(groups, numGroups, generation, wars, window);
    for (int g = 0; g < numGroups; ++g) groups[g].EndGeneration();
  }
}
