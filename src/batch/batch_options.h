// Command-line options of the batch command. Every model parameter is given
// as text, exactly as it would be typed into the main window's field, and
// is converted and checked by the same code when the run starts.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/run_window.h"

struct BatchOptions {
  std::array<std::string, FieldCount> fields;  // indexed by Field
  std::string runs = "1";
  std::string log = "logout.txt";
  bool portable = false;  // the vector kernels off
  bool help = false;
};

// The fields' initial texts, as in the main window.
BatchOptions DefaultBatchOptions();

// Parses the arguments (without the program name). Throws UsageError.
BatchOptions ParseBatchOptions(const std::vector<std::string>& args);

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string BatchUsage();
