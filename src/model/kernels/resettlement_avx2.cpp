// Resettlement of at most 256 migrants, with its lists held in registers.
//
// Matches Resettle (migration.cpp).
//
// The free places: the 32 running counts of FreePlaces, sixteen 16-bit
// lanes to a vector. A place's group is the number of running counts not
// above its rank, and taking the place out lowers the counts above the rank
// by one:
//
//   through:  3  3  5  9  9 ...    rank 4:  above?  0 0 1 1 1 ...
//   group = 32 - popcount(above) = 2;  through += above (-1 where above)
//
// The waiting migrants: a 16-bit mask for each run of 16 pool slots, and
// the running count of waiting migrants through each run, sixteen runs to a
// vector. The run of a rank is the number of counts not above it; the count
// before the run is the largest of those, found as the smallest complement
// (the others set to all ones, so the first run gets 0); the migrant is the
// (rank - before)-th set bit of the run's mask (pdep). A step then reads and
// writes only that run's mask, so steps in other runs do not wait for it.
#include <immintrin.h>

#include <algorithm>

#include "model/kernels/kernels.h"

namespace {
constexpr int Run = 16;                         // pool slots per mask
constexpr int Runs = ResettleAvx2Pool / Run;    // masks, one 16-bit lane each
static_assert(Runs == 16, "the running counts of the runs fill one vector");
static_assert(FreePlaces::Lanes == 32, "the running counts of the places fill two vectors");
}  // namespace

__attribute__((target("avx2,bmi2,popcnt"))) void ResettleAvx2(CGroup* groups, const CAgent* pool, int departed,
                                                              const FreePlaces& places, const std::int32_t* draws,
                                                              int placements) {
  __m256i placesLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(places.through));
  __m256i placesHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(places.through + 16));
  std::uint16_t waiting[Runs];
  alignas(32) std::int16_t through[Runs];
  for (int run = 0; run < Runs; ++run) {
    const int inRun = std::clamp(departed - Run * run, 0, Run);
    waiting[run] = static_cast<std::uint16_t>((1u << inRun) - 1);
    through[run] = static_cast<std::int16_t>(std::min(departed, Run * (run + 1)));
  }
  __m256i waitingThrough = _mm256_load_si256(reinterpret_cast<const __m256i*>(through));
  const __m256i flip = _mm256_set1_epi16(-1);
  for (int n = 0; n < placements; ++n) {
    const __m256i place = _mm256_set1_epi16(static_cast<short>(IndexOfState(draws[2 * n], places.count - n)));
    const __m256i aboveLow = _mm256_cmpgt_epi16(placesLow, place);
    const __m256i aboveHigh = _mm256_cmpgt_epi16(placesHigh, place);
    const int group = FreePlaces::Lanes - (__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(aboveLow))) +
                                           __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(aboveHigh)))) / 2;
    placesLow = _mm256_add_epi16(placesLow, aboveLow);
    placesHigh = _mm256_add_epi16(placesHigh, aboveHigh);

    const int rank = IndexOfState(draws[2 * n + 1], departed - n);
    const __m256i above = _mm256_cmpgt_epi16(waitingThrough, _mm256_set1_epi16(static_cast<short>(rank)));
    const int run = Runs - __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(above))) / 2;
    const __m256i complement = _mm256_or_si256(_mm256_xor_si256(waitingThrough, flip), above);
    const __m128i halves = _mm_min_epu16(_mm256_castsi256_si128(complement), _mm256_extracti128_si256(complement, 1));
    const int before = 0xffff ^ (_mm_cvtsi128_si32(_mm_minpos_epu16(halves)) & 0xffff);
    const int bit = __builtin_ctz(_pdep_u32(1u << (rank - before), waiting[run]));
    waiting[run] = static_cast<std::uint16_t>(waiting[run] & ~(1u << bit));
    waitingThrough = _mm256_add_epi16(waitingThrough, above);
    groups[group].AddMember(pool[Run * run + bit]);
  }
}
