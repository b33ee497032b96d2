// The software extended type against the x87: millions of operands per
// operation against the unit itself (x86-64 only), and on every processor
// the recorded answers of the x87 (x87_answers.inc) replayed, a few values
// known by heart, and the type as the model writes it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "extended_cases.h"
#include "model/extended.h"
#include "x87.h"

namespace extended_cases {
namespace {

// The answers file, as the recorder writes it.
struct RecordedBlockDigest {
  // The name as NameOf() gives it, which is how the replay finds the entries of its operation.
  const char* operation;
  // Counts in units of RecordedBlock, so block 2 starts at case 131072.
  int block;
  // Depends on the order of the answers as well as their bits, so a replay must add them by rising
  // case index.
  std::uint64_t digest;
};
#include "x87_answers.inc"

// Must give exactly the text of the recorded lines, since the replay compares whole strings:
// operation, operands, " = ", result bits and flags.
std::string CaseLine(const Case& c, const Answer& answer) { return Describe(c) + " = " + Describe(answer); }

class ByOperation : public testing::TestWithParam<Operation> {};
std::string OperationName(const testing::TestParamInfo<Operation>& info) { return NameOf(info.param); }
// Casts 0 to OperationCount - 1, which relies on the enumerators being numbered from 0 without
// gaps. An operation beyond the count would get no tests.
std::vector<Operation> AllOperations() {
  std::vector<Operation> all;
  for (int i = 0; i < OperationCount; ++i) all.push_back(static_cast<Operation>(i));
  return all;
}
INSTANTIATE_TEST_SUITE_P(Extended, ByOperation, testing::ValuesIn(AllOperations()), OperationName);

// Operands of the random test: not the recorded ones, so that both
// together cover more.
constexpr std::uint64_t RandomSeed = 0x0ddba11cafef00dULL;
// 2^22, or 4194304 cases for each operation.
constexpr std::uint64_t RandomCases = std::uint64_t{1} << 22;

// Millions of operands, every answer and every flag as the x87 gives it.
TEST_P(ByOperation, RandomOperandsMatchTheX87) {
  if (!HaveX87) GTEST_SKIP() << "no x87 unit on this processor: the recorded answers stand for it";
#if defined(__x86_64__)
  // Every difference is counted, but only the first ten are written out, so that a broken
  // operation does not flood the message.
  std::uint64_t differences = 0;
  std::string first;
  for (std::uint64_t i = 0; i < RandomCases; ++i) {
    // A case depends only on operation, seed and index, so a case number from the failure message
    // can be drawn again alone, without the ones before it.
    const Case c = CaseOf(GetParam(), RandomSeed, i);
    const Answer soft = SoftAnswer(c), x87 = X87Answer(c);
    // The comparison covers significand, sign and exponent, and flags: a right result with a wrong
    // flag counts as a difference. The counter moves only when the answers differ, because &&
    // stops at a false left side.
    if (soft != x87 && ++differences <= 10)
      first += "\n  case " + std::to_string(i) + ": " + Describe(c) + ": x87 " + Describe(x87) + ", software " +
               Describe(soft);
  }
  EXPECT_EQ(differences, 0u) << first;
#endif
}

// Every processor gives the answers that the x87 gave when they were
// recorded: block by block, and the first cases written out.
TEST_P(ByOperation, ReplaysTheRecordedAnswers) {
  const char* name = NameOf(GetParam());
  int blocks = 0;
  for (const RecordedBlockDigest& recorded : RecordedBlocks) {
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    if (std::string(recorded.operation) != name) continue;
    ++blocks;
    AnswerDigest digest;
    // Block 3, for example, covers cases 196608 to 262143. The seed must be the recorded one, or
    // the operands would be others than those behind the digest.
    const std::uint64_t from = static_cast<std::uint64_t>(recorded.block) * RecordedBlock;
    for (std::uint64_t i = from; i < from + RecordedBlock; ++i)
      digest.Add(SoftAnswer(CaseOf(GetParam(), RecordedSeed, i)));
    EXPECT_EQ(digest.value(), recorded.digest) << "cases " << from << " to " << from + RecordedBlock - 1;
  }
  // Without this count, an operation with no recorded blocks would pass without testing anything.
  // 2^20 cases in blocks of 2^16 make 16.
  EXPECT_EQ(blocks, static_cast<int>(RecordedCases / RecordedBlock));
  int written = 0;
  for (const char* line : RecordedInFullLines) {
    // rfind from position 0 can match only at the start of the line, and the added space makes the
    // whole first word count. The lines of one operation must stand in case order from 0, since
    // `written` serves as the case index.
    if (std::string(line).rfind(std::string(name) + " ", 0) != 0) continue;
    const Case c = CaseOf(GetParam(), RecordedSeed, static_cast<std::uint64_t>(written++));
    EXPECT_EQ(CaseLine(c, SoftAnswer(c)), line);
  }
  EXPECT_EQ(written, RecordedInFull);
}

// The sign is the top bit of signExponent and the other 15 bits are the exponent, biased by
// 0x3fff. The significand holds its integer bit explicitly, so Bits(0x4000, 3ull << 62) is 1.5 * 2
// = 3.
SoftExtended Bits(std::uint16_t signExponent, std::uint64_t significand) {
  return SoftExtended::FromBits(signExponent, significand);
}
// The integer bit alone: the significand of every normal power of two, and of infinity.
constexpr std::uint64_t One = std::uint64_t{1} << 63;
constexpr unsigned Invalid = SoftExtended::Invalid, DivisionByZero = SoftExtended::DivisionByZero,
                   Overflow = SoftExtended::Overflow, Underflow = SoftExtended::Underflow,
                   Inexact = SoftExtended::Inexact;

// Values worked out by hand, checked against the x87 where there is one.
TEST(SoftExtended, KnownAnswers) {
  struct Known {
    const char* what;
    // Operations with one operand leave b at {}.
    Case c;
    // A double or an integer has all its bits in the significand field, with signExponent 0.
    Answer answer;
  };
  const SoftExtended one = Bits(0x3fff, One), three = Bits(0x4000, 3ull << 62), inf = Bits(0x7fff, One);
  // The smallest is a subnormal, one unit in the last place at exponent 0, while the smallest
  // normal number has exponent 1 and its integer bit set.
  const SoftExtended largest = Bits(0x7ffe, ~0ull), smallest = Bits(0, 1), smallestNormal = Bits(1, One);
  // The last place of 1 is worth 2^-63, so One | 8 stands for 1 + 2^-60, and adding 2^-64 is
  // exactly half a place: a tie that goes to the even significand. A tiny result raises Underflow
  // only if it is inexact too, which is why halving the smallest normal number expects no flags.
  // Bit 62 marks a NaN as quiet. Compare answers 1 for equal operands.
  const Known known[] = {
      // 1 / (2^31 - 1) = 2^-31 (1 + 2^-31 + 2^-62 + ...), rounded down.
      {"1 / (2^31 - 1)", {Operation::Divide, one, Bits(0x401d, 0xfffffffe00000000)}, {0x8000000100000002, 0x3fe0, Inexact}},
      {"1 + 2^-60 - 1", {Operation::Subtract, Bits(0x3fff, One | 8), one}, {One, 0x3fff - 60, 0}},
      {"1 + 2^-64: a tie, to even", {Operation::Add, one, Bits(0x3fff - 64, One)}, {One, 0x3fff, Inexact}},
      {"1 + 3 2^-65: rounded up", {Operation::Add, one, Bits(0x3fff - 64, 3ull << 62)}, {One | 1, 0x3fff, Inexact}},
      {"3 - 3 is +0", {Operation::Subtract, three, three}, {0, 0, 0}},
      {"-0 + -0 is -0", {Operation::Add, Bits(0x8000, 0), Bits(0x8000, 0)}, {0, 0x8000, 0}},
      {"inf - inf", {Operation::Subtract, inf, inf}, {One | 1ull << 62, 0xffff, Invalid}},
      {"0 / 0", {Operation::Divide, Bits(0, 0), Bits(0x8000, 0)}, {One | 1ull << 62, 0xffff, Invalid}},
      {"-3 / 0", {Operation::Divide, -three, Bits(0, 0)}, {One, 0xffff, DivisionByZero}},
      {"0 * inf", {Operation::Multiply, Bits(0, 0), inf}, {One | 1ull << 62, 0xffff, Invalid}},
      {"largest * 3 overflows", {Operation::Multiply, largest, three}, {One, 0x7fff, Overflow | Inexact}},
      {"smallest normal / 2 is exact", {Operation::Divide, smallestNormal, Bits(0x4000, One)}, {One >> 1, 0, 0}},
      {"smallest subnormal / 2: a tie, to 0", {Operation::Divide, smallest, Bits(0x4000, One)}, {0, 0, Underflow | Inexact}},
      {"3 smallest / 2: a tie, to 2", {Operation::Multiply, Bits(0, 3), Bits(0x3ffe, One)}, {2, 0, Underflow | Inexact}},
      {"sqrt(-1)", {Operation::SquareRoot, -one, {}}, {One | 1ull << 62, 0xffff, Invalid}},
      {"sqrt 9", {Operation::SquareRoot, three * three, {}}, {3ull << 62, 0x4000, 0}},
      {"quiet NaN + signalling NaN: the quiet one",
       {Operation::Add, Bits(0x7fff, One | 1ull << 62 | 1), Bits(0xffff, One | 7)}, {One | 1ull << 62 | 1, 0x7fff, Invalid}},
      {"two quiet NaNs: the larger significand",
       {Operation::Multiply, Bits(0x7fff, One | 1ull << 62 | 1), Bits(0xffff, One | 1ull << 62 | 7)},
       {One | 1ull << 62 | 7, 0xffff, 0}},
      {"two signalling NaNs: the larger significand, quieted",
       {Operation::Divide, Bits(0x7fff, One | 9), Bits(0xffff, One | 7)}, {One | 1ull << 62 | 9, 0x7fff, Invalid}},
      {"to double: 1 + 2^-53, a tie, to even", {Operation::ToDouble, Bits(0x3fff, One | 1ull << 10), {}},
       {0x3ff0000000000000, 0, Inexact}},
      {"to double: beyond the largest", {Operation::ToDouble, Bits(0x3fff + 1024, One), {}}, {0x7ff0000000000000, 0, Overflow | Inexact}},
      {"to double: 2^-1075, a tie, to 0", {Operation::ToDouble, Bits(0x3fff - 1075, One), {}}, {0, 0, Underflow | Inexact}},
      {"to int32: 2^31 is out of range", {Operation::ToInt32, Bits(0x3fff + 31, One), {}}, {0x80000000, 0, Invalid}},
      {"to int32: -2^31 - 1/2 truncates into range", {Operation::ToInt32, Bits(0xbfff + 31, One | 1ull << 31), {}},
       {0x80000000, 0, Inexact}},
      {"compare -0 with +0", {Operation::Compare, Bits(0x8000, 0), Bits(0, 0)}, {1, 0, 0}},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(k.what);
    // Compared as text, so that a failure shows the bits and flags in hexadecimal.
    EXPECT_EQ(Describe(SoftAnswer(k.c)), Describe(k.answer)) << Describe(k.c);
#if defined(__x86_64__)
    EXPECT_EQ(Describe(X87Answer(k.c)), Describe(k.answer)) << "the x87, " << Describe(k.c);
#endif
  }
}

// The wide division's portable form against the processor's instruction.
TEST(SoftExtended, PortableWideDivisionMatches) {
  Sequence s(7);
  for (int i = 0; i < 1 << 20; ++i) {
    // The random shift gives divisors of every width from 64 bits down, and can leave 0, which the
    // next line replaces.
    std::uint64_t divisor = s.Next() >> s.Below(64);
    if (divisor == 0) divisor = 1;
    // Sets the top bit in about half the cases, so full-width divisors are as well covered as
    // short ones.
    if (s.Below(2) == 0) divisor |= One;
    // The high word must be below the divisor for the quotient to fit in 64 bits. At the limit,
    // high = divisor - 1 with all ones in low gives 2^64 - 1.
    const std::uint64_t high = s.Next() % divisor, low = s.Next();
    std::uint64_t remainder = 0, portableRemainder = 0;
    const std::uint64_t quotient = SoftExtended::DivideWide(high, low, divisor, remainder);
    const std::uint64_t portable = SoftExtended::DivideWidePortable(high, low, divisor, portableRemainder);
    // ASSERT ends the test at the first mismatch instead of reporting up to a million of them.
    ASSERT_EQ(quotient, portable) << high << " " << low << " / " << divisor;
    ASSERT_EQ(remainder, portableRemainder) << high << " " << low << " / " << divisor;
  }
}

// The wide product's portable form against the 128-bit product.
TEST(SoftExtended, PortableWideProductMatches) {
  Sequence s(8);
  for (int i = 0; i < 1 << 20; ++i) {
    const std::uint64_t a = s.Next() >> s.Below(64), b = s.Next() >> s.Below(64);
    // One factor is widened before multiplying; a 64-bit product would already have lost its high
    // half.
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    std::uint64_t low = 0;
    const std::uint64_t high = SoftExtended::MultiplyWidePortable(a, b, low);
    ASSERT_EQ(high, static_cast<std::uint64_t>(product >> 64)) << a << " * " << b;
    ASSERT_EQ(low, static_cast<std::uint64_t>(product)) << a << " * " << b;
  }
}

// Constants are formed at compile time, by the portable division: the
// same values as at run time.
TEST(SoftExtended, CompileTimeValuesEqualRunTimeValues) {
  // Compares patterns rather than values, since == cannot tell -0 from +0.
  const auto bits = [](SoftExtended x) { return Hex(x.signExponent(), x.significand()); };
  // constexpr forces evaluation by the compiler, so these four values come from the compile-time
  // path.
  constexpr SoftExtended scale = SoftExtended(1) / 2147483647;
  constexpr SoftExtended mixed = SoftExtended(0.1) * 3 - SoftExtended(1) / 3;
  constexpr double stored = static_cast<double>(SoftExtended(2) / 3 + 0.5);
  constexpr std::int32_t truncated = static_cast<std::int32_t>(SoftExtended(-7) / 2);
  // Reading a volatile happens at run time, so the compiler cannot fold the expressions below into
  // constants, which would leave nothing to compare.
  volatile int one = 1, modulus = 2147483647, two = 2, three = 3, minusSeven = -7;
  volatile double point1 = 0.1, half = 0.5;
  EXPECT_EQ(bits(scale), bits(SoftExtended(one) / modulus));
  // Fixes the value itself too, as both paths could agree on a wrong one.
  EXPECT_EQ(bits(scale), "3fe0:8000000100000002");
  EXPECT_EQ(bits(mixed), bits(SoftExtended(point1) * three - SoftExtended(one) / three));
  EXPECT_EQ(stored, static_cast<double>(SoftExtended(two) / three + half));
  EXPECT_EQ(truncated, static_cast<std::int32_t>(SoftExtended(minusSeven) / two));
  // -7 / 2 is -3.5, and the cast cuts toward zero.
  EXPECT_EQ(truncated, -3);
}

// The type as the model's code writes it: mixed operands, comparisons and
// casts, and the helpers.
TEST(SoftExtended, AsTheModelWritesIt) {
  const SoftExtended x = 0.25;
  // The values here are exact in binary, so equality needs no tolerance.
  EXPECT_TRUE(x * 4 == 1);
  EXPECT_TRUE(1 - x == 0.75);
  EXPECT_TRUE(x < 0.5 && 0.125 < x && x <= x && x >= 0.25 && x != 0);
  SoftExtended y = 7;
  // y goes 7, 3.5, 4, 1, 0, with no rounding on the way.
  y /= 2;
  y += 0.5;
  y *= x;
  y -= 1;
  EXPECT_EQ(static_cast<double>(y), 0.0);
  EXPECT_EQ(static_cast<int>(SoftExtended(-2.75)), -2);
  EXPECT_EQ(static_cast<std::int64_t>(SoftExtended(0x1p62) * 1.5), std::int64_t{3} << 61);
  // 3 * 2^62 is above the largest signed 64-bit integer, so this cast must cover the upper half of
  // the unsigned range.
  EXPECT_EQ(static_cast<std::uint64_t>(SoftExtended(0x1p63) * 1.5), std::uint64_t{3} << 62);
  EXPECT_EQ(static_cast<double>(Floor(SoftExtended(-2.5))), -3.0);
  EXPECT_EQ(static_cast<double>(Ceil(SoftExtended(-2.5))), -2.0);
  EXPECT_EQ(static_cast<double>(Trunc(SoftExtended(-2.5))), -2.0);
  // Halves go to the even neighbour: -2.5 to -2, and 3.5 to 4 below.
  EXPECT_EQ(static_cast<double>(NearbyInt(SoftExtended(-2.5))), -2.0);
  EXPECT_EQ(static_cast<double>(NearbyInt(SoftExtended(3.5))), 4.0);
  EXPECT_EQ(static_cast<double>(Abs(SoftExtended(-3))), 3.0);
  EXPECT_EQ(static_cast<double>(Sqrt(SoftExtended(2.25))), 1.5);
  const SoftExtended nan = SoftExtended(0) / 0, inf = SoftExtended(1) / 0;
  EXPECT_TRUE(IsNaN(nan) && !IsNaN(inf) && IsInf(-inf) && !IsFinite(inf) && IsFinite(x));
  // A NaN is unordered: every comparison with it is false, even with itself, except !=.
  EXPECT_FALSE(nan == nan || nan < 1 || nan > 1 || nan <= nan || nan >= nan);
  EXPECT_TRUE(nan != nan);
  std::ostringstream text;
  text << SoftExtended(1) / 3 << " " << -SoftExtended(0.75) << " " << SoftExtended(0);
  // The first hexadecimal digit holds the top four bits of the significand, hence 0xa and p-5 for
  // 1/3, whose last digit is rounded up to b. Trailing zeros are dropped: 0.75 is 12 / 16, or
  // 0xcp-4.
  EXPECT_EQ(text.str(), "0xa.aaaaaaaaaaaaaabp-5 -0xcp-4 0x0p+0");
}

}  // namespace
}  // namespace extended_cases
