// SoftExtended: the x87 80-bit extended format in software, for processors
// without an x87 unit.
//
// A value is a sign, a 15-bit biased exponent and a 64-bit significand with
// an explicit integer bit, as the x87 stores it: a normal number has the
// integer bit set and an exponent of 1 to 32766; exponent 0 holds zeros and
// subnormals, exponent 32767 infinities (significand 2^63) and NaNs (quiet
// when bit 62 is set). The operations round to nearest, ties to even, with
// the full 64-bit precision, and give the results and the exception flags
// that an x87 unit set to 64-bit precision and rounding to nearest gives:
//   - tininess is detected after rounding; underflow is flagged for tiny
//     inexact results only;
//   - an invalid operation returns the default NaN (negative, quiet,
//     significand 0xC000000000000000); a NaN operand is returned quieted:
//     of a quiet and a signalling NaN the quiet one, of two of a kind the
//     one with the larger significand (the positive one when they are
//     equal); a signalling one raises the invalid-operation flag;
//   - conversion to an integer truncates; a NaN or a value out of the
//     integer's range is invalid and gives the integer's smallest value.
// Only these canonical encodings are ever produced (none of the x87's
// unnormals, pseudo-infinities or pseudo-denormals).
//
// Every operation is constexpr and inline. The functions with a `flags`
// argument add the flags the operation raises; the operators drop them.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <type_traits>

class SoftExtended {
  using Wide = unsigned __int128;

 public:
  // Exception flags.
  enum Flag : unsigned { Invalid = 1, DivisionByZero = 2, Overflow = 4, Underflow = 8, Inexact = 16 };
  enum class Order { Less, Equal, Greater, Unordered };
  enum class Rounding { Nearest, Down, Up, TowardZero };

  constexpr SoftExtended() = default;
  constexpr SoftExtended(double x) : SoftExtended(FromDouble(x)) {}
  template <std::integral I>
  constexpr SoftExtended(I i) : SoftExtended(FromInteger(i)) {}
  // A long double is another format on most processors: convert through
  // double, or write the constant as an expression of Extended values.
  SoftExtended(long double) = delete;

  static constexpr SoftExtended FromBits(std::uint16_t signExponent, std::uint64_t significand) {
    SoftExtended x;
    x.significand_ = significand;
    x.signExponent_ = signExponent;
    return x;
  }
  constexpr std::uint16_t signExponent() const { return signExponent_; }
  constexpr std::uint64_t significand() const { return significand_; }

  // ------------------------------------------------------------ with flags
  static constexpr SoftExtended Add(SoftExtended a, SoftExtended b, unsigned& flags) {
    return Sum(a, b, false, flags);
  }
  static constexpr SoftExtended Subtract(SoftExtended a, SoftExtended b, unsigned& flags) {
    return Sum(a, b, true, flags);
  }
  static constexpr SoftExtended Multiply(SoftExtended a, SoftExtended b, unsigned& flags);
  static constexpr SoftExtended Divide(SoftExtended a, SoftExtended b, unsigned& flags);
  static constexpr SoftExtended FromDouble(double x, unsigned& flags);
  static constexpr double ToDouble(SoftExtended x, unsigned& flags);
  // Truncating conversions.
  static constexpr std::int64_t ToInt64(SoftExtended x, unsigned& flags) { return ToInteger(x, 63, flags); }
  static constexpr std::int32_t ToInt32(SoftExtended x, unsigned& flags) {
    return static_cast<std::int32_t>(ToInteger(x, 31, flags));
  }
  // The integral value in the direction given (as floorl, ceill, truncl
  // and nearbyintl give it); a signalling NaN is quieted and invalid.
  static constexpr SoftExtended RoundToInteger(SoftExtended x, Rounding rounding, unsigned& flags);
  static constexpr Order Compare(SoftExtended a, SoftExtended b);

