#include "model/intergroup.h"

#include <algorithm>
#include <cmath>

// Every group of a run fits the pairing's pending list.
static_assert(MaxGroups <= MaxEngagedGroups);


int CyclicIndex(int i, int n) {
  if (i >= n) return i - n;
  if (i < 0) return i + n;
  return i;
}

int MarkFighterDeaths(CGroup& group, RandomSource& random) {
  return MarkWarDeaths(group, 0, 0, random);
}

int MarkWarDeaths(CGroup& group, double d, int withCivilians, RandomSource& random) {
  int marked = 0;
  for (int i = 0; i < group.size; ++i) group.agents[i].killed = false;
  for (int i = 0; i < group.size; ++i) {
    CAgent& member = group.agents[i];
    if (member.IsParochialAltruist() && group.fighterDeathTest.Draw(random)) {
      member.killed = true;
      ++marked;
    }
  }
  if (withCivilians == 1) {
    // A civilian dies when the draw is below deltaC d, the extended product.
    const ChanceThreshold civilianDies = ChanceThreshold::Below(static_cast<Extended>(group.deltaC) * d);
    for (int i = 0; i < group.size; ++i) {
      CAgent& member = group.agents[i];
      if (!member.killed && civilianDies.Draw(random)) {
        member.killed = true;
        ++marked;
      }
    }
  }
  return marked;
}

void AddExchangeBenefit(CGroup& group, int partners) {
  const double gain = StoreDouble(static_cast<Extended>(partners) * group.exchangeBenefit);
  // Payoffs are usually still 0 here, and 0 + gain is the gain itself; the
  // extended sum is formed only for other payoffs. Parochial members keep
  // their payoff as it is.
  const bool zeroGain = gain == 0;
  for (int i = 0; i < group.size; ++i) {
    CAgent& member = group.agents[i];
    const double payoff = member.payoff;
    double gained = gain;
    if (payoff != 0 || zeroGain) [[unlikely]] gained = static_cast<double>(payoff + static_cast<Extended>(gain));
    member.payoff = member.IsTolerant() ? gained : payoff;
    if (std::isinf(member.payoff)) [[unlikely]] throw ArithmeticError(ArithmeticFault::Overflow);
  }
}

