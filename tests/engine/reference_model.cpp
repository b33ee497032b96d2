/*
 * Evolves groups of agents carrying two 0/1 traits and logs one line per generation. Run founds
 * the groups, then takes them through encounters, payoffs, reproduction and migration, in that
 * order. One Random serves every stage, so the number and order of draws are part of the result:
 * one draw added, dropped or moved shifts all that follow. The fractions fA, fP and fPA are
 * stored, not computed on reading, so Census has to run after members or traits change and before
 * a stage reads them. An ArithmeticFault from Store or Divide ends the run inside Run.
 */
#include "reference_model.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace reference {
namespace {

// A value is stored as a double; one beyond the range of double overflows.
double Store(Extended x) {
  const double stored = static_cast<double>(x);
  if (std::isinf(stored)) throw ArithmeticFault("Floating point overflow");
  return stored;
}

// Tests the divisor first, so a zero raises a fault instead of yielding an infinity or a NaN; 0/0
// gets its own message.
Extended Divide(Extended a, Extended b) {
  if (b == 0) {
    if (a == 0) throw ArithmeticFault("Invalid floating point operation");
    throw ArithmeticFault("Floating point division by zero");
  }
  return a / b;
}

bool IsParochialAltruist(const Agent& a) { return a.traitA == 0 && a.traitP == 0; }
bool IsTolerant(const Agent& a) { return a.traitP == 1; }

}  // namespace

// Multiplies the state by 48271 modulo 2147483647 without leaving 32 bits, since 44488 * 48271 +
// 3399 is the modulus. From state 1, q is 0 and r is 1, so the next state is 48271. The state must
// start in 1..2147483646; it then stays there, and the result lies strictly between 0 and 1.
Extended Random::Uniform() {
  const std::int32_t q = state / 44488;
  const std::int32_t r = state % 44488;
  std::int32_t t = 48271 * r - 3399 * q;
  if (t <= 0) t += 2147483647;
  state = t;
  ++draws;
  const Extended reciprocal = Extended(1) / 2147483647;
  return t * reciprocal;
}

// Gives 0 to n - 1 for a positive n, and takes one draw whatever n is.
int Random::Index(int n) { return static_cast<int>(Uniform() * n); }

void Group::Configure(double b, double c, double mu, double base, double dF, double dC, double bs) {
  benefit = b;
  cost = c;
  mutationRate = mu;
  baseline = base;
  deltaF = dF;
  deltaC = dC;
  exchangeBenefit = bs;
}

// Needs size below MaxMembers on entry. The stored fractions stay as they were until the next
// Census.
void Group::AddMember(Agent agent) {
  agents[size] = agent;
  agents[size].killed = false;
  size = size + 1;
}

// Later members move down one place, so their order holds but their positions change; a caller
// walking the group must allow for that.
Agent Group::RemoveMemberAt(int position) {
  const Agent copy = agents[position];
  for (int i = position + 1; i <= size - 1; ++i) agents[i - 1] = agents[i];
  size = size - 1;
  return copy;
}

void Group::RemoveKilled() {
  Agent work[MaxMembers];
  int count = 0;
  for (int i = 0; i < size; ++i)
    if (!agents[i].killed) work[count++] = agents[i];
  for (int i = 0; i < count; ++i) agents[i] = work[i];
  size = count;
}

// The fractions count members whose trait is 0, not 1. An empty group gets zeros, which avoids a
// division by zero.
void Group::Census() {
  if (size <= 0) {
    fA = 0;
    fP = 0;
    fPA = 0;
    return;
  }
  int nA = 0, nP = 0, nPA = 0;
  for (int i = 0; i < size; ++i) {
    if (agents[i].traitA == 0) ++nA;
    if (agents[i].traitP == 0) ++nP;
    if (agents[i].traitA == 0 && agents[i].traitP == 0) ++nPA;
  }
  fA = Store(static_cast<Extended>(nA) / size);
  fP = Store(static_cast<Extended>(nP) / size);
  fPA = Store(static_cast<Extended>(nPA) / size);
}

