#include "model/migration.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "model/random.h"
#include "model/vector_code.h"

namespace {
// Copies a whole record, padding and all, in two moves through registers.
inline void CopyRecord(const CAgent* from, CAgent* to) {
  static_assert(sizeof(CAgent) == 24);
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  std::uint64_t tail;
  std::memcpy(&tail, reinterpret_cast<const char*>(from) + 16, sizeof tail);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
  std::memcpy(reinterpret_cast<char*>(to) + 16, &tail, sizeof tail);
}

// The migrant pool, left uninitialised: only its first entries are ever written and read.
union MigrantPool {
  MigrantPool() {}
  CAgent agents[MaxMigrants];
};

// The lists of free places and of waiting migrants are only ever read by
// rank (the entry at a drawn position) and shrunk by taking out the entry of
// a rank, the rest keeping their order. Instead of moving entries, each is
// kept as counts with running totals, which give the entry of a rank and
// take it out at once.

// The free places: the list they stand for is every group's index repeated
// as often as the group has free places, in group order.
struct FreePlaces {
  static constexpr std::int16_t Beyond = 32767;  // above every rank
  alignas(32) std::int16_t through[32];          // places in groups 0 .. g
  int count = 0;

  void Init(const CGroup* groups, int numGroups, int groupSize) {
    for (int g = 0; g < 32; ++g) {
      if (g < numGroups) count += std::max(groupSize - groups[g].size, 0);
      through[g] = g < numGroups ? static_cast<std::int16_t>(count) : Beyond;
    }
  }
  // The group of the place at `rank`; the place is taken out.
  int TakeAt(int rank) {
    int g = 0;
    while (through[g] <= rank) ++g;
    for (int h = g; h < 32; ++h) --through[h];
    --count;
    return g;
  }
};

// The waiting migrants: a bit per pool slot, in pool order, and the running
// count of waiting migrants through each 64-slot word.
struct WaitingMigrants {
  static constexpr int Words = (MaxMigrants + 63) / 64;
  static_assert(Words == 16);
  std::uint64_t waiting[Words];
  alignas(32) std::int16_t through[Words];
  int count = 0;

  explicit WaitingMigrants(int departed) : count(departed) {
    for (int w = 0; w < Words; ++w) {
      const int inWord = std::clamp(departed - 64 * w, 0, 64);
      waiting[w] = inWord == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inWord) - 1;
      through[w] = static_cast<std::int16_t>(std::min(departed, 64 * (w + 1)));
    }
  }
  // The pool slot of the migrant at `rank`; the migrant is taken out.
  int TakeAt(int rank) {
    int w = 0;
    while (through[w] <= rank) ++w;
    int within = rank - (w > 0 ? through[w - 1] : 0);
    std::uint64_t word = waiting[w];
    while (within-- > 0) word &= word - 1;
    const int bit = __builtin_ctzll(word);
    waiting[w] &= ~(std::uint64_t{1} << bit);
    for (int v = w; v < Words; ++v) --through[v];
    --count;
    return 64 * w + bit;
  }
};

// Resettlement: a place is drawn, then a migrant, until either runs out.
// `draws` holds two states per placement.
void Resettle(CGroup* groups, const MigrantPool& pool, FreePlaces& places, WaitingMigrants& migrants,
              const std::int32_t* draws, int placements) {
  for (int n = 0; n < placements; ++n) {
    const int group = places.TakeAt(IndexOfState(draws[2 * n], places.count));
    groups[group].AddMember(pool.agents[migrants.TakeAt(IndexOfState(draws[2 * n + 1], migrants.count))]);
  }
}

