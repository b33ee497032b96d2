// Resettlement, with its lists held in vectors.
//
// Matches Resettle (migration.cpp), for every pool (up to MaxMigrants).
//
// The free places: the 32 running counts of FreePlaces, two vectors of
// sixteen 16-bit lanes. A place's group is the number of running counts
// not above its rank, and taking the place out lowers the counts above the
// rank by one:
//
//   through:  3  3  5  9  9 ...    rank 4:  above?  0 0 1 1 1 ...
//   group = 32 - (lanes above) = 2;  through += above (-1 where above)
//
// The waiting migrants: for each run of 16 pool slots, the places in the
// run of those still waiting, in order, one to a nibble of a 64-bit word;
// and the running count of waiting migrants through each run, sixteen runs
// to a vector and as many vectors as the pool needs (one for up to 256
// migrants, four for 1,024). The run of a rank is again the number of
// counts not above it; the count before the run is the largest of those
// (the counts rise run by run; 0 before the first run), and the migrant is
// the (rank - before)-th nibble of the run's word, which then closes up:
//
//   run 2, rank 37, 35 before it:  places  ... 9 7 4 3 1   (nibbles from the right)
//   migrant: nibble 2, place 4, pool slot 2 * 16 + 4 = 36;  places ... 9 7 3 1
//
// A step reads and writes only that run's word, so steps in other runs do
// not wait for it.
#include <algorithm>

#include "model/kernels/kernels.h"
#include "model/kernels/vector.h"

namespace {
using namespace vec;

constexpr int Run = 16;                  // pool slots per run
constexpr int RunsPerVector = I16::Lanes;
constexpr int PoolPerVector = Run * RunsPerVector;
constexpr int MaxRunVectors = (MaxMigrants + PoolPerVector - 1) / PoolPerVector;
static_assert(FreePlaces::Lanes == 2 * I16::Lanes, "the running counts of the places fill two vectors");
static_assert(MaxMigrants <= 32767, "the running counts of the migrants fit 16-bit lanes");

// The migrants still waiting in a run of 16 pool slots: their places in
// the run (0 to 15), in pool order, one to a nibble from the lowest.
struct WaitingRun {
  std::uint64_t places = 0xfedcba9876543210u;

  // The place of the k-th migrant still waiting, who then leaves the list:
  // the places after it move down a nibble.
  int Take(int k) {
    const int place = static_cast<int>(places >> (4 * k) & 0xf);
    const std::uint64_t before = (std::uint64_t{1} << (4 * k)) - 1;
    places = (places & before) | (places >> 4 & ~before);
    return place;
  }
};

template <int Vectors>
PA_KERNEL void ResettleWith(CGroup* groups, const CAgent* pool, int departed, const FreePlaces& places,
                            const std::int32_t* draws, int placements) {
  constexpr int Runs = Vectors * RunsPerVector;
  const int placeCount = places.count;
  I16 placesLow = Load<std::int16_t>(places.through);
  I16 placesHigh = Load<std::int16_t>(places.through + I16::Lanes);
  WaitingRun waiting[Runs];
  I16 waitingThrough[Vectors];
  for (int v = 0; v < Vectors; ++v) {
    std::int16_t through[RunsPerVector];
    for (int r = 0; r < RunsPerVector; ++r)
      through[r] = static_cast<std::int16_t>(std::min(departed, Run * (v * RunsPerVector + r + 1)));
    waitingThrough[v] = Load<std::int16_t>(through);
  }
  // The ranks of every place and migrant drawn, worked out beforehand: they
  // depend on the draws and the placement's number alone.
  std::int16_t placeRanks[MaxMigrants], migrantRanks[MaxMigrants];
  for (int n = 0; n < placements; ++n) {
    placeRanks[n] = static_cast<std::int16_t>(IndexOfState(draws[2 * n], placeCount - n));
    migrantRanks[n] = static_cast<std::int16_t>(IndexOfState(draws[2 * n + 1], departed - n));
  }
  for (int n = 0; n < placements; ++n) {
    const I16 place = Broadcast(placeRanks[n]);
    const I16 placesAboveLow = placesLow > place;
    const I16 placesAboveHigh = placesHigh > place;
    placesLow += placesAboveLow;
    placesHigh += placesAboveHigh;

    const int rank = migrantRanks[n];
    const I16 migrant = Broadcast(migrantRanks[n]);
    I16 runsAbove[Vectors];
    // The migrants before the rank's run: the largest count not above the
    // rank (the counts rise run by run), 0 in the first run.
    I16 notAbove = Zero<std::int16_t>();
    for (int v = 0; v < Vectors; ++v) {
      runsAbove[v] = waitingThrough[v] > migrant;
      notAbove = Max(notAbove, waitingThrough[v] & ~runsAbove[v]);
      waitingThrough[v] += runsAbove[v];
    }
    const int group = FreePlaces::Lanes - CountLanes(placesAboveLow, placesAboveHigh);
    int run = Runs;
    for (int v = 0; v + 1 < Vectors; v += 2) run -= CountLanes(runsAbove[v], runsAbove[v + 1]);
    if constexpr (Vectors % 2 == 1) run -= CountLanes(runsAbove[Vectors - 1]);

    groups[group].AddMember(pool[Run * run + waiting[run].Take(rank - MaxLanes(notAbove))]);
  }
}
}  // namespace

PA_KERNEL void ResettleFromRuns(CGroup* groups, const CAgent* pool, int departed, const FreePlaces& places,
                                const std::int32_t* draws, int placements) {
  if (placements <= 0) return;
  switch ((departed + PoolPerVector - 1) / PoolPerVector) {
    case 1: ResettleWith<1>(groups, pool, departed, places, draws, placements); break;
    case 2: ResettleWith<2>(groups, pool, departed, places, draws, placements); break;
    case 3: ResettleWith<3>(groups, pool, departed, places, draws, placements); break;
    default: ResettleWith<MaxRunVectors>(groups, pool, departed, places, draws, placements); break;
  }
}
