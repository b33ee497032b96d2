// record_x87_answers: writes x87_answers.inc, the x87's answers to the
// recorded cases of the extended type's tests, which every processor's
// build replays. Runs on x86-64 only, where the answers come from the x87
// itself; the software type's answers are not used.
//
//   record_x87_answers tests/extended/x87_answers.inc
#include <cstdio>
#include <string>

#include "extended_cases.h"
#include "x87.h"

using namespace extended_cases;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_x87_answers FILE\n");
    return 2;
  }
#if defined(__x86_64__)
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// The x87's answers to the recorded cases of the extended type's tests\n"
               "// (extended_cases.h): %llu cases of each operation drawn from seed 0x%016llx,\n"
               "// the FNV-1a 64 of the answers of each block of %llu, and the first %d\n"
               "// cases written out. Written by record_x87_answers on x86-64; do not edit.\n"
               "const RecordedBlockDigest RecordedBlocks[] = {\n",
               static_cast<unsigned long long>(RecordedCases), static_cast<unsigned long long>(RecordedSeed),
               static_cast<unsigned long long>(RecordedBlock), RecordedInFull);
  std::string inFull;
  for (int o = 0; o < OperationCount; ++o) {
    const auto operation = static_cast<Operation>(o);
    for (std::uint64_t block = 0; block < RecordedCases / RecordedBlock; ++block) {
      AnswerDigest digest;
      for (std::uint64_t i = block * RecordedBlock; i < (block + 1) * RecordedBlock; ++i) {
        const Case c = CaseOf(operation, RecordedSeed, i);
        const Answer answer = X87Answer(c);
        digest.Add(answer);
        if (i < static_cast<std::uint64_t>(RecordedInFull))
          inFull += "    \"" + Describe(c) + " = " + Describe(answer) + "\",\n";
      }
      std::fprintf(out, "    {\"%s\", %d, 0x%016llxULL},\n", NameOf(operation), static_cast<int>(block),
                   static_cast<unsigned long long>(digest.value()));
    }
  }
  std::fprintf(out, "};\nconst char* const RecordedInFullLines[] = {\n%s};\n", inFull.c_str());
  return std::fclose(out) == 0 ? 0 : 1;
#else
  std::fprintf(stderr, "record_x87_answers: the answers come from an x87 unit, which only x86-64 has\n");
  return 1;
#endif
}