// Reproduce leaves payoffs as shares of the group's sum, and AccruePayoffs adds to what it finds,
// so they must be cleared before the next generation.
void Group::EndGeneration() {
  paired = false;
  engaged = false;
  for (int i = 0; i < size; ++i) {
    agents[i].payoff = 0;
    agents[i].killed = false;
  }
}

// Adds to the payoff, so an exchange benefit gained earlier in the generation is kept. With
// baseline 1, fA 0.25, benefit 0.02 and cost 0.01, a member gains 1.005, or 0.995 if its traitA is
// 0.
void Group::AccruePayoffs() {
  for (int i = 0; i < size; ++i) {
    Extended x = static_cast<Extended>(agents[i].payoff) + baseline;
    x = x + static_cast<Extended>(fA) * benefit;
    if (agents[i].traitA == 0) x = x - cost;
    agents[i].payoff = Store(x);
  }
}

namespace {
// The member whose weight makes the running total reach the draw, scanning
// from member 0; the scan never goes past the last member.
int FindParent(Random& random, const Agent* agents, int n) {
  // With weights 0.2, 0.3, 0.5 and a draw of 0.4, the total reaches 0.5 after two steps and member
  // 1 is returned. The draw is above 0, so the loop runs at least once and j - 1 is not negative.
  // If rounding leaves the total below the draw, the last member is taken.
  const double r = static_cast<double>(random.Uniform());
  double total = 0;
  int j = 0;
  while (total < r && j < n) {
    total = Store(static_cast<Extended>(total) + agents[j].payoff);
    j = j + 1;
  }
  return j - 1;
}
}  // namespace

// Replaces the whole group by its offspring at unchanged size. Payoffs become shares of their sum,
// and all first parents are drawn before any second parent. Each trait then takes two draws
// whether it mutates or not, so a group of n uses 6n draws.
void Group::Reproduce(Random& random) {
  const int n = size;
  if (n <= 0) return;
  double sum = 0;
  for (int k = 0; k < n; ++k) sum = Store(static_cast<Extended>(sum) + agents[k].payoff);
  for (int k = 0; k < n; ++k) agents[k].payoff = Store(Divide(agents[k].payoff, sum));

  // Offspring traits wait in buffer because the agents array still holds the parents; writing in
  // place would let later children inherit from earlier ones.
  int first[MaxMembers], second[MaxMembers], buffer[MaxMembers];
  for (int k = 0; k < n; ++k) first[k] = FindParent(random, agents, n);
  for (int k = 0; k < n; ++k) second[k] = FindParent(random, agents, n);

  for (int k = 0; k < n; ++k) {
    const Extended u = random.Uniform();
    if (u >= mutationRate) {
      const Extended c = random.Uniform();
      buffer[k] = c < 0.5 ? agents[first[k]].traitA : agents[second[k]].traitA;
    } else {
      buffer[k] = random.Index(2);
    }
  }
  for (int k = 0; k < n; ++k) agents[k].traitA = buffer[k];
  for (int k = 0; k < n; ++k) {
    const Extended u = random.Uniform();
    if (u >= mutationRate) {
      const Extended c = random.Uniform();
      buffer[k] = c < 0.5 ? agents[first[k]].traitP : agents[second[k]].traitP;
    } else {
      buffer[k] = random.Index(2);
    }
  }
  for (int k = 0; k < n; ++k) agents[k].traitP = buffer[k];
}

