#include "run/run_driver.h"

#include <memory>

#include "model/group.h"
#include "model/intergroup.h"
#include "model/migration.h"
#include "run/report.h"

void RunCommand(RunWindow& window, RunControl& control, RandomSource& random) {
  control.stopRequested = false;
  window.ProcessEvents();
  if (control.stopRequested) return;
  window.ProcessEvents();
  if (control.stopRequested) return;
  const std::optional<RunParameters> parameters = ReadRunParameters(window);
  if (!parameters) return;
  RunSimulation(*parameters, random, window, control);
}

namespace {
void CensusAll(CGroup* groups, int numGroups) {
  for (int g = 0; g < numGroups; ++g) groups[g].Census();
}

// The typed seeds only have to be numbers: the run draws its own, between
// 0 and 0.1 with the run indices 0.
void DrawSeeds(RunParameters& p, RandomSource& random, int state1, int state2) {
  constexpr long double tenth = 0.1;  // the double constant 0.1, widened
  p.seedA = StoreDouble(random.RandomUniform() * tenth + state1 * tenth);
  p.seedP = StoreDouble(random.RandomUniform() * tenth + state2 * tenth);
}

// The initial population: every member is an altruist with chance seedA and
// parochial with chance seedP, two draws per member, group by group.
void DrawInitialPopulation(CGroup* groups, const RunParameters& p, RandomSource& random) {
  for (int g = 0; g < p.numGroups; ++g) {
    for (int k = 0; k < p.groupSize; ++k) {
      CAgent agent;
      agent.traitA = random.RandomUniform() >= p.seedA ? 1 : 0;
      agent.traitP = random.RandomUniform() >= p.seedP ? 1 : 0;
      groups[g].AddMember(agent);
    }
  }
}
}  // namespace

int RunSimulation(const RunParameters& parameters, RandomSource& random, RunObserver& observer,
                  const RunControl& control, int state1, int state2, int iteration) {
  RunParameters p = parameters;
  const int numGroups = p.numGroups;

  // The run owns its groups until it ends, however it ends.
  auto groupArray = std::make_unique<CGroup[]>(MaxGroups);
  CGroup* groups = groupArray.get();
  for (int g = 0; g < numGroups; ++g)
    groups[g].Configure(p.benefit, p.cost, p.mutationRate, p.baseline, p.deltaF, p.deltaC, p.exchangeBenefit);

  DrawSeeds(p, random, state1, state2);
  DrawInitialPopulation(groups, p, random);
  CensusAll(groups, numGroups);

  observer.ShowNumber(RunLabel::State1, state1);
  observer.ShowNumber(RunLabel::State2, state2);
  observer.ShowNumber(RunLabel::Iteration, iteration);
  observer.LogHeader();

  int generation = 0;
  for (; generation < p.totalGenerations; ++generation) {
    observer.ProcessEvents();
    observer.ShowNumber(RunLabel::Generation, generation);
    if (control.stopRequested) break;
    if (control.slowMode) observer.SlowModePause();

    // Each stage is followed by a census of every group. Three are left
    // out. The census that would open the generation and the ones after
    // AccruePayoffs would find the members exactly as the previous census
    // did (the end of a generation and the payoffs change no trait and no
    // size). The one after Reproduce would be read by nothing: migration
    // goes by the groups' sizes alone, and the census after it replaces
    // every fraction.
    const int wars = IntergroupStage(groups, numGroups, p.kappa, random);
    CensusAll(groups, numGroups);
    for (int g = 0; g < numGroups; ++g) groups[g].AccruePayoffs();
    for (int g = 0; g < numGroups; ++g) groups[g].Reproduce(random);
    MigrationStage(groups, numGroups, p.migrationRate, p.groupSize, random);
    CensusAll(groups, numGroups);
    ReportGeneration(groups, numGroups, generation, wars, observer);
    for (int g = 0; g < numGroups; ++g) groups[g].EndGeneration();
  }
  return generation;
}