// The same for a pool of at most 256 migrants, with running totals held in
// registers. The free places: their running totals, 32 to a vector pair,
// compared with the rank side by side. The waiting migrants: a 16-bit mask
// for each run of 16 pool slots, and the running count of waiting migrants
// through each run, sixteen to a vector. The run of a rank is the number of
// counts not above it; the count before it is the largest of those. A step
// then reads and writes only that run's mask, so steps in other runs do not
// wait for each other.
constexpr int RegisterPool = 256;
__attribute__((target("avx2,bmi2,popcnt"))) void ResettleAvx2(CGroup* groups, const MigrantPool& pool,
                                                              const FreePlaces& places, int departed,
                                                              const std::int32_t* draws, int placements) {
  __m256i placesLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(places.through));
  __m256i placesHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(places.through + 16));
  std::uint16_t waiting[16];
  alignas(32) std::int16_t through[16];
  for (int run = 0; run < 16; ++run) {
    const int inRun = std::clamp(departed - 16 * run, 0, 16);
    waiting[run] = static_cast<std::uint16_t>((1u << inRun) - 1);
    through[run] = static_cast<std::int16_t>(std::min(departed, 16 * (run + 1)));
  }
  __m256i waitingThrough = _mm256_load_si256(reinterpret_cast<const __m256i*>(through));
  const __m256i flip = _mm256_set1_epi16(-1);
  for (int n = 0; n < placements; ++n) {
    // The group is the number of running totals not above the rank; the
    // totals above it, those of that group and after, drop by one.
    const __m256i place = _mm256_set1_epi16(static_cast<short>(IndexOfState(draws[2 * n], places.count - n)));
    const __m256i aboveLow = _mm256_cmpgt_epi16(placesLow, place);
    const __m256i aboveHigh = _mm256_cmpgt_epi16(placesHigh, place);
    const int group = 32 - (__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(aboveLow))) +
                            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(aboveHigh)))) / 2;
    placesLow = _mm256_add_epi16(placesLow, aboveLow);
    placesHigh = _mm256_add_epi16(placesHigh, aboveHigh);

    // The same for the migrant: its run; the count before the run, the
    // largest count not above the rank, found as the smallest complement
    // (the others are flipped to all ones, so the first run gets 0); and
    // its bit in the run's mask.
    const int rank = IndexOfState(draws[2 * n + 1], departed - n);
    const __m256i above = _mm256_cmpgt_epi16(waitingThrough, _mm256_set1_epi16(static_cast<short>(rank)));
    const int run = 16 - __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(above))) / 2;
    const __m256i complement = _mm256_or_si256(_mm256_xor_si256(waitingThrough, flip), above);
    const __m128i halves = _mm_min_epu16(_mm256_castsi256_si128(complement), _mm256_extracti128_si256(complement, 1));
    const int before = 0xffff ^ (_mm_cvtsi128_si32(_mm_minpos_epu16(halves)) & 0xffff);
    const int bit = __builtin_ctz(_pdep_u32(1u << (rank - before), waiting[run]));
    waiting[run] = static_cast<std::uint16_t>(waiting[run] & ~(1u << bit));
    waitingThrough = _mm256_add_epi16(waitingThrough, above);
    groups[group].AddMember(pool.agents[16 * run + bit]);
  }
}
}  // namespace

void MigrationStage(CGroup* groups, int numGroups, double migrationRate, int groupSize) {
  // Emigration: each member is decided once, in slot order, by one draw.
  // Those who leave join the pool in order of departure; those who stay
  // close ranks in their order, as removing each leaver in turn would.
  // Every member is written to both places and only the right count moves
  // on, which spares a branch on a coin-like outcome.
  MigrantPool pool;
  int population = 0;
  for (int g = 0; g < numGroups; ++g) population += groups[g].size;
  const std::int32_t* draws = TakeRandomStates(population);
  const ChanceThreshold leaves = ChanceThreshold::Below(migrationRate);
  CAgent* poolEnd = pool.agents;
  for (int g = 0; g < numGroups; ++g) {
    CGroup& group = groups[g];
    const int size = group.size;
    CAgent* staying = group.agents;
    for (int i = 0; i < size; ++i) {
      const bool leaving = leaves.Passes(draws[i]);
      CopyRecord(&group.agents[i], poolEnd);
      CopyRecord(&group.agents[i], staying);
      poolEnd += leaving;
      staying += !leaving;
    }
    draws += size;
    group.size = static_cast<int>(staying - group.agents);
  }
  const int departed = static_cast<int>(poolEnd - pool.agents);

  // Free places, in group order, and the migrants in order of departure.
  FreePlaces places;
  places.Init(groups, numGroups, groupSize);
  const int placements = std::min(departed, places.count);
  draws = TakeRandomStates(2 * placements);
  if (VectorCodeEnabled() && departed <= RegisterPool) {
    ResettleAvx2(groups, pool, places, departed, draws, placements);
  } else {
    WaitingMigrants migrants(departed);
    Resettle(groups, pool, places, migrants, draws, placements);
  }
}
