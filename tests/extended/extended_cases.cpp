#include "extended_cases.h"

#include <bit>
#include <cstdio>

#include "model/extended.h"

namespace extended_cases {
namespace {

constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
constexpr int Bias = 16383;

const char* const Names[OperationCount] = {"add",      "subtract", "multiply", "divide", "sqrt",
                                           "from_double", "to_double", "from_int64", "to_int32", "to_int64",
                                           "compare",  "floor",    "ceil",     "trunc",  "nearbyint"};

SoftExtended Make(bool negative, int exponent, std::uint64_t significand) {
  return SoftExtended::FromBits(static_cast<std::uint16_t>((negative ? 0x8000 : 0) | (exponent & 0x7fff)),
                                significand);
}

// A significand for a normal number: random, sparse (a few leading bits,
// so that sums and products fall on ties), or next to a carry.
std::uint64_t NormalSignificand(Sequence& s) {
  switch (s.Below(8)) {
    case 0: {  // a few random bits at the top
      const int bits = 1 + static_cast<int>(s.Below(40));
      return IntegerBit | ((s.Next() >> (64 - bits)) << (63 - bits));
    }
    case 1: {  // ones next to a carry, or a run of ones or zeros at the end
      const int run = 1 + static_cast<int>(s.Below(63));
      const std::uint64_t ones = (std::uint64_t{1} << run) - 1;
      switch (s.Below(4)) {
        case 0: return ~std::uint64_t{0};
        case 1: return IntegerBit | ones;
        case 2: return (s.Next() | IntegerBit) | ones;
        default: return (s.Next() | IntegerBit) & ~ones;
      }
    }
    case 2:  // as a double holds it
      return (s.Next() | IntegerBit) & ~std::uint64_t{0x7ff};
    default:
      return s.Next() | IntegerBit;
  }
}

// Every draw from the sequence is a statement of its own, or sequenced
// within one (the left operand of a shift before its right, a condition
// before its branches): the order of the operands of a call or a sum is
// left to the compiler, and would give other cases on other processors.

// An extended operand: every class of value, with exponents over the
// whole range and more of them near 1.
SoftExtended Operand(Sequence& s) {
  const bool negative = (s.Next() & 1) != 0;
  switch (s.Below(16)) {
    case 0:  // zero or subnormal
      if (s.Below(4) == 0) return Make(negative, 0, 0);
      return Make(negative, 0, s.Next() >> (1 + s.Below(63)));
    case 1:  // infinity or NaN, quiet or signalling, any payload
      switch (s.Below(4)) {
        case 0: return Make(negative, 0x7fff, IntegerBit);
        case 1: return Make(negative, 0x7fff, IntegerBit | (std::uint64_t{1} << 62) | (s.Next() >> (2 + s.Below(62))));
        case 2: return Make(negative, 0x7fff, IntegerBit | (s.Next() >> (2 + s.Below(61))) | 1);
        default: return Make(negative, 0x7fff, IntegerBit | (std::uint64_t{1} << 62));
      }
    case 2: {  // near the ends of the range
      const bool low = s.Below(2) == 0;
      const int offset = static_cast<int>(s.Below(80));
      return Make(negative, low ? 1 + offset : 0x7ffe - offset, NormalSignificand(s));
    }
    case 3:
    case 4:
    case 5:
    case 6: {  // near 1
      const int exponent = Bias - 40 + static_cast<int>(s.Below(80));
      return Make(negative, exponent, NormalSignificand(s));
    }
    default: {
      const int exponent = 1 + static_cast<int>(s.Below(0x7ffe));
      return Make(negative, exponent, NormalSignificand(s));
    }
  }
}

// A second operand: often close to the first (cancellation, carries,
// equal values, exponents a significand's width apart), else any.
SoftExtended SecondOperand(Sequence& s, SoftExtended a, Operation operation) {
  const int ea = a.signExponent() & 0x7fff;
  const bool negative = (s.Next() & 1) != 0;
  if (ea == 0 || ea == 0x7fff || s.Below(3) != 0) return Operand(s);
  switch (s.Below(6)) {
    case 0: return negative ? -a : a;
    case 1:  // the same significand, one bit changed
      return Make(negative, ea, a.significand() ^ (std::uint64_t{1} << s.Below(63)));
    case 2: {  // exponents up to a significand and a half apart
      int distance = static_cast<int>(s.Below(100)) - 50;
      distance += s.Below(2) == 0 ? 64 : 0;
      const int eb = ea + (s.Below(2) == 0 ? distance : -distance);
      if (eb < 1 || eb > 0x7ffe) return Operand(s);
      return Make(negative, eb, NormalSignificand(s));
    }
    case 3: {  // for products and quotients near the ends of the range
      if (operation != Operation::Multiply && operation != Operation::Divide) return Operand(s);
      const int target = s.Below(2) == 0 ? 0x7ffe + static_cast<int>(s.Below(70)) - 35
                                         : static_cast<int>(s.Below(140)) - 70;
      int eb = operation == Operation::Multiply ? target - ea + Bias : ea - target + Bias;
      if (eb < 1 || eb > 0x7ffe) return Operand(s);
      return Make(negative, eb, NormalSignificand(s));
    }
    default: {
      const int eb = ea + static_cast<int>(s.Below(5)) - 2;
      if (eb < 1 || eb > 0x7ffe) return Operand(s);
      return Make(negative, eb, NormalSignificand(s));
    }
  }
}

// An operand for the conversion to double: exponents around double's
// range, low bits around the halfway point of double's last place.
SoftExtended ToDoubleOperand(Sequence& s) {
  const bool negative = (s.Next() & 1) != 0;
  if (s.Below(8) == 0) return Operand(s);
  const int e = Bias + static_cast<int>(s.Below(2200)) - 1140;  // -1140 ... 1059
  std::uint64_t m = NormalSignificand(s);
  switch (s.Below(4)) {
    case 0: m = (m & ~std::uint64_t{0x7ff}) | 0x400; break;  // a tie at double's precision
    case 1: m = (m & ~std::uint64_t{0x7ff}) | (0x3ff + s.Below(3)); break;
    default: break;
  }
  // Ties and near-ties at the last place of a subnormal double too.
  if (e < Bias - 1022 && s.Below(2) == 0) {
    const int shift = -1011 - (e - Bias);
    if (shift < 64) m = (m & ~((std::uint64_t{1} << shift) - 1)) | (std::uint64_t{1} << (shift - 1));
  }
  return Make(negative, e, m);
}

// A double's bits: any, subnormal, infinity, NaN (quiet or signalling).
std::uint64_t DoubleBits(Sequence& s) {
  const std::uint64_t sign = (s.Next() & 1) << 63;
  const std::uint64_t fraction = s.Next() & ((std::uint64_t{1} << 52) - 1);
  switch (s.Below(8)) {
    case 0: return sign | (fraction >> s.Below(52));  // subnormal or zero
    case 1: return sign | std::uint64_t{0x7ff} << 52 | (s.Below(3) == 0 ? 0 : fraction);
    case 2: return sign | std::uint64_t{0x7ff} << 52 | (fraction & ~(std::uint64_t{1} << 51)) | 1;  // signalling
    default: return sign | (1 + s.Below(0x7fe)) << 52 | fraction;
  }
}

// An operand for the conversions to integers and the rounding helpers:
// magnitudes from below 1 to beyond 2^64, with halves and ends of range.
SoftExtended IntegerOperand(Sequence& s) {
  const bool negative = (s.Next() & 1) != 0;
  if (s.Below(8) == 0) return Operand(s);
  const int e = static_cast<int>(s.Below(70)) - 3;
  std::uint64_t m = NormalSignificand(s);
  switch (s.Below(6)) {
    case 0:  // an integer and a half
      if (e >= 0 && e < 63) m = (m & ~((std::uint64_t{1} << (63 - e)) - 1)) | (std::uint64_t{1} << (62 - e));
      break;
    case 1:  // an integer
      if (e >= 0 && e < 63) m &= ~((std::uint64_t{1} << (63 - e)) - 1);
      break;
    case 2: {  // at the ends of the integers' ranges
      const int exponent = Bias + (s.Below(2) == 0 ? 31 : 63);
      return Make(negative, exponent, IntegerBit | (s.Below(2) == 0 ? 0 : s.Below(4)));
    }
    default: break;
  }
  return Make(negative, Bias + e, m);
}

std::uint64_t IntegerBits(Sequence& s) {
  const std::uint64_t v = s.Next() >> s.Below(64);
  return (s.Next() & 1) != 0 ? 0 - v : v;
}

Answer OfValue(SoftExtended x, unsigned flags) { return {x.significand(), x.signExponent(), flags}; }

}  // namespace

const char* NameOf(Operation operation) { return Names[static_cast<int>(operation)]; }

bool OperationNamed(const std::string& name, Operation& operation) {
  for (int i = 0; i < OperationCount; ++i) {
    if (name == Names[i]) {
      operation = static_cast<Operation>(i);
      return true;
    }
  }
  return false;
}

Case CaseOf(Operation operation, std::uint64_t seed, std::uint64_t index) {
  // Each case from a sequence of its own, so that any one can be drawn
  // without the ones before it.
  Sequence s(seed ^ (static_cast<std::uint64_t>(operation) << 56) ^ (index * 0xd1b54a32d192ed03ULL));
  s.Next();
  Case c{operation, {}, {}};
  switch (operation) {
    case Operation::Add:
    case Operation::Subtract:
    case Operation::Multiply:
    case Operation::Divide:
    case Operation::Compare:
      c.a = Operand(s);
      c.b = SecondOperand(s, c.a, operation);
      if (operation == Operation::Multiply && s.Below(16) == 0) {
        // (1 + j 2^-63) (1 - j 2^-63) 2^-16382: a product a hair below
        // the smallest normal number, which rounds up to it; tiny before
        // rounding, not after.
        const std::uint64_t j = 1 + s.Below(std::uint64_t{1} << (1 + s.Below(31)));
        const int ea = 1 + static_cast<int>(s.Below(200));
        c.a = Make((s.Next() & 1) != 0, ea, IntegerBit + j);
        const bool negativeB = (s.Next() & 1) != 0;
        c.b = Make(negativeB, Bias - ea - (s.Below(4) == 0 ? 1 : 0), 0 - 2 * j);
      }
      break;
    case Operation::SquareRoot:
      c.a = Operand(s);
      if (s.Below(4) != 0) c.a = Abs(c.a);
      break;
    case Operation::FromDouble: c.a = SoftExtended::FromBits(0, DoubleBits(s)); break;
    case Operation::ToDouble: c.a = ToDoubleOperand(s); break;
    case Operation::FromInt64: c.a = SoftExtended::FromBits(0, IntegerBits(s)); break;
    case Operation::ToInt32:
    case Operation::ToInt64:
    case Operation::Floor:
    case Operation::Ceil:
    case Operation::Trunc:
    case Operation::NearbyInt: c.a = IntegerOperand(s); break;
  }
  return c;
}

Answer SoftAnswer(const Case& c) {
  unsigned flags = 0;
  using S = SoftExtended;
  SoftExtended x;
  switch (c.operation) {
    case Operation::Add: x = S::Add(c.a, c.b, flags); break;
    case Operation::Subtract: x = S::Subtract(c.a, c.b, flags); break;
    case Operation::Multiply: x = S::Multiply(c.a, c.b, flags); break;
    case Operation::Divide: x = S::Divide(c.a, c.b, flags); break;
    case Operation::SquareRoot: x = S::SquareRoot(c.a, flags); break;
    case Operation::FromDouble: x = S::FromDouble(__builtin_bit_cast(double, c.a.significand()), flags); break;
    case Operation::ToDouble: {
      const double d = S::ToDouble(c.a, flags);
      return {__builtin_bit_cast(std::uint64_t, d), 0, flags};
    }
    case Operation::FromInt64: x = S::FromInteger(static_cast<std::int64_t>(c.a.significand())); break;
    case Operation::ToInt32: {
      const std::int32_t i = S::ToInt32(c.a, flags);
      return {static_cast<std::uint32_t>(i), 0, flags};
    }
    case Operation::ToInt64: {
      const std::int64_t i = S::ToInt64(c.a, flags);
      return {static_cast<std::uint64_t>(i), 0, flags};
    }
    case Operation::Compare: return {static_cast<std::uint64_t>(S::Compare(c.a, c.b)), 0, 0};
    // The rounding helpers follow the C functions, which raise no flags.
    case Operation::Floor: return OfValue(S::RoundToInteger(c.a, S::Rounding::Down, flags), 0);
    case Operation::Ceil: return OfValue(S::RoundToInteger(c.a, S::Rounding::Up, flags), 0);
    case Operation::Trunc: return OfValue(S::RoundToInteger(c.a, S::Rounding::TowardZero, flags), 0);
    case Operation::NearbyInt: return OfValue(S::RoundToInteger(c.a, S::Rounding::Nearest, flags), 0);
  }
  return OfValue(x, flags);
}

void AnswerDigest::Add(const Answer& answer) {
  for (int i = 0; i < 8; ++i) Byte(static_cast<unsigned>(answer.significand >> (8 * i)));
  Byte(answer.signExponent);
  Byte(answer.signExponent >> 8u);
  Byte(answer.flags);
}

std::string Hex(std::uint16_t signExponent, std::uint64_t significand) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%016llx", static_cast<unsigned>(signExponent),
                static_cast<unsigned long long>(significand));
  return text;
}

std::string Describe(const Case& c) {
  std::string text = std::string(NameOf(c.operation)) + " " + Hex(c.a.signExponent(), c.a.significand());
  switch (c.operation) {
    case Operation::Add:
    case Operation::Subtract:
    case Operation::Multiply:
    case Operation::Divide:
    case Operation::Compare: text += " " + Hex(c.b.signExponent(), c.b.significand()); break;
    default: break;
  }
  return text;
}

std::string Describe(const Answer& answer) {
  char flags[8];
  std::snprintf(flags, sizeof flags, "%02x", answer.flags);
  return Hex(answer.signExponent, answer.significand) + " " + flags;
}

}  // namespace extended_cases
