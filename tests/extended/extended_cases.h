// The cases of the extended type's tests: operands for every operation,
// drawn from a fixed integer sequence so that every processor draws the
// same ones, and the answers (result bits and exception flags) that the
// software type gives for them.
//
// The operands cover both signs and the whole exponent range, with more
// weight where rounding is delicate: values near 1 and near each other
// (cancellation), sparse significands (exact ties), significands next to a
// carry, subnormals and zeros, the ends of the range (overflow and
// underflow), infinities, quiet and signalling NaNs, and for the
// conversions the edges of double's range and of the integers'.
#pragma once

#include <cstdint>
#include <string>

#include "model/soft_extended.h"

namespace extended_cases {

enum class Operation {
  Add,
  Subtract,
  Multiply,
  Divide,
  SquareRoot,
  FromDouble,
  ToDouble,
  FromInt64,
  ToInt32,
  ToInt64,
  Compare,
  Floor,
  Ceil,
  Trunc,
  NearbyInt,
};
inline constexpr int OperationCount = 15;
const char* NameOf(Operation operation);
// The operation of a name; false if there is none.
bool OperationNamed(const std::string& name, Operation& operation);

// The integer sequence behind the operands (SplitMix64).
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 ... n - 1.
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }

 private:
  std::uint64_t state_;
};

// One case: up to two operands, as 80-bit patterns (a double's bits in
// `a.significand` for FromDouble, an integer's for FromInt64).
struct Case {
  Operation operation;
  SoftExtended a, b;
};

// The answer: the result's bits (an Extended's 80, a double's or an
// integer's 64 in `significand`, or the order for Compare) and the flags
// (SoftExtended::Flag). Flags are left out (0) for the rounding helpers,
// which follow the C functions floorl, ceill, truncl and nearbyintl.
struct Answer {
  std::uint64_t significand = 0;
  std::uint16_t signExponent = 0;
  unsigned flags = 0;
  bool operator==(const Answer&) const = default;
};

// Case `index` of the operation's cases drawn from `seed`: the same on
// every processor.
Case CaseOf(Operation operation, std::uint64_t seed, std::uint64_t index);

// What the software type answers.
Answer SoftAnswer(const Case& c);

// FNV-1a 64 of answers, byte by byte (little-endian fields: significand,
// sign and exponent, flags).
class AnswerDigest {
 public:
  void Add(const Answer& answer);
  std::uint64_t value() const { return hash_; }

 private:
  void Byte(unsigned byte) {
    hash_ ^= byte & 0xff;
    hash_ *= 1099511628211ULL;
  }
  std::uint64_t hash_ = 14695981039346656037ULL;
};

// Text of cases and answers for messages and the answers file:
// "sxxxx:xxxxxxxxxxxxxxxx" (sign and exponent, significand).
std::string Hex(std::uint16_t signExponent, std::uint64_t significand);
std::string Describe(const Case& c);
std::string Describe(const Answer& answer);

// The answers file: for each operation, its cases in blocks, with the
// digest of the x87's answers to every block, and the first cases and
// answers written out.
inline constexpr std::uint64_t RecordedSeed = 0x5eed0f87a2b3c4d5ULL;
inline constexpr std::uint64_t RecordedCases = 1 << 20;
inline constexpr std::uint64_t RecordedBlock = 1 << 16;
inline constexpr int RecordedInFull = 8;

}  // namespace extended_cases
