/*
 * Answers one test case on the x87 itself: the operands are copied into 80-bit memory images, one
 * helper runs the operation, and the result's bits come back with the exceptions it raised.
 * Arithmetic and conversions use inline assembly that pops every register it pushes; comparing and
 * rounding to an integral value go through long double instead and read no status word. Exception
 * bits are sticky, so helpers that report them clear the status word before loading anything.
 */
#include "x87.h"

#if defined(__x86_64__)

#include <cmath>
#include <cstring>

namespace extended_cases {
namespace {

// An 80-bit value as the x87 loads and stores it.
struct alignas(16) Raw {
  std::uint64_t significand = 0;
  std::uint16_t signExponent = 0;
  // Fills the struct to 16 bytes; fldt and fstpt touch only the ten bytes before it.
  std::uint16_t padding[3] = {};
};
Raw RawOf(SoftExtended x) { return {x.significand(), x.signExponent(), {}}; }

// Several bits can be set at once: a masked overflow gives 0x28, which becomes Overflow with
// Inexact.
unsigned FlagsOf(std::uint16_t status) {
  unsigned flags = 0;
  if (status & 0x01) flags |= SoftExtended::Invalid;
  if (status & 0x04) flags |= SoftExtended::DivisionByZero;
  if (status & 0x08) flags |= SoftExtended::Overflow;
  if (status & 0x10) flags |= SoftExtended::Underflow;
  if (status & 0x20) flags |= SoftExtended::Inexact;
  return flags;  // the denormal-operand flag (0x02) has no counterpart
}
Answer OfRaw(const Raw& r, std::uint16_t status) { return {r.significand, r.signExponent, FlagsOf(status)}; }

// 64-bit precision, rounding to nearest, every exception masked, for as
// long as it lives.
class DefaultControl {
 public:
  DefaultControl() {
    __asm__ volatile("fnstcw %0" : "=m"(saved_));
    const std::uint16_t wanted = 0x037f;
    __asm__ volatile("fldcw %0" : : "m"(wanted));
  }
  // Runs after the answer has been computed, on every return path of X87Answer, so the caller gets
  // its own control word back.
  ~DefaultControl() { __asm__ volatile("fldcw %0" : : "m"(saved_)); }
  DefaultControl(const DefaultControl&) = delete;
  DefaultControl& operator=(const DefaultControl&) = delete;