namespace {

// Wraps an index at most one cycle outside 0..n-1; with n 5, 5 becomes 0 and -1 becomes 4.
int CyclicIndex(int i, int n) {
  if (i >= n) return i - n;
  if (i < 0) return i + n;
  return i;
}

// Clears every mark, then takes one draw for each member with both traits 0 and for no other, so
// the number of draws depends on the group's makeup.
int FighterRule(Random& random, Group& g) {
  int count = 0;
  for (int i = 0; i < g.size; ++i) g.agents[i].killed = false;
  for (int i = 0; i < g.size; ++i) {
    if (IsParochialAltruist(g.agents[i])) {
      const Extended u = random.Uniform();
      if (u < g.deltaF) {
        g.agents[i].killed = true;
        ++count;
      }
    }
  }
  return count;
}

int MarkFighterDeaths(Random& random, Group& g) { return FighterRule(random, g); }

// A member that survived the fighter rule, even one with both traits 0, faces a second draw here.
// With deltaC 2.5, a d of 0.1 gives a chance of 0.25, and a d of 0.4 or more kills everyone left.
int MarkWarDeaths(Random& random, Group& g, double d, int withCivilians) {
  int count = FighterRule(random, g);
  if (withCivilians == 1) {
    for (int i = 0; i < g.size; ++i) {
      if (!g.agents[i].killed) {
        const Extended u = random.Uniform();
        if (u < static_cast<Extended>(g.deltaC) * d) {
          g.agents[i].killed = true;
          ++count;
        }
      }
    }
  }
  return count;
}

void AddExchangeBenefit(Group& g, int partners) {
  const double gain = Store(static_cast<Extended>(partners) * g.exchangeBenefit);
  for (int i = 0; i < g.size; ++i)
    if (IsTolerant(g.agents[i])) g.agents[i].payoff = Store(static_cast<Extended>(g.agents[i].payoff) + gain);
}

int TolerantCount(const Group& g) {
  int count = 0;
  for (int i = 0; i < g.size; ++i)
    if (IsTolerant(g.agents[i])) ++count;
  return count;
}

// Parents come from the first pool members only, and both may be the same one. The child is
// complete before it is added, so target may be the parents' own group. There is no mutation here.
void Breed(Random& random, const Group& parents, int pool, Group& target) {
  const int i1 = random.Index(pool);
  const int i2 = random.Index(pool);
  Agent child;
  child.traitA = random.Uniform() < 0.5 ? parents.agents[i1].traitA : parents.agents[i2].traitA;
  child.traitP = random.Uniform() < 0.5 ? parents.agents[i1].traitP : parents.agents[i2].traitP;
  child.payoff = 0;
  target.AddMember(child);
}

int ResolvePair(Random& random, Group& q, Group& r) {
  // The chance that at least one side is hostile: fractions of 0.5 and 0.5 give 0.75. A draw at or
  // above it means peaceful exchange.
  const Extended pc = static_cast<Extended>(q.fP) + r.fP - static_cast<Extended>(q.fP) * r.fP;
  const Extended u1 = random.Uniform();
  if (u1 >= pc) {
    // Both counts are taken first; each tolerant member then gains per tolerant member of the
    // other group.
    const int tolerantQ = TolerantCount(q);
    const int tolerantR = TolerantCount(r);
    AddExchangeBenefit(q, tolerantR);
    AddExchangeBenefit(r, tolerantQ);
    return 0;
  }
  const double d = Store(static_cast<Extended>(q.fPA) - r.fPA);
  if (d == 0) return 0;
  Group& high = d > 0 ? q : r;
  Group& low = d > 0 ? r : q;
  const double D = std::fabs(d);
  const Extended u2 = random.Uniform();
  if (u2 >= D) return 0;
  // The side with the larger fPA wins with a chance from one half up to one; a difference of 0.2
  // gives 0.6.
  const Extended h = (1 + static_cast<Extended>(D)) * 0.5;
  const Extended u3 = random.Uniform();
  if (u3 <= h) {
    const int kL = MarkWarDeaths(random, low, D, 1);
    const int kH = MarkFighterDeaths(random, high);
    low.RemoveKilled();
    high.RemoveKilled();
    // Taken after the dead are removed and then held fixed, so children appended to high never
    // become parents. Both groups regain their former sizes, the losers' places going to the
    // winners' offspring.
    const int P = high.size;
    for (int i = 0; i < kL; ++i) Breed(random, high, P, low);
    for (int i = 0; i < kH; ++i) Breed(random, high, P, high);
  } else {
    const int kL = MarkWarDeaths(random, low, D, 0);
    const int kH = MarkFighterDeaths(random, high);
    low.RemoveKilled();
    high.RemoveKilled();
    // Losses are mapped back from low and high to q and r so that refilling, and its draws, follow
    // the pair's order. Each group breeds from its own survivors here.
    const int lostQ = &q == &low ? kL : kH;
    const int lostR = &r == &low ? kL : kH;
    const int Pq = q.size;
    for (int i = 0; i < lostQ; ++i) Breed(random, q, Pq, q);
    const int Pr = r.size;
    for (int i = 0; i < lostR; ++i) Breed(random, r, Pr, r);
  }
  return 2;
}

}  // namespace