  // (high 2^64 + low) / divisor for high < divisor: the quotient, and the
  // remainder. With the processor's instruction where there is one, else
  // DivideWidePortable.
  static constexpr std::uint64_t DivideWide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                            std::uint64_t& remainder);
  static constexpr std::uint64_t DivideWidePortable(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                                    std::uint64_t& remainder) {
    // Long division in 32-bit digits, with 64-bit operations only (a
    // 128-bit division is a slow library call where it is not native):
    // the divisor normalized, each quotient digit estimated from the
    // divisor's top digit and corrected at most twice.
    constexpr std::uint64_t Base = std::uint64_t{1} << 32, Digit = Base - 1;
    const int shift = std::countl_zero(divisor);
    const std::uint64_t v = divisor << shift, v1 = v >> 32, v0 = v & Digit;
    const std::uint64_t u32 = shift == 0 ? high : high << shift | low >> (64 - shift);
    const std::uint64_t u10 = low << shift, u1 = u10 >> 32, u0 = u10 & Digit;
    std::uint64_t q1 = u32 / v1, rest = u32 - q1 * v1;
    while (q1 >= Base || q1 * v0 > (rest << 32 | u1)) {
      --q1;
      rest += v1;
      if (rest >= Base) break;
    }
    const std::uint64_t u21 = (u32 << 32 | u1) - q1 * v;
    std::uint64_t q0 = u21 / v1;
    rest = u21 - q0 * v1;
    while (q0 >= Base || q0 * v0 > (rest << 32 | u0)) {
      --q0;
      rest += v1;
      if (rest >= Base) break;
    }
    remainder = ((u21 << 32 | u0) - q0 * v) >> shift;
    return q1 << 32 | q0;
  }
  // The 128-bit product a b: the high half, and the low one. With the
  // processor's 64 × 64-bit multiplication where there is one, else
  // MultiplyWidePortable.
  static constexpr std::uint64_t MultiplyWide(std::uint64_t a, std::uint64_t b, std::uint64_t& low) {
#if defined(__SIZEOF_INT128__) && (defined(__x86_64__) || defined(__aarch64__)) && !defined(PA_SOFT_EXTENDED_PORTABLE_WIDE)
    const Wide p = static_cast<Wide>(a) * b;
    low = static_cast<std::uint64_t>(p);
    return static_cast<std::uint64_t>(p >> 64);
#else
    return MultiplyWidePortable(a, b, low);
#endif
  }
  // The same from four 32 × 32-bit products.
  static constexpr std::uint64_t MultiplyWidePortable(std::uint64_t a, std::uint64_t b, std::uint64_t& low) {
    constexpr std::uint64_t Digit = 0xffffffff;
    const std::uint64_t a0 = a & Digit, a1 = a >> 32, b0 = b & Digit, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & Digit) + (p10 & Digit);
    low = middle << 32 | (p00 & Digit);
    return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  }
  // The square root, as fsqrt gives it (not constexpr: it starts from the
  // double square root).
  static SoftExtended SquareRoot(SoftExtended x, unsigned& flags);

  // ------------------------------------------------------------ plain
  static constexpr SoftExtended FromDouble(double x) {
    unsigned flags = 0;
    return FromDouble(x, flags);
  }
  static constexpr SoftExtended FromInteger(std::integral auto i) {
    using I = decltype(i);
    if constexpr (std::is_signed_v<I>) {
      const std::int64_t v = i;
      const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      return FromMagnitude(v < 0, magnitude);
    } else {
      static_assert(sizeof(I) <= 8);
      return FromMagnitude(false, static_cast<std::uint64_t>(i));
    }
  }

  explicit constexpr operator double() const {
    unsigned flags = 0;
    return ToDouble(*this, flags);
  }
  template <std::integral I>
  explicit constexpr operator I() const {
    unsigned flags = 0;
    if constexpr (std::is_same_v<I, bool>) {
      return !IsZero();
    } else if constexpr (std::is_signed_v<I> && sizeof(I) <= 4) {
      return static_cast<I>(ToInt32(*this, flags));
    } else if constexpr (sizeof(I) <= 4 || std::is_signed_v<I>) {
      return static_cast<I>(ToInt64(*this, flags));
    } else {
      // Unsigned 64 bits: values from 2^63 on by their offset from 2^63.
      const SoftExtended twoTo63 = FromBits(16383 + 63, std::uint64_t{1} << 63);
      if (Compare(*this, twoTo63) == Order::Less) return static_cast<I>(ToInt64(*this, flags));
      return static_cast<I>(ToInt64(Subtract(*this, twoTo63, flags), flags)) + (I{1} << 63);
    }
  }

  friend constexpr SoftExtended operator+(SoftExtended a, SoftExtended b) {
    unsigned flags = 0;
    return Sum(a, b, false, flags);
  }
  friend constexpr SoftExtended operator-(SoftExtended a, SoftExtended b) {
    unsigned flags = 0;
    return Sum(a, b, true, flags);
  }
  friend constexpr SoftExtended operator*(SoftExtended a, SoftExtended b) {
    unsigned flags = 0;
    return Multiply(a, b, flags);
  }
  friend constexpr SoftExtended operator/(SoftExtended a, SoftExtended b) {
    unsigned flags = 0;
    return Divide(a, b, flags);
  }
  constexpr SoftExtended operator-() const {
    return FromBits(static_cast<std::uint16_t>(signExponent_ ^ SignBit), significand_);
  }
  constexpr SoftExtended operator+() const { return *this; }
  constexpr SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
  constexpr SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
  constexpr SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
  constexpr SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

  friend constexpr bool operator==(SoftExtended a, SoftExtended b) { return Compare(a, b) == Order::Equal; }
  friend constexpr bool operator!=(SoftExtended a, SoftExtended b) { return Compare(a, b) != Order::Equal; }
  friend constexpr bool operator<(SoftExtended a, SoftExtended b) { return Compare(a, b) == Order::Less; }
  friend constexpr bool operator>(SoftExtended a, SoftExtended b) { return Compare(a, b) == Order::Greater; }
  friend constexpr bool operator<=(SoftExtended a, SoftExtended b) {
    const Order o = Compare(a, b);
    return o == Order::Less || o == Order::Equal;
  }
  friend constexpr bool operator>=(SoftExtended a, SoftExtended b) {
    const Order o = Compare(a, b);
    return o == Order::Greater || o == Order::Equal;
  }

  constexpr bool IsNaN() const { return Exponent() == MaxExponent && significand_ != IntegerBit; }
  constexpr bool IsInf() const { return Exponent() == MaxExponent && significand_ == IntegerBit; }
  constexpr bool IsFinite() const { return Exponent() != MaxExponent; }
  constexpr bool IsZero() const { return Exponent() == 0 && significand_ == 0; }
  constexpr bool IsNegative() const { return (signExponent_ & SignBit) != 0; }

  // The default NaN, infinity and the largest finite value.
  static constexpr SoftExtended DefaultNaN() { return FromBits(0xffff, IntegerBit | QuietBit); }
  static constexpr SoftExtended Infinity(bool negative = false) {
    return FromBits(static_cast<std::uint16_t>(MaxExponent | (negative ? SignBit : 0)), IntegerBit);
  }

 private:
  static constexpr int Bias = 16383;
  static constexpr int MaxExponent = 0x7fff;
  static constexpr std::uint16_t SignBit = 0x8000;
  static constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t QuietBit = std::uint64_t{1} << 62;
  static constexpr std::uint64_t Half = std::uint64_t{1} << 63;
  // Tininess is judged after rounding, as the x87 does.
  static constexpr bool TininessAfterRounding = true;

  constexpr int Exponent() const { return signExponent_ & MaxExponent; }

  static constexpr SoftExtended Pack(bool negative, int exponent, std::uint64_t significand) {
    return FromBits(static_cast<std::uint16_t>(exponent | (negative ? SignBit : 0)), significand);
  }
  static constexpr SoftExtended Zero(bool negative) { return Pack(negative, 0, 0); }
  // (std::bit_cast, which not every standard library has yet.)
  static constexpr double BitsToDouble(std::uint64_t bits) { return __builtin_bit_cast(double, bits); }
  // The 128-bit value high 2^64 + low shifted left until its top bit is
  // set (it is not 0): the number of places. In halves, not as one
  // unsigned __int128, whose shifts are library calls where they are not
  // native.
  static constexpr int Normalize(std::uint64_t& high, std::uint64_t& low) {
    if (high == 0) {
      const int zeros = std::countl_zero(low);
      high = low << zeros;
      low = 0;
      return 64 + zeros;
    }
    const int zeros = std::countl_zero(high);
    if (zeros != 0) {
      high = high << zeros | low >> (64 - zeros);
      low <<= zeros;
    }
    return zeros;
  }
  // Whether a result of this significand with these bits below it rounds up.
  static constexpr bool RoundsUp(std::uint64_t significand, std::uint64_t below) {
    return below > Half || (below == Half && (significand & 1) != 0);
  }

  static constexpr SoftExtended Overflowed(bool negative, unsigned& flags) {
    flags |= Overflow | Inexact;
    return Infinity(negative);
  }

  // The value (significand + below / 2^64) 2^(exponent - 16383 - 63),
  // significand with its top bit set, rounded and packed. `below` holds
  // the bits under the significand: its top bit is the half, the others
  // need only be non-zero where the exact bits are.
  static constexpr SoftExtended RoundPack(bool negative, int exponent, std::uint64_t significand,
                                          std::uint64_t below, unsigned& flags) {
    if (static_cast<unsigned>(exponent - 1) < MaxExponent - 1) [[likely]] {
      if (below != 0) {
        flags |= Inexact;
        if (RoundsUp(significand, below)) {
          if (++significand == 0) {
            significand = IntegerBit;
            if (++exponent == MaxExponent) return Overflowed(negative, flags);
          }
        }
      }
      return Pack(negative, exponent, significand);
    }
    if (exponent >= MaxExponent) return Overflowed(negative, flags);
    return RoundPackTiny(negative, exponent, significand, below, flags);
  }

  // RoundPack below the normal range: the result is subnormal, or the
  // smallest normal number after rounding.
  static constexpr SoftExtended RoundPackTiny(bool negative, int exponent, std::uint64_t significand,
                                              std::uint64_t below, unsigned& flags) {
    const bool tiny = !TininessAfterRounding || exponent < 0 || significand != ~std::uint64_t{0} ||
                      !RoundsUp(significand, below);
    const long shift = 1L - exponent;  // at least 1
    if (shift < 64) {
      below = (significand << (64 - shift)) | (below != 0 ? 1 : 0);
      significand >>= shift;
    } else if (shift == 64) {
      below = significand | (below != 0 ? 1 : 0);
      significand = 0;
    } else {
      below = (significand | below) != 0 ? 1 : 0;
      significand = 0;
    }
    if (below != 0) {
      flags |= Inexact | (tiny ? Underflow : 0u);
      significand += RoundsUp(significand, below) ? 1 : 0;
    }
    return Pack(negative, (significand & IntegerBit) != 0 ? 1 : 0, significand);
  }

  // A NaN operand's result: the NaN quieted; of two NaNs, the one with the
  // larger significand.
  static constexpr SoftExtended PropagateNaN(SoftExtended a, SoftExtended b, unsigned& flags) {
    const bool aNaN = a.IsNaN(), bNaN = b.IsNaN();
    if ((aNaN && (a.significand_ & QuietBit) == 0) || (bNaN && (b.significand_ & QuietBit) == 0)) flags |= Invalid;
    SoftExtended chosen = a;
    if (aNaN && bNaN) {
      const bool aQuiet = (a.significand_ & QuietBit) != 0, bQuiet = (b.significand_ & QuietBit) != 0;
      const std::uint64_t sa = a.significand_ | QuietBit, sb = b.significand_ | QuietBit;
      if (aQuiet != bQuiet) chosen = bQuiet ? b : a;
      else if (sb > sa || (sb == sa && b.signExponent_ < a.signExponent_)) chosen = b;
    } else if (bNaN) {
      chosen = b;
    }
    return FromBits(chosen.signExponent_, chosen.significand_ | QuietBit);
  }
  static constexpr SoftExtended InvalidResult(unsigned& flags) {
    flags |= Invalid;
    return DefaultNaN();
  }

  // An operand for the arithmetic: a subnormal one takes exponent 1, as
  // the format reads it.
  static constexpr int EffectiveExponent(SoftExtended x) {
    const int e = x.Exponent();
    return e == 0 ? 1 : e;
  }

  static constexpr SoftExtended Sum(SoftExtended a, SoftExtended b, bool subtract, unsigned& flags);
  static constexpr SoftExtended SumSpecial(SoftExtended a, SoftExtended b, bool subtract, unsigned& flags);
  static constexpr SoftExtended SumFinite(bool negativeA, int exponentA, std::uint64_t significandA, bool negativeB,
                                          int exponentB, std::uint64_t significandB, unsigned& flags);
  static constexpr SoftExtended MultiplySpecial(SoftExtended a, SoftExtended b, unsigned& flags);
  static constexpr SoftExtended MultiplyFinite(bool negative, int exponentA, std::uint64_t significandA,
                                               int exponentB, std::uint64_t significandB, unsigned& flags);
  static constexpr SoftExtended DivideSpecial(SoftExtended a, SoftExtended b, unsigned& flags);
  static constexpr SoftExtended DivideFinite(bool negative, int exponentA, std::uint64_t significandA,
                                             int exponentB, std::uint64_t significandB, unsigned& flags);
  static constexpr SoftExtended FromMagnitude(bool negative, std::uint64_t magnitude) {
    if (magnitude == 0) return Zero(false);
    const int zeros = std::countl_zero(magnitude);
    return Pack(negative, Bias + 63 - zeros, magnitude << zeros);
  }
  static constexpr std::int64_t ToInteger(SoftExtended x, int magnitudeBits, unsigned& flags);

  std::uint64_t significand_ = 0;
  std::uint16_t signExponent_ = 0;
};

