#include "support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/vector_code.h"
#include "run/log_stream.h"
#include "run/run_driver.h"

CGroup MakeGroup(std::string_view members) {
  CGroup group;
  while (!members.empty()) {
    const std::size_t comma = members.find(',');
    std::string_view token = members.substr(0, comma);
    members = comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
    CAgent agent;
    const bool killed = !token.empty() && token.back() == '*';
    if (killed) token.remove_suffix(1);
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

std::int32_t Draw(long double value) { return StateForValue(value); }

std::int32_t IndexDraw(int i, int n) { return StateForValue((i + 0.5L) / n); }

std::uint64_t DrawsTakenBy(const std::function<void()>& call) {
  const std::uint64_t before = RandomDrawCount();
  call();
  return RandomDrawCount() - before;
}

FakeWindow::FakeWindow() {
  fields = {{Field::NumG, "20"}, {Field::GS, "26"},    {Field::Mu, "0.005"}, {Field::T, "50000"},
            {Field::B, "0.02"},  {Field::C, "0.01"},   {Field::BS, "0.001"}, {Field::IA, "0"},
            {Field::IP, "0"},    {Field::Mig, "0.25"}, {Field::Base, "1"},   {Field::K, "1"},
            {Field::MW, "0.14"}, {Field::ML, "2.5"}};
}

int FakeWindow::LastGeneration() const {
  const auto it = labels.find(RunLabel::Generation);
  return it == labels.end() || it->second.empty() ? -1 : it->second.back();
}

namespace {
std::atomic<int> logCounter{0};
}

TemporaryLog::TemporaryLog() {
  path_ = (std::filesystem::temp_directory_path() /
           ("engine-test-" + std::to_string(::getpid()) + "-" + std::to_string(logCounter++) + ".txt"))
              .string();
  EXPECT_TRUE(logStream.Open(path_)) << logStream.failure();
}

TemporaryLog::~TemporaryLog() {
  logStream.Close();
  std::remove(path_.c_str());
}

std::string TemporaryLog::Contents() const { return ReadFile(path_); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

void EngineTest::SetUp() {
  SetRandomState(1);
  stopRequested = false;
  slowMode = false;
  logStream.Close();
}

void EngineTest::TearDown() {
  stopRequested = false;
  slowMode = false;
}

void EngineTestByCode::SetUp() {
  EngineTest::SetUp();
  EnableVectorCode(GetParam());
}

void EngineTestByCode::TearDown() {
  EnableVectorCode(true);
  EngineTest::TearDown();
}

std::string CodeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Vector" : "Portable"; }
