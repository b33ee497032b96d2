/*
 * Turns short texts into inputs for the engine tests, and results back into text that can be
 * compared. Groups go from notation to agents and back, and wanted random values become generator
 * states. The window answers field reads from a map and keeps what it is shown; its log is then
 * split into lines and held against the reference. Temporary paths draw on one counter shared by
 * the whole process.
 */
#include "support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "run/log_stream.h"

CGroup MakeGroup(std::string_view members) {
  CGroup group;
  while (!members.empty()) {
    const std::size_t comma = members.find(',');
    std::string_view token = members.substr(0, comma);
    // npos + 1 wraps to 0, so without this test the last member would be read again for ever. A
    // trailing comma adds no member: "P," gives just P.
    members = comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
    CAgent agent;
    const bool killed = !token.empty() && token.back() == '*';
    if (killed) token.remove_suffix(1);
    // A trait value of 0 means the member has the trait. An unknown name records a failure but
    // still adds an agent.
    if (token == "PA") agent.traitA = 0, agent.traitP = 0;
    else if (token == "P") agent.traitA = 1, agent.traitP = 0;
    else if (token == "A") agent.traitA = 0, agent.traitP = 1;
    else if (token == "-") agent.traitA = 1, agent.traitP = 1;
    else ADD_FAILURE() << "unknown member '" << token << "'";
    group.AddMember(agent);
    group.agents[group.size - 1].killed = killed;
  }
  return group;
}

std::string Describe(const CGroup& group) {
  std::string text;
  for (int i = 0; i < group.size; ++i) {
    const CAgent& a = group.agents[i];
    if (i > 0) text += ',';
    text += a.traitA == 0 ? (a.traitP == 0 ? "PA" : "A") : (a.traitP == 0 ? "P" : "-");
    if (a.killed) text += '*';
  }
  return text;
}

void TagMembers(CGroup& group) {
  for (int i = 0; i < group.size; ++i) group.agents[i].payoff = i + 1;
}

std::int32_t LehmerStep(std::int32_t state) {
  constexpr std::int32_t quotient = 44488;  // modulus / multiplier
  constexpr std::int32_t remainder = 3399;  // modulus % multiplier
  const std::int32_t hi = state / quotient, lo = state % quotient;
  // multiplier * quotient equals -remainder modulo the modulus, which gives this difference. State
  // 44488 has hi 1 and lo 0, so t is -3399 and the modulus is added once.
  std::int32_t t = RandomMultiplier * lo - remainder * hi;
  if (t <= 0) t += RandomModulus;
  return t;
}

std::int32_t Draw(Extended value) {
  // Clamping keeps the ends valid states: 0 gives 1, and 1 gives 2147483646.
  const Extended t = NearbyInt(value * RandomModulus);
  return static_cast<std::int32_t>(std::clamp<Extended>(t, SmallestDraw, LargestDraw));
}

// Aims at the middle of slice i of n, away from rounding at its edges: i = 0, n = 4 aims at 0.125.
std::int32_t IndexDraw(int i, int n) { return Draw((i + Extended(0.5)) / n); }

std::uint64_t DrawsTakenBy(const RandomSource& random, const std::function<void()>& call) {
  const std::uint64_t before = random.DrawCount();
  call();
  return random.DrawCount() - before;
}

FakeWindow::FakeWindow() {
  fields = {{Field::NumberOfGroups, "20"}, {Field::GroupSize, "26"},       {Field::MutationRate, "0.005"},
            {Field::TotalGenerations, "50000"}, {Field::Benefit, "0.02"},  {Field::Cost, "0.01"},
            {Field::ExchangeBenefit, "0.001"},  {Field::InitialSeedA, "0"}, {Field::InitialSeedP, "0"},
            {Field::MigrationRate, "0.25"},     {Field::Baseline, "1"},     {Field::Kappa, "1"},
            {Field::DeltaF, "0.14"},            {Field::DeltaC, "2.5"}};
}

// The leading :: picks the global header text; the bare name would mean this method.
void FakeWindow::LogHeader() { log += std::string(::LogHeader) + "\n"; }

void FakeWindow::LogGeneration(int generation, const Frequencies& f, int wars) {
  char line[GenerationLineCapacity];
  const std::size_t length = FormatGenerationLine(line, generation, f.fA, f.fP, f.fPA, wars);
  log.append(line, length);
  log += '\n';
}

int FakeWindow::LastGeneration() const {
  // Looks up with find because operator[] would insert an entry and cannot be used in a const
  // method.
  const auto it = labels.find(RunLabel::Generation);
  return it == labels.end() || it->second.empty() ? -1 : it->second.back();
}

namespace {
std::atomic<int> fileCounter{0};
}

TemporaryFile::TemporaryFile(std::string_view name) {
  // The process id separates test processes and the counter separates objects within one. Only the
  // path is made here, not the file.
  path_ = (std::filesystem::temp_directory_path() / ("engine-test-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(fileCounter++) + "-" + std::string(name)))
              .string();
}

TemporaryFile::~TemporaryFile() { std::remove(path_.c_str()); }

std::string TemporaryFile::Contents() const { return ReadFile(path_); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool ThreadsAvailable() {
#ifdef PA_NO_THREADS
  return false;
#else
  return true;
#endif
}

std::string FirstDifference(const std::string& got, const std::string& expected) {
  const std::vector<std::string> a = Lines(got), b = Lines(expected);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
    if (x != y) return "line " + std::to_string(i + 1) + ": program '" + x + "', reference '" + y + "'";
  }
  // Lines() gives the same result for "a" and "a\n", so a missing final line feed shows up only
  // here.
  return got == expected ? "" : "line ends";
}

std::string CodeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Vector" : "Portable"; }