// ---------------------------------------------------------------- sums

constexpr SoftExtended SoftExtended::Sum(SoftExtended a, SoftExtended b, bool subtract, unsigned& flags) {
  const int ea = a.Exponent(), eb = b.Exponent();
  if (static_cast<unsigned>(ea - 1) >= MaxExponent - 1 || static_cast<unsigned>(eb - 1) >= MaxExponent - 1)
    [[unlikely]]
    return SumSpecial(a, b, subtract, flags);
  return SumFinite(a.IsNegative(), ea, a.significand_, b.IsNegative() != subtract, eb, b.significand_, flags);
}

constexpr SoftExtended SoftExtended::SumSpecial(SoftExtended a, SoftExtended b, bool subtract, unsigned& flags) {
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b, flags);
  const bool na = a.IsNegative(), nb = b.IsNegative() != subtract;
  if (a.IsInf()) {
    if (b.IsInf() && na != nb) return InvalidResult(flags);
    return a;
  }
  if (b.IsInf()) return Infinity(nb);
  if (a.IsZero()) {
    // 0 + 0 is -0 only when both are; x + 0 is x exactly.
    if (b.IsZero()) return Zero(na && nb);
    return Pack(nb, b.Exponent(), b.significand_);
  }
  if (b.IsZero()) return a;
  return SumFinite(na, EffectiveExponent(a), a.significand_, nb, EffectiveExponent(b), b.significand_, flags);
}

