/*
 * Gives an arithmetic error its what() text, chosen by the fault, which stays readable beside it.
 */
#include "model/arithmetic.h"

namespace {
const char* MessageOf(ArithmeticFault fault) {
  switch (fault) {
    case ArithmeticFault::InvalidOperation: return "Invalid floating point operation";
    case ArithmeticFault::DivisionByZero: return "Floating point division by zero";
    case ArithmeticFault::Overflow: return "Floating point overflow";
  }
  // Reached only for a value outside the enumerators; std::runtime_error needs a non-null string.
  return "";
}
}  // namespace

ArithmeticError::ArithmeticError(ArithmeticFault fault) : std::runtime_error(MessageOf(fault)), fault_(fault) {}
