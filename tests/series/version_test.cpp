// The program's version is what git says of the sources it was built
// from, and "unknown" for sources outside a git checkout.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "program.h"
#include "version/version.h"

namespace {

// The command's standard output without its last line feed; `ok` says
// whether it succeeded.
std::string Output(const std::string& command, bool& ok) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    ok = false;
    return out;
  }
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ok = ::pclose(pipe) == 0;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ProgramVersion, IsWhatGitSaysOfTheSources) {
  const std::string git = "git -C " + ShellQuoted(PA_SOURCE_DIR);
  bool isGit = false;
  const std::string prefix = Output(git + " rev-parse --show-prefix", isGit);
  if (!isGit || !prefix.empty()) {
    EXPECT_STREQ(ProgramVersion(), "unknown");
    return;
  }
  bool described = false;
  const std::string version = Output(git + " describe --always --dirty", described);
  ASSERT_TRUE(described);
  EXPECT_EQ(ProgramVersion(), version) << "the build is older than the sources: build again";
}

}  // namespace