constexpr SoftExtended SoftExtended::SumFinite(bool na, int ea, std::uint64_t ma, bool nb, int eb, std::uint64_t mb,
                                               unsigned& flags) {
  // The larger magnitude first.
  if (ea < eb || (ea == eb && ma < mb)) {
    const bool n = na;
    na = nb;
    nb = n;
    const int e = ea;
    ea = eb;
    eb = e;
    const std::uint64_t m = ma;
    ma = mb;
    mb = m;
  }
  // Both significands with 63 bits below them and one above, as 128-bit
  // values in halves; the smaller one shifted into place, the bits
  // shifted out kept as a sticky bit.
  const int distance = ea - eb;
  const std::uint64_t aHigh = ma >> 1, aLow = ma << 63;
  std::uint64_t bHigh, bLow;
  if (distance == 0) {
    bHigh = mb >> 1;
    bLow = mb << 63;
  } else if (distance < 64) {
    bHigh = (mb >> 1) >> distance;
    bLow = (mb << 63) >> distance | (mb >> 1) << (64 - distance);
  } else if (distance < 127) {
    bHigh = 0;
    bLow = (mb >> 1) >> (distance - 64) | ((mb << (127 - distance)) != 0 ? 1 : 0);
  } else {
    bHigh = 0;
    bLow = 1;
  }
  std::uint64_t high, low;
  if (na == nb) {
    low = aLow + bLow;
    high = aHigh + bHigh + (low < aLow ? 1 : 0);
  } else {
    low = aLow - bLow;
    high = aHigh - bHigh - (aLow < bLow ? 1 : 0);
    if ((high | low) == 0) return Zero(false);  // an exact zero is +0 when rounding to nearest
  }
  const int zeros = Normalize(high, low);
  return RoundPack(na, ea + 1 - zeros, high, low, flags);
}