int IntergroupStage(Random& random, Group* groups, int numGroups, double kappa) {
  // A. Engagement.
  for (int g = 0; g < numGroups; ++g) groups[g].engaged = false;
  int count = 0;
  for (int g = 0; g < numGroups; ++g) {
    const Extended u = random.Uniform();
    if (u <= kappa) {
      groups[g].engaged = true;
      ++count;
    }
  }
  // Pairing needs an even count, so one more group is engaged if one is free: the drawn group, or
  // else the next free one going round. With 5 groups and a draw of 3, the search tries 4, 0, 1,
  // 2.
  if (count % 2 == 1) {
    const int t = random.Index(numGroups);
    if (!groups[t].engaged) {
      groups[t].engaged = true;
    } else {
      int i = t;
      for (int step = 0; step < numGroups; ++step) {
        i = CyclicIndex(i + 1, numGroups);
        if (!groups[i].engaged) {
          groups[i].engaged = true;
          break;
        }
      }
    }
  }

  // B. Pairing.
  for (int g = 0; g < numGroups; ++g) groups[g].paired = false;
  // Holds the engaged, still unpaired groups in ascending order. The group reached by the loop is
  // therefore at the front, and dropping the front entry keeps it from drawing itself. From 0, 2,
  // 5, 7, group 0 drawing position 1 takes 5 and leaves 2, 7.
  int pending[MaxEngagedGroups];
  int pendingCount = 0;
  for (int g = 0; g < numGroups; ++g) {
    if (groups[g].engaged) pending[pendingCount++] = g;
    else groups[g].paired = true;
  }
  for (int g = 0; g < numGroups; ++g) {
    if (!groups[g].engaged || groups[g].paired) continue;
    groups[g].paired = true;
    for (int i = 1; i < pendingCount; ++i) pending[i - 1] = pending[i];
    --pendingCount;
    const int pos = random.Index(pendingCount);
    const int p = pending[pos];
    groups[g].partner = p;
    groups[p].partner = g;
    groups[p].paired = true;
    for (int i = pos + 1; i < pendingCount; ++i) pending[i - 1] = pending[i];
    --pendingCount;
  }
  // The flag is reused by the sweep below, where it marks pairs already resolved so that each
  // meets once.
  for (int g = 0; g < numGroups; ++g) groups[g].paired = false;

  // C. Encounter sweep.
  int wars = 0;
  for (int q = 0; q < numGroups; ++q) {
    if (!groups[q].engaged || groups[q].paired) continue;
    const int r = groups[q].partner;
    wars += ResolvePair(random, groups[q], groups[r]);
    groups[q].paired = true;
    groups[r].paired = true;
  }
  return wars;
}

void MigrationStage(Random& random, Group* groups, int numGroups, double migrationRate, int groupSize) {
  auto pool = std::make_unique<Agent[]>(MaxMigrants);
  int poolCount = 0;
  for (int g = 0; g < numGroups; ++g) {
    const int n = groups[g].size;
    int slot = 0;
    for (int k = 0; k < n; ++k) {
      const Extended u = random.Uniform();
      // After a removal the next member sits in the same slot, so slot advances only past those
      // who stay, while k gives each original member one draw.
      if (u < migrationRate) pool[poolCount++] = groups[g].RemoveMemberAt(slot);
      else slot = slot + 1;
    }
  }
  // Lists a group once per free place, so a group with more room is drawn more often. A migrant
  // may return to its old group, and those left when places run out are dropped.
  int vacancies[MaxVacancies];
  int vacancyCount = 0;
  for (int g = 0; g < numGroups; ++g)
    for (int k = 0; k < groupSize - groups[g].size; ++k) vacancies[vacancyCount++] = g;
  while (poolCount > 0 && vacancyCount > 0) {
    const int v = random.Index(vacancyCount);
    const int m = random.Index(poolCount);
    groups[vacancies[v]].AddMember(pool[m]);
    for (int i = v + 1; i < vacancyCount; ++i) vacancies[i - 1] = vacancies[i];
    --vacancyCount;
    for (int i = m + 1; i < poolCount; ++i) pool[i - 1] = pool[i];
    --poolCount;
  }
}

