#include "model/migration.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/random.h"

namespace {
// The migrant pool, left uninitialised: only its first entries are ever written and read.
union MigrantPool {
  MigrantPool() {}
  CAgent agents[MaxMigrants];
};

// An ordered list of small entries; removing one moves every following
// entry forward, so later index draws see the same order as ever. The move
// is done as one fixed-size block copy when the tail is short (the usual
// case), which costs no branch on the tail's length; the entries past the
// end that it overwrites are spare room.
template <typename Entry, int Capacity>
struct OrderedList {
  static constexpr int Window = 128;  // entries
  Entry entries[Capacity + Window];
  int count = 0;
  void Append(Entry e) { entries[count++] = e; }
  Entry TakeAt(int pos) {
    const Entry e = entries[pos];
    const int tail = count - pos - 1;
    if (tail <= Window) [[likely]] {
      unsigned char block[Window * sizeof(Entry)];
      std::memcpy(block, entries + pos + 1, sizeof block);
      std::memcpy(entries + pos, block, sizeof block);
    } else {
      std::copy(entries + pos + 1, entries + count, entries + pos);
    }
    --count;
    return e;
  }
};
}  // namespace

__attribute__((target_clones("avx2", "default")))
void MigrationStage(CGroup* groups, int numGroups, double migrationRate, int groupSize) {
  // Emigration: each member is decided once, in slot order, by one draw.
  // Those who leave join the pool in order of departure; those who stay
  // close ranks in their order, as removing each leaver in turn would.
  // Every member is written to both places and only the right count moves
  // on, which spares a branch on a coin-like outcome.
  MigrantPool pool;
  int departed = 0;
  int population = 0;
  for (int g = 0; g < numGroups; ++g) population += groups[g].size;
  const std::int32_t* draws = TakeRandomStates(population);
  const ChanceThreshold leaves = ChanceThreshold::Below(migrationRate);
  for (int g = 0; g < numGroups; ++g) {
    CGroup& group = groups[g];
    int stay = 0;
    for (int i = 0; i < group.size; ++i) {
      const bool leaving = leaves.Passes(*draws++);
      const CAgent member = group.agents[i];
      pool.agents[departed] = member;
      group.agents[stay] = member;
      departed += leaving;
      stay += !leaving;
    }
    group.size = stay;
  }

  // Free places: one entry per missing member, naming its group, in group order.
  OrderedList<std::uint8_t, MaxVacancies> vacancies;
  for (int g = 0; g < numGroups; ++g)
    for (int k = groups[g].size; k < groupSize; ++k) vacancies.Append(static_cast<std::uint8_t>(g));

  // Resettlement: a place is drawn, then a migrant, until either runs out.
  // The pool's records stay where they are; the list orders their indices.
  OrderedList<std::uint16_t, MaxMigrants> migrants;
  for (int m = 0; m < departed; ++m) migrants.Append(static_cast<std::uint16_t>(m));
  const int placements = std::min(migrants.count, vacancies.count);
  draws = TakeRandomStates(2 * placements);
  for (int n = 0; n < placements; ++n) {
    const int v = IndexOfState(draws[2 * n], vacancies.count);
    const int m = IndexOfState(draws[2 * n + 1], migrants.count);
    groups[vacancies.TakeAt(v)].AddMember(pool.agents[migrants.TakeAt(m)]);
  }
}