// ---------------------------------------------------------------- products

constexpr SoftExtended SoftExtended::Multiply(SoftExtended a, SoftExtended b, unsigned& flags) {
  const int ea = a.Exponent(), eb = b.Exponent();
  if (static_cast<unsigned>(ea - 1) >= MaxExponent - 1 || static_cast<unsigned>(eb - 1) >= MaxExponent - 1)
    [[unlikely]]
    return MultiplySpecial(a, b, flags);
  return MultiplyFinite(a.IsNegative() != b.IsNegative(), ea, a.significand_, eb, b.significand_, flags);
}

constexpr SoftExtended SoftExtended::MultiplySpecial(SoftExtended a, SoftExtended b, unsigned& flags) {
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b, flags);
  const bool negative = a.IsNegative() != b.IsNegative();
  if (a.IsInf() || b.IsInf()) {
    if (a.IsZero() || b.IsZero()) return InvalidResult(flags);
    return Infinity(negative);
  }
  if (a.IsZero() || b.IsZero()) return Zero(negative);
  return MultiplyFinite(negative, EffectiveExponent(a), a.significand_, EffectiveExponent(b), b.significand_, flags);
}

constexpr SoftExtended SoftExtended::MultiplyFinite(bool negative, int ea, std::uint64_t ma, int eb,
                                                    std::uint64_t mb, unsigned& flags) {
  std::uint64_t low = 0;
  std::uint64_t high = MultiplyWide(ma, mb, low);
  int exponent = ea + eb - Bias + 1;
  if ((high >> 63) == 0) [[likely]] {
    if ((high >> 62) != 0) {  // normal operands
      high = high << 1 | low >> 63;
      low <<= 1;
      --exponent;
    } else {
      exponent -= Normalize(high, low);
    }
  }
  return RoundPack(negative, exponent, high, low, flags);
}

// ---------------------------------------------------------------- quotients

