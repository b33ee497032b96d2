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
