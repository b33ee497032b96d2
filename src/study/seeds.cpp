#include "study/seeds.h"

#include <algorithm>
#include <utility>

#include "model/random.h"

// The cycle holds every state of the model's generator.
static_assert(CycleLength == RandomModulus - 1);

namespace {
// The high 64 bits of the 128-bit product a * b.
std::uint64_t MultiplyHigh(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b >> 64);
}

// One piece of a stream's interval after cutting it at the end of the cycle.
struct Piece {
  std::uint64_t begin, end;  // [begin, end), within [0, CycleLength]
  std::uint64_t replicate;
};
}  // namespace

std::int32_t StateAtPosition(std::uint64_t p) {
  std::uint64_t exponent = p % CycleLength;
  std::uint32_t base = RandomMultiplier, result = 1;
  while (exponent != 0) {
    if (exponent & 1) result = MultiplyModulo(result, base);
    base = MultiplyModulo(base, base);
    exponent >>= 1;
  }
  return static_cast<std::int32_t>(result);
}

std::uint64_t ReplicatePosition(std::uint64_t r) {
  // v(r) = reverse64(r) / 2^64: the bits of r mirrored about the binary
  // point, padded with zeros, which does not change the fraction.
  std::uint64_t reversed = 0;
  for (int bit = 0; bit < 64; ++bit) reversed |= ((r >> bit) & 1) << (63 - bit);
  return MultiplyHigh(CycleLength, reversed);
}

std::int32_t ReplicateStartState(std::uint64_t r) { return StateAtPosition(ReplicatePosition(r)); }

std::uint64_t SharedDraws(std::uint64_t startA, std::uint64_t drawsA, std::uint64_t startB, std::uint64_t drawsB) {
  drawsA = std::min(drawsA, CycleLength);
  drawsB = std::min(drawsB, CycleLength);
  startA %= CycleLength;
  startB %= CycleLength;
  // Measured from startA, interval A is [0, drawsA) and interval B starts at
  // offset d and may wrap back onto [0, ...). Its two linear parts are
  // [d, d + drawsB) and, past the end of the cycle, [0, d + drawsB - L).
  const std::uint64_t d = (startB + CycleLength - startA) % CycleLength;
  const std::uint64_t endB = d + drawsB;  // below 2 L
  auto common = [](std::uint64_t b1, std::uint64_t e1, std::uint64_t b2, std::uint64_t e2) {
    const std::uint64_t b = std::max(b1, b2), e = std::min(e1, e2);
    return e > b ? e - b : 0;
  };
  std::uint64_t shared = common(0, drawsA, d, std::min(endB, CycleLength));
  if (endB > CycleLength) shared += common(0, drawsA, 0, endB - CycleLength);
  return shared;
}

std::vector<ReplicateOverlap> OverlappingReplicates(std::span<const std::uint64_t> extents) {
  // Each stream becomes one or two pieces of [0, L), cut where it passes the
  // end of the cycle.
  std::vector<std::uint64_t> starts(extents.size());
  std::vector<Piece> pieces;
  pieces.reserve(extents.size() + 8);
  for (std::uint64_t r = 0; r < extents.size(); ++r) {
    starts[r] = ReplicatePosition(r);
    const std::uint64_t draws = std::min(extents[r], CycleLength);
    if (draws == 0) continue;
    const std::uint64_t start = starts[r];
    const std::uint64_t end = start + draws;
    pieces.push_back({start, std::min(end, CycleLength), r});
    if (end > CycleLength) pieces.push_back({0, end - CycleLength, r});
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.replicate < b.replicate;
  });

  // Sweep by start. A piece that is still open when another starts
  // overlaps it; closed pieces are dropped as they are met, so every open
  // piece looked at either gives a pair or is dropped once.
  std::vector<Piece> open;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const Piece& piece : pieces) {
    std::erase_if(open, [&](const Piece& o) { return o.end <= piece.begin; });
    for (const Piece& o : open) {
      if (o.replicate == piece.replicate) continue;
      pairs.emplace_back(std::min(o.replicate, piece.replicate), std::max(o.replicate, piece.replicate));
    }
    open.push_back(piece);
  }

  // A pair meets at most twice (once in each piece of a wrapping stream).
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<ReplicateOverlap> overlaps;
  overlaps.reserve(pairs.size());
  for (const auto& [a, b] : pairs) {
    overlaps.push_back({a, b, SharedDraws(starts[a], extents[a], starts[b], extents[b])});
  }
  return overlaps;
}
