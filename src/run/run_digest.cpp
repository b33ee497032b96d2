/*
 * Hashes doubles byte by byte into a running value, which becomes the digest that Hex() prints
 * only once a generation's frequencies are added.
 */
#include "run/run_digest.h"

#include <bit>
#include <cstdio>

void RunDigest::AddDouble(double x) {
  // (Not std::bit_cast, which Emscripten's C++ library lacks.)
  const auto bits = __builtin_bit_cast(std::uint64_t, x);
  std::uint64_t hash = running_;
  for (int i = 0; i < 8; ++i) {
    // Shifting takes the lowest byte first, whatever the host's byte order.
    hash ^= (bits >> (8 * i)) & 0xff;
    hash *= Prime;
  }
  running_ = hash;
}

void RunDigest::AddPayoffs(const CGroup* groups, int numGroups) {
  for (int g = 0; g < numGroups; ++g)
    for (int i = 0; i < groups[g].size; ++i) AddDouble(groups[g].agents[i].payoff);
}

void RunDigest::AddFrequencies(const Frequencies& frequencies) {
  AddDouble(frequencies.fA);
  AddDouble(frequencies.fP);
  AddDouble(frequencies.fPA);
  completed_ = running_;
}

std::string RunDigest::Hex() const {
  // Sixteen digits, zero-padded, and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(completed_));
  return text;
}
