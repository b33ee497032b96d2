// The digest of a run's stored intermediate values: what tells one build's
// arithmetic from another's where the log cannot. The log's fractions are
// rounded to a few digits, and a build whose intermediates were doubles or
// another extended format writes the same log in nearly every case while
// its payoffs and selection weights differ.
//
// FNV-1a 64 over bytes, generation by generation:
//   1. after every group's payoffs are accrued, for each group 0 to
//      numGroups - 1 and each member 0 to size - 1, the 8 bytes of its
//      payoff as a double, little-endian;
//   2. after every group has reproduced, the same for every member's payoff
//      (its selection weight);
//   3. the generation's fA, fP and fPA as its report holds them, 8 bytes
//      each, little-endian.
// Only completed generations count: a generation that ends with an
// arithmetic error adds nothing.
#pragma once

#include <cstdint>
#include <string>

#include "model/group.h"
#include "run/run_observer.h"

class RunDigest {
 public:
  static constexpr std::uint64_t OffsetBasis = 14695981039346656037ULL;
  static constexpr std::uint64_t Prime = 1099511628211ULL;

  // Steps 1 and 2: every member's payoff, group by group.
  void AddPayoffs(const CGroup* groups, int numGroups);
  // Step 3, which completes the generation.
  void AddFrequencies(const Frequencies& frequencies);

  // The digest of the generations completed.
  std::uint64_t value() const { return completed_; }
  // As 16 lowercase hexadecimal digits.
  std::string Hex() const;

 private:
  void AddDouble(double x);

  std::uint64_t completed_ = OffsetBasis;
  std::uint64_t running_ = OffsetBasis;
};

// A simulation's digest, when one is kept: each step a test of the pointer
// and nothing more when none is.
class DigestHook {
 public:
  void Set(RunDigest* digest) { digest_ = digest; }
  void Payoffs(const CGroup* groups, int numGroups) const {
    if (digest_ != nullptr) [[unlikely]]
      digest_->AddPayoffs(groups, numGroups);
  }
  void Frequencies(const ::Frequencies& frequencies) const {
    if (digest_ != nullptr) [[unlikely]]
      digest_->AddFrequencies(frequencies);
  }

 private:
  RunDigest* digest_ = nullptr;
};