namespace {
void AppendLine(std::string& log, int generation, const Group* groups, int numGroups, int wars) {
  int population = 0;
  for (int g = 0; g < numGroups; ++g) population += groups[g].size;
  double sumA = 0, sumP = 0, sumPA = 0;
  for (int g = 0; g < numGroups; ++g) {
    // Weights each group by its share of the population: sizes 10 and 30 with fA 0.2 and 0.6
    // average 0.5. An empty population raises the 0/0 fault.
    const Extended w = Divide(groups[g].size, population);
    sumA = Store(sumA + groups[g].fA * w);
    sumP = Store(sumP + groups[g].fP * w);
    sumPA = Store(sumPA + groups[g].fPA * w);
  }
  char line[160];
  std::snprintf(line, sizeof line, "%d   %g   %g    %g    %d\n", generation, sumA, sumP, sumPA, wars);
  log += line;
}
}  // namespace

// The loop stops before totalGenerations, so a change set at that generation never takes place.
RunOutcome Run(Random& random, const Parameters& p) { return Run(random, p, p.totalGenerations, p); }

RunOutcome Run(Random& random, const Parameters& first, int changeAt, const Parameters& later) {
  RunOutcome outcome;
  Parameters p = first;
  auto groups = std::make_unique<Group[]>(MaxGroups);
  const int numGroups = p.numGroups;
  try {
    for (int g = 0; g < numGroups; ++g)
      groups[g].Configure(p.benefit, p.cost, p.mutationRate, p.baseline, p.deltaF, p.deltaC, p.exchangeBenefit);
    const int state1 = 0, state2 = 0;
    // One threshold per trait, at most about 0.1, is shared by all groups, so most founders get
    // the value 1.
    const double seedA = Store(random.Uniform() * 0.1 + state1 * 0.1);
    const double seedP = Store(random.Uniform() * 0.1 + state2 * 0.1);
    for (int g = 0; g < numGroups; ++g) {
      for (int k = 0; k < p.groupSize; ++k) {
        Agent a;
        const Extended u = random.Uniform();
        a.traitA = u >= seedA ? 1 : 0;
        const Extended v = random.Uniform();
        a.traitP = v >= seedP ? 1 : 0;
        groups[g].AddMember(a);
      }
    }
    for (int g = 0; g < numGroups; ++g) groups[g].Census();
    outcome.log += "generation   fA   fP  fPA   num_of_groups_having_a_war\n";

    for (int generation = 0; generation < first.totalGenerations; ++generation) {
      if (generation == changeAt) {
        // The stages read kappa, migrationRate and groupSize from p, while the rest reaches them
        // through Configure, so both must be updated. A new groupSize acts only through the
        // vacancies in migration.
        p = later;
        for (int g = 0; g < numGroups; ++g)
          groups[g].Configure(p.benefit, p.cost, p.mutationRate, p.baseline, p.deltaF, p.deltaC, p.exchangeBenefit);
      }
      for (int g = 0; g < numGroups; ++g) groups[g].Census();
      const int wars = IntergroupStage(random, groups.get(), numGroups, p.kappa);
      for (int g = 0; g < numGroups; ++g) groups[g].Census();
      for (int g = 0; g < numGroups; ++g) {
        groups[g].AccruePayoffs();
        groups[g].Census();
      }
      for (int g = 0; g < numGroups; ++g) groups[g].Reproduce(random);
      for (int g = 0; g < numGroups; ++g) groups[g].Census();
      MigrationStage(random, groups.get(), numGroups, p.migrationRate, p.groupSize);
      for (int g = 0; g < numGroups; ++g) groups[g].Census();
      AppendLine(outcome.log, generation, groups.get(), numGroups, wars);
      for (int g = 0; g < numGroups; ++g) groups[g].EndGeneration();
    }
  } catch (const ArithmeticFault& fault) {
    // The log keeps the lines of the generations completed before the fault.
    outcome.error = fault.what();
  }
  return outcome;
}

}  // namespace reference
