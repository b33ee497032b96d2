// Where each replicate of a study starts on the generator's cycle.
//
// The generator x' = 48271 x mod (2^31 - 1) walks one cycle through every
// state from 1 to 2^31 - 2. A position p on that cycle is the state reached
// after p steps from state 1; a run that starts at position p and takes d
// draws uses the positions p + 1 ... p + d, that is d consecutive positions,
// counted here as the interval [p, p + d) around the cycle.
//
// Replicate r starts at the fraction v(r) of the cycle, where v is the
// base-2 radical inverse (0, 1/2, 1/4, 3/4, 1/8, 5/8, ...): the first R
// replicates are spread evenly over the cycle whatever R is, and adding
// replicates never moves the earlier ones. Replicate 0 starts from state 1,
// as the first run of the program does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Number of distinct states, and of positions on the cycle: 2^31 - 2.
inline constexpr std::uint64_t CycleLength = 2147483646;

// The state after p steps from state 1: 48271^p mod (2^31 - 1), with p taken
// modulo the cycle length. Position 0 is state 1.
std::int32_t StateAtPosition(std::uint64_t p);

// floor(CycleLength * v(r)), computed exactly in integers; always below
// CycleLength. Positions of distinct replicates below 2^30 are distinct.
std::uint64_t ReplicatePosition(std::uint64_t r);

// The state replicate r starts from: StateAtPosition(ReplicatePosition(r)).
std::int32_t ReplicateStartState(std::uint64_t r);

// The number of positions that lie in both [startA, startA + drawsA) and
// [startB, startB + drawsB) around the cycle. Starts are taken modulo the
// cycle length; an interval of CycleLength draws or more covers the whole
// cycle, so the result never exceeds CycleLength.
std::uint64_t SharedDraws(std::uint64_t startA, std::uint64_t drawsA, std::uint64_t startB, std::uint64_t drawsB);

// Draws that a single stream of this length takes from positions it has
// already used, once it has gone round the whole cycle.
inline std::uint64_t RepeatedDraws(std::uint64_t draws) { return draws > CycleLength ? draws - CycleLength : 0; }

// A pair of replicates whose streams use common positions.
struct ReplicateOverlap {
  std::uint64_t first;   // the lower replicate number
  std::uint64_t second;  // the higher one
  std::uint64_t sharedDraws;
  friend bool operator==(const ReplicateOverlap&, const ReplicateOverlap&) = default;
};

// Every pair of replicates whose streams overlap, given extents[r] = the
// most draws any run of replicate r takes (0 for a replicate that has not
// run). Ordered by first, then second. Sorts the streams by start and sweeps
// them once: O(R log R) plus the number of overlapping pairs.
std::vector<ReplicateOverlap> OverlappingReplicates(std::span<const std::uint64_t> extents);