constexpr std::uint64_t SoftExtended::DivideWide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                                 std::uint64_t& remainder) {
  // high < divisor, so the quotient fits 64 bits.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (!std::is_constant_evaluated()) {
    std::uint64_t quotient;
    __asm__("divq %[divisor]" : "=a"(quotient), "=d"(remainder) : "0"(low), "1"(high), [divisor] "rm"(divisor) : "cc");
    return quotient;
  }
#endif
  return DivideWidePortable(high, low, divisor, remainder);
}

constexpr SoftExtended SoftExtended::Divide(SoftExtended a, SoftExtended b, unsigned& flags) {
  const int ea = a.Exponent(), eb = b.Exponent();
  if (static_cast<unsigned>(ea - 1) >= MaxExponent - 1 || static_cast<unsigned>(eb - 1) >= MaxExponent - 1)
    [[unlikely]]
    return DivideSpecial(a, b, flags);
  return DivideFinite(a.IsNegative() != b.IsNegative(), ea, a.significand_, eb, b.significand_, flags);
}

constexpr SoftExtended SoftExtended::DivideSpecial(SoftExtended a, SoftExtended b, unsigned& flags) {
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b, flags);
  const bool negative = a.IsNegative() != b.IsNegative();
  if (a.IsInf()) {
    if (b.IsInf()) return InvalidResult(flags);
    return Infinity(negative);
  }
  if (b.IsInf()) return Zero(negative);
  if (b.IsZero()) {
    if (a.IsZero()) return InvalidResult(flags);
    flags |= DivisionByZero;
    return Infinity(negative);
  }
  if (a.IsZero()) return Zero(negative);
  // Subnormal operands normalized, their exponents below 1.
  int ea = EffectiveExponent(a), eb = EffectiveExponent(b);
  std::uint64_t ma = a.significand_, mb = b.significand_;
  const int za = std::countl_zero(ma), zb = std::countl_zero(mb);
  ma <<= za;
  ea -= za;
  mb <<= zb;
  eb -= zb;
  return DivideFinite(negative, ea, ma, eb, mb, flags);
}

constexpr SoftExtended SoftExtended::DivideFinite(bool negative, int ea, std::uint64_t ma, int eb, std::uint64_t mb,
                                                  unsigned& flags) {
  std::uint64_t remainder = 0, quotient = 0;
  int exponent = ea - eb + Bias;
  if (ma >= mb) {
    quotient = DivideWide(ma >> 1, ma << 63, mb, remainder);
  } else {
    quotient = DivideWide(ma, 0, mb, remainder);
    --exponent;
  }
  // The bits below the quotient: the half when the remainder is half the
  // divisor, with a sticky bit beside it when it is more, or only a
  // sticky bit when it is less.
  std::uint64_t below = 0;
  if (remainder != 0) {
    const std::uint64_t rest = mb - remainder;
    below = remainder > rest ? Half | 1 : remainder == rest ? Half : 1;
  }
  return RoundPack(negative, exponent, quotient, below, flags);
}

// ---------------------------------------------------------------- conversions

constexpr SoftExtended SoftExtended::FromDouble(double x, unsigned& flags) {
  const auto bits = __builtin_bit_cast(std::uint64_t, x);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>(bits >> 52) & 0x7ff;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (static_cast<unsigned>(exponent - 1) < 0x7fe) [[likely]]
    return Pack(negative, exponent - 1023 + Bias, IntegerBit | fraction << 11);
  if (exponent == 0x7ff) {
    if (fraction == 0) return Infinity(negative);
    if ((fraction >> 51) == 0) flags |= Invalid;  // a signalling NaN
    return Pack(negative, MaxExponent, IntegerBit | QuietBit | fraction << 11);
  }
  if (fraction == 0) return Zero(negative);
  // A subnormal double is a normal extended number.
  const int zeros = std::countl_zero(fraction);
  return Pack(negative, Bias - 1011 - zeros, fraction << zeros);
}

