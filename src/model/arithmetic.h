// Floating-point arithmetic of the model.
//
// Quantities are stored as doubles; the expressions that produce them are
// evaluated in x87 extended precision (Extended, 64-bit significand) and
// rounded to double when stored. Invalid operations, divisions by zero and
// overflows are errors that end the run; underflow and inexact results pass.
// The model's inputs are finite, so these errors can only arise where a value
// is divided or rounded to double, and those places check for them here.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "model/extended.h"

enum class ArithmeticFault { InvalidOperation, DivisionByZero, Overflow };

class ArithmeticError : public std::runtime_error {
 public:
  explicit ArithmeticError(ArithmeticFault fault);
  ArithmeticFault fault() const { return fault_; }

 private:
  ArithmeticFault fault_;
};

// Rounds an extended intermediate to the double it is stored as. A result
// beyond the range of double overflows.
inline double StoreDouble(Extended x) {
  const double stored = static_cast<double>(x);
  if (std::isinf(stored)) [[unlikely]] throw ArithmeticError(ArithmeticFault::Overflow);
  return stored;
}

// a / b in extended precision: a zero divisor is a division by zero, or an
// invalid operation when the dividend is zero too.
inline Extended Divide(Extended a, Extended b) {
  if (b == 0) [[unlikely]]
    throw ArithmeticError(a == 0 ? ArithmeticFault::InvalidOperation : ArithmeticFault::DivisionByZero);
  return a / b;
}

// The processor's floating-point control as the model's arithmetic needs
// it, for as long as the scope lives: rounding to nearest, subnormals kept
// and every exception masked (results go on as infinities and NaNs, which
// the checks above find); on the x87, 64-bit precision as well. The
// caller's control comes back at the end of the scope.
//
// A thread does not always start that way: one made with Windows'
// CreateThread, or a host program built by another compiler, leaves the
// x87 at 53-bit precision, where (1 + 2^-60) - 1 is 0; a library built for
// speed may have turned subnormals off. So every run, every step of a
// simulation and every statistic of the model's values opens one. Where the
// processor has no such control, or only holds it as wanted, it costs a
// read of the control registers. (The changes are ordered with the code
// around them as memory accesses are: the model's values are read from
// memory within the scope and stored before its end.)
class ArithmeticEnvironment {
 public:
  ArithmeticEnvironment() {
#if defined(__x86_64__)
#if PA_HARDWARE_EXTENDED
    __asm__ volatile("fnstcw %0" : "=m"(x87_));
    // Precision control 11 (64 bits), rounding 00, the six masks set.
    const std::uint16_t x87 = static_cast<std::uint16_t>((x87_ & ~0x0f3f) | 0x033f);
    if (x87 != x87_) {
      __asm__ volatile("fldcw %0" : : "m"(x87) : "memory");
      x87Changed_ = true;
    }
#endif
    __asm__ volatile("stmxcsr %0" : "=m"(sse_));
    // Rounding 00, no flush to zero or denormals as zero, the six masks set;
    // the flags (bits 0 to 5) as they are.
    const std::uint32_t sse = (sse_ & 0x3f) | 0x1f80;
    if ((sse_ & ~0x3fu) != 0x1f80) {
      __asm__ volatile("ldmxcsr %0" : : "m"(sse) : "memory");
      sseChanged_ = true;
    }
#elif defined(__aarch64__)
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr_));
    // Rounding (bits 22 and 23) to nearest, no flush to zero (bit 24), no
    // trapped exceptions (bits 8 to 12 and 15).
    constexpr std::uint64_t wrong = std::uint64_t{3} << 22 | std::uint64_t{1} << 24 | 0x9f00;
    if ((fpcr_ & wrong) != 0) {
      const std::uint64_t fpcr = fpcr_ & ~wrong;
      __asm__ volatile("msr fpcr, %0" : : "r"(fpcr) : "memory");
      fpcrChanged_ = true;
    }
#endif
  }
  ~ArithmeticEnvironment() {
#if defined(__x86_64__)
#if PA_HARDWARE_EXTENDED
    if (x87Changed_) __asm__ volatile("fldcw %0" : : "m"(x87_) : "memory");
#endif
    if (sseChanged_) __asm__ volatile("ldmxcsr %0" : : "m"(sse_) : "memory");
#elif defined(__aarch64__)
    if (fpcrChanged_) __asm__ volatile("msr fpcr, %0" : : "r"(fpcr_) : "memory");
#endif
  }
  ArithmeticEnvironment(const ArithmeticEnvironment&) = delete;
  ArithmeticEnvironment& operator=(const ArithmeticEnvironment&) = delete;

 private:
#if defined(__x86_64__)
#if PA_HARDWARE_EXTENDED
  std::uint16_t x87_ = 0;
  bool x87Changed_ = false;
#endif
  std::uint32_t sse_ = 0;
  bool sseChanged_ = false;
#elif defined(__aarch64__)
  std::uint64_t fpcr_ = 0;
  bool fpcrChanged_ = false;
#endif
};
