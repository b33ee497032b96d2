// The run digest's bytes and their order, against FNV-1a 64 computed here
// over the bytes laid out as the digest defines them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "run/run_digest.h"

namespace {

std::uint64_t Fnv1a64(const std::vector<unsigned char>& bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char b : bytes) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The 8 bytes of x as an IEEE double, little-endian.
void Append(std::vector<unsigned char>& bytes, double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

TEST(RunDigestTest, BytesOfCompletedGenerationsInTheirOrder) {
  static CGroup groups[3];
  const std::vector<std::vector<double>> payoffs = {{1.5, -0.0, 1e-310}, {}, {0.1, 3}};
  const std::vector<std::vector<double>> weights = {{2, 0.25, 7}, {}, {-1, 1e300}};
  const auto set = [&](const std::vector<std::vector<double>>& values) {
    for (int g = 0; g < 3; ++g) {
      groups[g].size = static_cast<int>(values[g].size());
      for (int i = 0; i < groups[g].size; ++i) groups[g].agents[i].payoff = values[g][i];
      groups[g].agents[groups[g].size].payoff = 99;  // a stale slot past the members
    }
  };
  const Frequencies frequencies{0.5, 1.0 / 3, 0.125};

  RunDigest digest;
  std::vector<unsigned char> bytes;
  EXPECT_EQ(digest.value(), Fnv1a64(bytes));
  EXPECT_EQ(digest.Hex(), "cbf29ce484222325");
  for (int generation = 0; generation < 2; ++generation) {
    set(payoffs);
    digest.AddPayoffs(groups, 3);
    set(weights);
    digest.AddPayoffs(groups, 3);
    digest.AddFrequencies(frequencies);
    for (const auto& values : {payoffs, weights})
      for (const auto& group : values)
        for (const double x : group) Append(bytes, x);
    for (const double x : {frequencies.fA, frequencies.fP, frequencies.fPA}) Append(bytes, x);
    EXPECT_EQ(digest.value(), Fnv1a64(bytes)) << generation;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes)));
  EXPECT_EQ(digest.Hex(), hex);

  // A generation cut short by an arithmetic error adds nothing.
  set(payoffs);
  digest.AddPayoffs(groups, 3);
  EXPECT_EQ(digest.value(), Fnv1a64(bytes));
}

}  // namespace