 private:
  std::uint16_t saved_ = 0;
};

// st(0) = a OP st(1) = b; the status after the operation.
#define PA_X87_BINARY(name, instruction)                                  \
  Answer name(Raw a, Raw b) {                                             \
    Raw r;                                                                \
    std::uint16_t status;                                                 \
    __asm__ volatile("fnclex\n\t"                                         \
                     "fldt %[b]\n\t"                                      \
                     "fldt %[a]\n\t" instruction " %%st(1), %%st\n\t"      \
                     "fnstsw %[status]\n\t"                               \
                     "fstpt %[r]\n\t"                                     \
                     "fstp %%st(0)"                                       \
                     : [r] "=m"(r), [status] "=m"(status)                 \
                     : [a] "m"(a), [b] "m"(b));                           \
    return OfRaw(r, status);                                              \
  }
// The order of loads matters for Subtract and Divide: b goes first, so a ends on top, and 7 with 2
// gives 5 and 3.5. The last fstp discards b.
PA_X87_BINARY(Add, "fadd")
PA_X87_BINARY(Subtract, "fsub")
PA_X87_BINARY(Multiply, "fmul")
PA_X87_BINARY(Divide, "fdiv")
#undef PA_X87_BINARY

Answer SquareRoot(Raw a) {
  Raw r;
  std::uint16_t status;
  __asm__ volatile("fnclex\n\tfldt %[a]\n\tfsqrt\n\tfnstsw %[status]\n\tfstpt %[r]"
                   : [r] "=m"(r), [status] "=m"(status)
                   : [a] "m"(a));
  return OfRaw(r, status);
}

// Widening to 80 bits is exact, so no rounding flag can arise; a signalling NaN still raises
// Invalid.
Answer FromDouble(std::uint64_t bits) {
  Raw r;
  std::uint16_t status;
  __asm__ volatile("fnclex\n\tfldl %[d]\n\tfnstsw %[status]\n\tfstpt %[r]"
                   : [r] "=m"(r), [status] "=m"(status)
                   : [d] "m"(bits));
  return OfRaw(r, status);
}

Answer ToDouble(Raw a) {
  std::uint64_t bits;
  std::uint16_t status;
  // The status is read after the store, because fstpl does the rounding: 1 + 2^-60 is stored as 1
  // and only then sets Inexact.
  __asm__ volatile("fnclex\n\tfldt %[a]\n\tfstpl %[d]\n\tfnstsw %[status]"
                   : [d] "=m"(bits), [status] "=m"(status)
                   : [a] "m"(a));
  return {bits, 0, FlagsOf(status)};
}

// A 64-bit significand holds every signed 64-bit integer exactly, so the flags are a constant 0.
Answer FromInt64(std::uint64_t bits) {
  Raw r;
  __asm__ volatile("fildll %[i]\n\tfstpt %[r]" : [r] "=m"(r) : [i] "m"(bits));
  return {r.significand, r.signExponent, 0};
}

// fisttpl truncates whatever the rounding mode: -2.7 gives -2, returned zero-extended as
// 0xfffffffe, with Inexact. NaN or a value out of range stores 0x80000000 and raises Invalid.
Answer ToInt32(Raw a) {
  std::uint32_t i;
  std::uint16_t status;
  __asm__ volatile("fnclex\n\tfldt %[a]\n\tfisttpl %[i]\n\tfnstsw %[status]"
                   : [i] "=m"(i), [status] "=m"(status)
                   : [a] "m"(a));
  return {i, 0, FlagsOf(status)};
}

Answer ToInt64(Raw a) {
  std::uint64_t i;
  std::uint16_t status;
  __asm__ volatile("fnclex\n\tfldt %[a]\n\tfisttpll %[i]\n\tfnstsw %[status]"
                   : [i] "=m"(i), [status] "=m"(status)
                   : [a] "m"(a));
  return {i, 0, FlagsOf(status)};
}

long double LongDouble(Raw a) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &a.significand, 8);
  std::memcpy(bytes + 8, &a.signExponent, 2);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

// Copies only the ten value bytes, as the rest of a long double is padding.
Answer OfLongDouble(long double x) {
  unsigned char bytes[sizeof x];
  std::memcpy(bytes, &x, sizeof x);
  Answer answer;
  std::memcpy(&answer.significand, bytes, 8);
  std::memcpy(&answer.signExponent, bytes + 8, 2);
  return answer;
}

}  // namespace

Answer X87Answer(const Case& c) {
  // Must outlive the helper calls, since precision and rounding come from the control word.
  const DefaultControl control;
  const Raw a = RawOf(c.a), b = RawOf(c.b);
  switch (c.operation) {
    case Operation::Add: return Add(a, b);
    case Operation::Subtract: return Subtract(a, b);
    case Operation::Multiply: return Multiply(a, b);
    case Operation::Divide: return Divide(a, b);
    case Operation::SquareRoot: return SquareRoot(a);
    // The operand is a double's 64 bits carried in the significand; its signExponent is ignored.
    case Operation::FromDouble: return FromDouble(c.a.significand());
    case Operation::ToDouble: return ToDouble(a);
    case Operation::FromInt64: return FromInt64(c.a.significand());
    case Operation::ToInt32: return ToInt32(a);
    case Operation::ToInt64: return ToInt64(a);
    case Operation::Compare: {
      const long double x = LongDouble(a), y = LongDouble(b);
      // A NaN fails all three tests and so ends as Unordered, while -0 and +0 are Equal.
      const SoftExtended::Order order = x < y    ? SoftExtended::Order::Less
                                        : x == y ? SoftExtended::Order::Equal
                                        : x > y  ? SoftExtended::Order::Greater
                                                 : SoftExtended::Order::Unordered;
      return {static_cast<std::uint64_t>(order), 0, 0};
    }
    case Operation::Floor: return OfLongDouble(std::floor(LongDouble(a)));
    case Operation::Ceil: return OfLongDouble(std::ceil(LongDouble(a)));
    case Operation::Trunc: return OfLongDouble(std::trunc(LongDouble(a)));
    // Follows the current rounding mode, here nearest with ties to even, so 2.5 gives 2.
    case Operation::NearbyInt: return OfLongDouble(std::nearbyint(LongDouble(a)));
  }
  return {};
}

}  // namespace extended_cases

#endif