constexpr double SoftExtended::ToDouble(SoftExtended x, unsigned& flags) {
  const int exponent = x.Exponent();
  const std::uint64_t sign = x.IsNegative() ? std::uint64_t{1} << 63 : 0;
  const std::uint64_t m = x.significand_;
  const int e = exponent - Bias;  // unbiased, for a normal x
  if (static_cast<unsigned>(e + 1022) <= 2045) [[likely]] {
    // A normal double, unless rounding carries it out of range.
    std::uint64_t kept = m >> 11;
    const std::uint64_t rest = m & 0x7ff;
    std::uint64_t biased = static_cast<std::uint64_t>(e + 1023);
    if (rest != 0) {
      flags |= Inexact;
      if (rest > 0x400 || (rest == 0x400 && (kept & 1) != 0)) {
        if (++kept == std::uint64_t{1} << 53) {
          kept >>= 1;
          if (++biased == 0x7ff) {
            flags |= Overflow;
            return BitsToDouble(sign | std::uint64_t{0x7ff} << 52);
          }
        }
      }
    }
    return BitsToDouble(sign | biased << 52 | (kept & ((std::uint64_t{1} << 52) - 1)));
  }
  if (exponent == MaxExponent) {
    if (m == IntegerBit) return BitsToDouble(sign | std::uint64_t{0x7ff} << 52);
    if ((m & QuietBit) == 0) flags |= Invalid;
    return BitsToDouble(sign | std::uint64_t{0x7ff} << 52 | std::uint64_t{1} << 51 |
                                 ((m >> 11) & ((std::uint64_t{1} << 52) - 1)));
  }
  if (e > 1023) {
    flags |= Overflow | Inexact;
    return BitsToDouble(sign | std::uint64_t{0x7ff} << 52);
  }
  if (m == 0) return BitsToDouble(sign);
  if (exponent == 0) {  // an extended subnormal, far below every double
    flags |= Underflow | Inexact;
    return BitsToDouble(sign);
  }
  // Below the normal doubles: in units of 2^-1074.
  const int shift = -1011 - e;  // 12 or more
  std::uint64_t kept = 0, rest = m, half = 0;
  bool up = false;
  if (shift < 64) {
    kept = m >> shift;
    rest = m & ((std::uint64_t{1} << shift) - 1);
    half = std::uint64_t{1} << (shift - 1);
    up = rest > half || (rest == half && (kept & 1) != 0);
  } else if (shift == 64) {
    up = m > Half;  // kept is 0, even
  }
  const bool tiny = !TininessAfterRounding || e != -1023 || (m >> 11) != (std::uint64_t{1} << 53) - 1 ||
                    (m & 0x7ff) < 0x400;
  if (rest != 0) flags |= Inexact | (tiny ? Underflow : 0u);
  // A carry into bit 52 makes the smallest normal double, as it should.
  return BitsToDouble(sign | (kept + (up ? 1 : 0)));
}

