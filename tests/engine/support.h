// Helpers shared by the engine tests: groups written as short strings, a
// window without a screen whose log is kept in memory, and fixtures that
// give every test a fresh random source, clear flags and a choice of
// kernels: the vector kernels on, or off.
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
#include "model/kernels/kernel_set.h"
#include "model/random.h"
#include "run/run_driver.h"
#include "run/run_window.h"
#include "files.h"

// A group from a list of members: "PA" (altruist and parochial), "P"
// (parochial only), "A" (altruist only) or "-" (neither), separated by
// commas; a trailing '*' marks the member killed. "" is an empty group.
CGroup MakeGroup(std::string_view members);
// The members of a group in the same notation, with '*' for killed members.
std::string Describe(const CGroup& group);
// Gives member i the payoff i + 1, so that a member can be told apart from
// another with the same traits.
void TagMembers(CGroup& group);

// States for RandomSource::Script: the state closest to a wanted draw
// value, the smallest and the largest draw, and a draw that makes an index
// draw over n give i.
std::int32_t Draw(Extended value);
inline constexpr std::int32_t SmallestDraw = 1;
inline constexpr std::int32_t LargestDraw = 2147483646;
std::int32_t IndexDraw(int i, int n);

// One step of the generator by Schrage's method, the generator's own
// definition, in which no intermediate value leaves the signed 32-bit range:
// the reference the random source is checked against.
std::int32_t LehmerStep(std::int32_t state);

// The number of draws that the call takes from the source.
std::uint64_t DrawsTakenBy(const RandomSource& random, const std::function<void()>& call);

// A main window without a screen: field texts, the messages shown, the
// focus, every number shown in a label, the plotted generations, the log's
// text, and a hook for the event pump.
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
  void LogHeader() override;
  void LogGeneration(int generation, const Frequencies& f, int wars) override;
  void PlotGeneration(int generation, const Frequencies&) override { plotted.push_back(generation); }

  void Set(Field field, std::string text) { fields[field] = std::move(text); }
  // The last number shown in the generation label, -1 if none.
  int LastGeneration() const;

  std::map<Field, std::string> fields;
  std::vector<std::string> messages;
  std::vector<Field> focus;
  std::map<RunLabel, std::vector<int>> labels;
  std::vector<int> slowPauses;  // generation shown when each pause ran
  std::vector<int> plotted;
  std::string log;              // the lines logged, each with its line feed
  int pumps = 0;
  std::function<void(FakeWindow&)> onProcessEvents;
};

// A temporary file's path, removed with the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view name = "file");
  ~TemporaryFile();
  const std::string& path() const { return path_; }
  std::string Contents() const;

 private:
  std::string path_;
};

std::vector<std::string> Lines(const std::string& text);
// Whether this build can start threads (not in WebAssembly, which is built
// without them here).
bool ThreadsAvailable();

// The first line where two logs differ, both versions shown; empty when
// they are the same.
std::string FirstDifference(const std::string& got, const std::string& expected);

// Every test gets a random source at state 1, clear flags, and the
// kernels that its stages, sources and runs are to use: every one the
// processor runs.
class EngineTest : public ::testing::Test {
 protected:
  // The Run command in this window, with the fixture's flags, source and kernels.
  void Run(FakeWindow& window) { RunCommand(window, control, random, kernels); }

  KernelSet kernels = RunnableKernels();
  RandomSource random{1, kernels};
  RunControl control;
};

// The same, run once with the vector kernels (where the processor has them)
// and once with the portable code only: a test hands `kernels` to every
// stage, random source and run it makes. A suite instantiates it with
// INSTANTIATE_BY_CODE.
class EngineTestByCode : public EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  EngineTestByCode() {
    kernels = GetParam() ? RunnableKernels() : NoKernels;
    random.SetKernels(kernels);
  }
};
std::string CodeName(const ::testing::TestParamInfo<bool>& info);
#define INSTANTIATE_BY_CODE(suite) INSTANTIATE_TEST_SUITE_P(Code, suite, ::testing::Values(true, false), CodeName)