namespace {
int TolerantCount(const CGroup& group) {
  int count = 0;
  for (int i = 0; i < group.size; ++i) count += group.agents[i].IsTolerant();
  return count;
}

// Appends `count` new members to the target, each bred from two parents
// among the first `pool` members of the parent group: two index draws, then
// a coin for each trait. No mutation. With no survivors (pool 0) both draws
// give slot 0, which still holds the group's former first member.
void Refill(CGroup& target, const CGroup& parents, int pool, int count, RandomSource& random) {
  for (int n = 0; n < count; ++n) {
    const int i1 = random.DrawIndex(pool);
    const int i2 = random.DrawIndex(pool);
    CAgent child;
    child.traitA = random.DrawCoin() ? parents.agents[i1].traitA : parents.agents[i2].traitA;
    child.traitP = random.DrawCoin() ? parents.agents[i1].traitP : parents.agents[i2].traitP;
    target.AddMember(child);
  }
}

// H prevails: L loses fighters and civilians, H fighters; both are refilled
// from H's survivors.
void Conquest(CGroup& high, CGroup& low, double d, RandomSource& random) {
  const int lostLow = MarkWarDeaths(low, d, 1, random);
  const int lostHigh = MarkFighterDeaths(high, random);
  low.RemoveKilled();
  high.RemoveKilled();
  const int survivors = high.size;
  Refill(low, high, survivors, lostLow, random);
  Refill(high, high, survivors, lostHigh, random);
}

// Neither side prevails: both lose fighters only and each is refilled from
// its own survivors, q's losses first.
void StandOff(CGroup& q, CGroup& r, CGroup& high, CGroup& low, double d, RandomSource& random) {
  const int lostLow = MarkWarDeaths(low, d, 0, random);
  const int lostHigh = MarkFighterDeaths(high, random);
  low.RemoveKilled();
  high.RemoveKilled();
  const int lostQ = &q == &low ? lostLow : lostHigh;
  const int lostR = &r == &low ? lostLow : lostHigh;
  Refill(q, q, q.size, lostQ, random);
  Refill(r, r, r.size, lostR, random);
}

// Resolves the encounter of q (the lower index) and r. Returns the number of
// groups at war: 2 or 0.
int ResolvePair(CGroup& q, CGroup& r, RandomSource& random) {
  const double conflictChance = StoreDouble(static_cast<Extended>(q.fP) + r.fP - static_cast<Extended>(q.fP) * r.fP);
  if (!(random.RandomUniform() < conflictChance)) {
    const int tolerantQ = TolerantCount(q), tolerantR = TolerantCount(r);
    AddExchangeBenefit(q, tolerantR);
    AddExchangeBenefit(r, tolerantQ);
    return 0;
  }
  const double d = StoreDouble(static_cast<Extended>(q.fPA) - r.fPA);
  if (d == 0) return 0;
  CGroup& high = d > 0 ? q : r;
  CGroup& low = d > 0 ? r : q;
  const double dAbs = std::fabs(d);
  if (!(random.RandomUniform() < dAbs)) return 0;
  const double conquestLimit = StoreDouble((1 + static_cast<Extended>(dAbs)) * 0.5);
  if (random.RandomUniform() <= conquestLimit)
    Conquest(high, low, dAbs, random);
  else
    StandOff(q, r, high, low, dAbs, random);
  return 2;
}

// Pending list of the pairing: engaged groups not yet paired, in increasing
// index order; removal keeps the order.
struct PendingList {
  int entries[MaxEngagedGroups];
  int count = 0;
  void Append(int g) { entries[count++] = g; }
  void RemoveAt(int pos) {
    std::copy(entries + pos + 1, entries + count, entries + pos);
    --count;
  }
};
}  // namespace

int IntergroupStage(CGroup* groups, int numGroups, double kappa, RandomSource& random) {
  // Engagement: one draw per group.
  for (int g = 0; g < numGroups; ++g) groups[g].engaged = false;
  const ChanceThreshold engagement = ChanceThreshold::AtMost(kappa);
  int engagedCount = 0;
  for (int g = 0; g < numGroups; ++g) {
    if (engagement.Draw(random)) {
      groups[g].engaged = true;
      ++engagedCount;
    }
  }
  if (engagedCount % 2 != 0) {
    // One more group takes part: the drawn one, or the next one up (cyclically)
    // not yet engaged. Should every group be engaged (an odd number of
    // groups), the drawn one drops out instead.
    const int drawn = random.DrawIndex(numGroups);
    int g = drawn;
    for (int step = 0; step < numGroups && groups[g].engaged; ++step) g = CyclicIndex(g + 1, numGroups);
    groups[g].engaged = !groups[g].engaged;
  }

  // Pairing: each group, in index order, is matched with a partner drawn
  // from the engaged groups above it that are still unpaired.
  PendingList pending;
  for (int g = 0; g < numGroups; ++g) groups[g].paired = false;
  for (int g = 0; g < numGroups; ++g) {
    if (groups[g].engaged) pending.Append(g);
    else groups[g].paired = true;
  }
  for (int g = 0; g < numGroups; ++g) {
    if (!groups[g].engaged || groups[g].paired) continue;
    groups[g].paired = true;
    pending.RemoveAt(0);
    const int pos = random.DrawIndex(pending.count);
    const int p = pending.entries[pos];
    groups[g].partner = p;
    groups[p].partner = g;
    groups[p].paired = true;
    pending.RemoveAt(pos);
  }

  // Encounters, in increasing order of the pair's lower index.
  for (int g = 0; g < numGroups; ++g) groups[g].paired = false;
  int wars = 0;
  for (int q = 0; q < numGroups; ++q) {
    if (!groups[q].engaged || groups[q].paired) continue;
    const int r = groups[q].partner;
    wars += ResolvePair(groups[q], groups[r], random);
    groups[q].paired = true;
    groups[r].paired = true;
  }
  return wars;
}