constexpr std::int64_t SoftExtended::ToInteger(SoftExtended x, int magnitudeBits, unsigned& flags) {
  const std::int64_t indefinite = -(std::int64_t{1} << (magnitudeBits - 1)) * 2;  // the smallest value
  const int exponent = x.Exponent();
  if (exponent == MaxExponent) {
    flags |= Invalid;
    return indefinite;
  }
  if (x.IsZero()) return 0;
  const int e = exponent - Bias;
  if (e < 0) {
    flags |= Inexact;
    return 0;
  }
  if (e > 63) {
    flags |= Invalid;
    return indefinite;
  }
  const std::uint64_t magnitude = x.significand_ >> (63 - e);
  const std::uint64_t limit = std::uint64_t{1} << magnitudeBits;  // of a negative value; one less if positive
  if (magnitude > limit - (x.IsNegative() ? 0 : 1)) {
    flags |= Invalid;
    return indefinite;
  }
  if (e < 63 && (x.significand_ << (e + 1)) != 0) flags |= Inexact;
  return x.IsNegative() ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

constexpr SoftExtended SoftExtended::RoundToInteger(SoftExtended x, Rounding rounding, unsigned& flags) {
  const int exponent = x.Exponent();
  const bool negative = x.IsNegative();
  if (exponent == MaxExponent) return x.IsNaN() ? PropagateNaN(x, x, flags) : x;
  if (x.IsZero()) return x;
  const int e = exponent - Bias;
  if (e >= 63) return x;
  if (e < 0) {
    // Between -1 and 1.
    bool one = false;
    switch (rounding) {
      case Rounding::Nearest: one = e == -1 && x.significand_ > IntegerBit; break;
      case Rounding::Down: one = negative; break;
      case Rounding::Up: one = !negative; break;
      case Rounding::TowardZero: break;
    }
    return one ? Pack(negative, Bias, IntegerBit) : Zero(negative);
  }
  const int fractionBits = 63 - e;
  const std::uint64_t unit = std::uint64_t{1} << fractionBits;
  const std::uint64_t fraction = x.significand_ & (unit - 1);
  if (fraction == 0) return x;
  std::uint64_t whole = x.significand_ - fraction;
  bool up = false;
  switch (rounding) {
    case Rounding::Nearest: {
      const std::uint64_t half = unit >> 1;
      up = fraction > half || (fraction == half && (whole & unit) != 0);
      break;
    }
    case Rounding::Down: up = negative; break;
    case Rounding::Up: up = !negative; break;
    case Rounding::TowardZero: break;
  }
  if (up) {
    whole += unit;
    if (whole == 0) return Pack(negative, exponent + 1, IntegerBit);
  }
  return Pack(negative, exponent, whole);
}

constexpr SoftExtended::Order SoftExtended::Compare(SoftExtended a, SoftExtended b) {
  if (a.IsNaN() || b.IsNaN()) [[unlikely]]
    return Order::Unordered;
  const bool na = a.IsNegative(), nb = b.IsNegative();
  if (na != nb) {
    if (a.IsZero() && b.IsZero()) return Order::Equal;
    return na ? Order::Less : Order::Greater;
  }
  // Same sign: the encodings order the magnitudes.
  const int ea = a.Exponent(), eb = b.Exponent();
  if (ea == eb && a.significand_ == b.significand_) return Order::Equal;
  const bool smaller = ea < eb || (ea == eb && a.significand_ < b.significand_);
  return smaller != na ? Order::Less : Order::Greater;
}

inline SoftExtended SoftExtended::SquareRoot(SoftExtended x, unsigned& flags) {
  if (x.IsNaN()) return PropagateNaN(x, x, flags);
  if (x.IsZero()) return x;
  if (x.IsNegative()) return InvalidResult(flags);
  if (x.IsInf()) return x;
  int exponent = EffectiveExponent(x) - Bias;
  std::uint64_t m = x.significand_;
  const int zeros = std::countl_zero(m);
  m <<= zeros;
  exponent -= zeros;
  // x = n 2^(exponent - 127) or n 2^(exponent - 126), n with 128 or 127
  // bits and the power even; the root's 64 bits are the integer root of n.
  const bool odd = (exponent & 1) != 0;
  const Wide n = static_cast<Wide>(m) << (odd ? 64 : 63);
  // The double root is within 2^12 of the integer root; one Newton step
  // brings it within 1 of it, and the last steps find it.
  const double estimate = __builtin_sqrt(static_cast<double>(n));
  std::uint64_t root = estimate >= 0x1p64 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(estimate);
  if (root < IntegerBit) root = IntegerBit;
  std::uint64_t remainder = 0;
  const std::uint64_t quotient = static_cast<std::uint64_t>(n >> 64) < root
                                     ? DivideWide(static_cast<std::uint64_t>(n >> 64), static_cast<std::uint64_t>(n),
                                                  root, remainder)
                                     : ~std::uint64_t{0};
  root = static_cast<std::uint64_t>((static_cast<Wide>(root) + quotient) >> 1);
  while (static_cast<Wide>(root) * root > n) --root;
  while (root != ~std::uint64_t{0} && static_cast<Wide>(root + 1) * (root + 1) <= n) ++root;
  const Wide rest = n - static_cast<Wide>(root) * root;
  // The exact root lies above root + 1/2 when the rest exceeds the root;
  // it is never exactly there.
  const std::uint64_t below = rest == 0 ? 0 : rest > root ? Half | 1 : 1;
  const int halved = exponent >= 0 ? exponent / 2 : -((1 - exponent) / 2);  // rounded down
  return RoundPack(false, halved + Bias, root, below, flags);
}

// Writes the value in hexadecimal, as %La writes a long double
// ("0xc.90fdaa22168c235p-2"), for test messages.
std::ostream& operator<<(std::ostream& out, SoftExtended x);

template <>
struct std::numeric_limits<SoftExtended> {
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool has_signaling_NaN = true;
  static constexpr bool is_iec559 = true;
  static constexpr int radix = 2;
  static constexpr int digits = 64;
  static constexpr int digits10 = 18;
  static constexpr int max_digits10 = 21;
  static constexpr int min_exponent = -16381;
  static constexpr int max_exponent = 16384;
  static constexpr std::float_round_style round_style = std::round_to_nearest;
  static constexpr SoftExtended min() { return SoftExtended::FromBits(1, std::uint64_t{1} << 63); }
  static constexpr SoftExtended max() { return SoftExtended::FromBits(0x7ffe, ~std::uint64_t{0}); }
  static constexpr SoftExtended lowest() { return SoftExtended::FromBits(0xfffe, ~std::uint64_t{0}); }
  static constexpr SoftExtended epsilon() { return SoftExtended::FromBits(16383 - 63, std::uint64_t{1} << 63); }
  static constexpr SoftExtended denorm_min() { return SoftExtended::FromBits(0, 1); }
  static constexpr SoftExtended infinity() { return SoftExtended::Infinity(); }
  static constexpr SoftExtended quiet_NaN() { return SoftExtended::FromBits(0x7fff, std::uint64_t{3} << 62); }
  static constexpr SoftExtended signaling_NaN() {
    return SoftExtended::FromBits(0x7fff, std::uint64_t{1} << 63 | std::uint64_t{1} << 61);
  }
};
