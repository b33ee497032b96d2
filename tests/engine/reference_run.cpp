// reference_run: the reference model's log for the batch command's options,
// on standard output. regenerate-golden.sh checks every golden log and the
// default run's digest against it before it records them.
//
//   reference_run [--runs K] [MODEL OPTIONS...]
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "reference_bridge.h"
#include "run/text_conversion.h"

int main(int argc, char** argv) {
  try {
    const BatchOptions options = ParseBatchOptions(std::vector<std::string>(argv + 1, argv + argc));
    std::map<Field, std::string> fields;
    for (int f = 0; f < FieldCount; ++f) fields[static_cast<Field>(f)] = options.fields[f];
    reference::Random random;
    for (int run = 0; run < StrToInt(options.runs); ++run) {
      const reference::RunOutcome outcome = reference::Run(random, ReferenceParameters(fields));
      std::fwrite(outcome.log.data(), 1, outcome.log.size(), stdout);
      if (!outcome.error.empty()) std::fprintf(stderr, "run %d: %s\n", run + 1, outcome.error.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reference_run: %s\n", e.what());
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
