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
// The waiting migrants: a 16-bit mask for each run of 16 pool slots, and
// the running count of waiting migrants through each run, sixteen runs to a
// vector and as many vectors as the pool needs (one for up to 256 migrants,
// four for 1,024). The run of a rank is again the number of counts not
// above it; the count before the run is read from the counts as they stood
// (a copy in memory), and the migrant is the (rank - before)-th set bit of
// the run's mask. A step reads and writes only that run's mask, so steps
// in other runs do not wait for it.
//
// One sum over the lanes counts the lanes above both ranks: the places' in
// the low byte of the sum, the runs' in the high byte.
#include <algorithm>
#include <array>

#include "model/kernels/kernels.h"
#include "model/kernels/vector.h"

namespace {
using namespace vec;

constexpr int Run = 16;                  // pool slots per mask
constexpr int RunsPerVector = I16::Lanes;
constexpr int PoolPerVector = Run * RunsPerVector;
constexpr int MaxRunVectors = (MaxMigrants + PoolPerVector - 1) / PoolPerVector;
static_assert(FreePlaces::Lanes == 2 * I16::Lanes, "the running counts of the places fill two vectors");
// The sum of the lanes above: at most 32 places' in the low byte, and at
// most 16 for each vector of runs times 256 above it, within 16 bits.
static_assert(2 * I16::Lanes < 256 && 2 * I16::Lanes + 256 * MaxRunVectors * RunsPerVector < 32768);

// The position of the k-th set bit (from 0) of each byte; 8 where there is none.
constexpr std::array<std::array<std::uint8_t, 8>, 256> MakeBitPositions() {
  std::array<std::array<std::uint8_t, 8>, 256> positions{};
  for (int byte = 0; byte < 256; ++byte) {
    int k = 0;
    for (auto& p : positions[byte]) p = 8;
    for (int bit = 0; bit < 8; ++bit)
      if (byte >> bit & 1) positions[byte][k++] = static_cast<std::uint8_t>(bit);
  }
  return positions;
}
constexpr auto BitPositions = MakeBitPositions();

// The position of the k-th set bit of a 16-bit mask that has more than k.
PA_KERNEL inline int NthSetBit(unsigned mask, int k) {
  const int inLow = __builtin_popcount(mask & 0xff);
  const bool high = k >= inLow;
  const unsigned byte = high ? mask >> 8 : mask & 0xff;
  return BitPositions[byte][high ? k - inLow : k] + (high ? 8 : 0);
}

template <int Vectors>
PA_KERNEL void ResettleWith(CGroup* groups, const CAgent* pool, int departed, const FreePlaces& places,
                            const std::int32_t* draws, int placements) {
  constexpr int Runs = Vectors * RunsPerVector;
  I16 placesLow = Load<std::int16_t>(places.through);
  I16 placesHigh = Load<std::int16_t>(places.through + I16::Lanes);
  std::uint16_t waiting[Runs];
  alignas(32) std::int16_t through[Runs];
  for (int run = 0; run < Runs; ++run) {
    const int inRun = std::clamp(departed - Run * run, 0, Run);
    waiting[run] = static_cast<std::uint16_t>((1u << inRun) - 1);
    through[run] = static_cast<std::int16_t>(std::min(departed, Run * (run + 1)));
  }
  I16 waitingThrough[Vectors];
  for (int v = 0; v < Vectors; ++v) waitingThrough[v] = Load<std::int16_t>(through + v * RunsPerVector);
  for (int n = 0; n < placements; ++n) {
    const I16 place = Broadcast(static_cast<std::int16_t>(IndexOfState(draws[2 * n], places.count - n)));
    const I16 placesAboveLow = placesLow > place;
    const I16 placesAboveHigh = placesHigh > place;
    placesLow += placesAboveLow;
    placesHigh += placesAboveHigh;

    const int rank = IndexOfState(draws[2 * n + 1], departed - n);
    const I16 migrant = Broadcast(static_cast<std::int16_t>(rank));
    I16 runsAbove = Zero<std::int16_t>();
    for (int v = 0; v < Vectors; ++v) {
      Store(through + v * RunsPerVector, waitingThrough[v]);
      const I16 above = waitingThrough[v] > migrant;
      runsAbove += above;
      waitingThrough[v] += above;
    }
    // Minus the lanes above: places in the low byte, runs in the high byte.
    const int lanesAbove = -SumLanes((placesAboveLow + placesAboveHigh) + (runsAbove << 8));
    const int group = FreePlaces::Lanes - (lanesAbove & 0xff);
    const int run = Runs - (lanesAbove >> 8);

    const int before = run > 0 ? through[run - 1] : 0;
    const int bit = NthSetBit(waiting[run], rank - before);
    waiting[run] = static_cast<std::uint16_t>(waiting[run] & ~(1u << bit));
    groups[group].AddMember(pool[Run * run + bit]);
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
