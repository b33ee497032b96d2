// Helpers shared by the engine tests: groups written as short strings, a
// window without a screen, a log in a temporary file, and a fixture that
// puts the process-wide state where every test expects it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/group.h"
#include "model/random.h"
#include "run/run_window.h"

// A group from a list of members: "PA" (altruist and parochial), "P"
// (parochial only), "A" (altruist only) or "-" (neither), separated by
// commas; a trailing '*' marks the member killed. "" is an empty group.
CGroup MakeGroup(std::string_view members);
// The members of a group in the same notation, with '*' for killed members.
std::string Describe(const CGroup& group);
// Gives member i the payoff i + 1, so that a member can be told apart from
// another with the same traits.
void TagMembers(CGroup& group);

// States for ScriptRandomStates: the draw with the given value, the
// smallest and the largest draw, and a draw that makes an index draw over n
// give i.
std::int32_t Draw(long double value);
inline constexpr std::int32_t SmallestDraw = 1;
inline constexpr std::int32_t LargestDraw = 2147483646;
std::int32_t IndexDraw(int i, int n);

// The number of draws that the call takes.
std::uint64_t DrawsTakenBy(const std::function<void()>& call);

// A main window without a screen: field texts, the messages shown, the
// focus, every number shown in a label, and a hook for the event pump.
class FakeWindow : public RunWindow {
 public:
  FakeWindow();

  std::string FieldText(Field field) override { return fields[field]; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void FocusField(Field field) override { focus.push_back(field); }
  void ShowNumber(RunLabel label, int value) override { labels[label].push_back(value); }
  void ProcessEvents() override {
    ++pumps;
    if (onProcessEvents) onProcessEvents(*this);
  }
  void SlowModePause() override { slowPauses.push_back(LastGeneration()); }
  void UpdatePlots(int generation, double, double, double) override { plotted.push_back(generation); }

  void Set(Field field, std::string text) { fields[field] = std::move(text); }
  // The last number shown in the generation label, -1 if none.
  int LastGeneration() const;

  std::map<Field, std::string> fields;
  std::vector<std::string> messages;
  std::vector<Field> focus;
  std::map<RunLabel, std::vector<int>> labels;
  std::vector<int> slowPauses;  // generation shown when each pause ran
  std::vector<int> plotted;
  int pumps = 0;
  std::function<void(FakeWindow&)> onProcessEvents;
};

// Points logStream at a fresh temporary file for the life of the object.
class TemporaryLog {
 public:
  TemporaryLog();
  ~TemporaryLog();
  const std::string& path() const { return path_; }
  std::string Contents() const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

// Every test starts from generator state 1 with both flags clear and the
// log closed, whatever ran before it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The same, run once with the vector versions of the inner loops (where the
// processor has them) and once with the portable versions only. A suite
// instantiates it with INSTANTIATE_BY_CODE.
class EngineTestByCode : public EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override;
  void TearDown() override;
};
std::string CodeName(const ::testing::TestParamInfo<bool>& info);
#define INSTANTIATE_BY_CODE(suite) INSTANTIATE_TEST_SUITE_P(Code, suite, ::testing::Values(true, false), CodeName)
