// The commands' options: "--name value" or "--name=value" for an option
// that takes a value, "--name" alone for a flag, and, for a command that
// takes one, a word that is no option (a study file). Each refusal is a
// UsageError whose message the command shows before "Try '... --help'".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSyntax {
  std::vector<std::string_view> valued;  // options that take a value, "--" included
  std::vector<std::string_view> flags;   // options that take none
  // What the one word that is no option stands for ("study file"); empty
  // for a command that takes none, where such a word is an unknown option.
  std::string_view positional;
  // Follows the message about an unknown option.
  std::string_view unknownHint;
};

struct ParsedOptions {
  std::vector<std::pair<std::string, std::string>> values;  // name and value, in the order given
  std::vector<std::string> flags;                           // in the order given
  std::string positional;                                   // empty when none was given

  bool Has(std::string_view flag) const;
};

// Reads the arguments (without the program's name) in order; throws
// UsageError for the first that does not fit: "unknown option '--x'",
// "option --x needs a value", "option --x takes no value", "more than one
// study file: 'a' and 'b'".
ParsedOptions ParseOptions(const std::vector<std::string>& args, const OptionSyntax& syntax);
