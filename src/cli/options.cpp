/*
 * Sorts a command's arguments into flags, valued options and one positional word, in one pass from
 * left to right, by looking each name up in the syntax it is given. The first argument that does
 * not fit throws, so the caller gets no partial result.
 */
#include "cli/options.h"

#include <algorithm>

namespace {
bool Among(const std::vector<std::string_view>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

bool ParsedOptions::Has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

ParsedOptions ParseOptions(const std::vector<std::string>& args, const OptionSyntax& syntax) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // Only a word that begins with "--" is split, and at its first '=': "--a=b=c" gives "--a" and
    // "b=c", while a positional "x=y" stays whole.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (Among(syntax.flags, name)) {
      if (hasValue) throw UsageError("option " + name + " takes no value");
      parsed.flags.push_back(name);
    } else if (Among(syntax.valued, name)) {
      if (!hasValue) {
        if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
        // The next word is the value even if it begins with "--"; advancing i keeps it from being
        // read again as an option.
        value = args[++i];
      }
      // A repeated option is added again, not replaced.
      parsed.values.emplace_back(name, value);
    } else if (!syntax.positional.empty() && name.rfind("--", 0) != 0) {
      if (!parsed.positional.empty())
        throw UsageError("more than one " + std::string(syntax.positional) + ": '" + parsed.positional + "' and '" +
                         name + "'");
      parsed.positional = name;
    } else {
      throw UsageError("unknown option '" + args[i] + "'" + std::string(syntax.unknownHint));
    }
  }
  return parsed;
}
