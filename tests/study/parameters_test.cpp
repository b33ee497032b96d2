// One parameter, one entry: each model option's name, default and bounds
// are the same for the window's check of its fields, the batch command and
// study files, as the parameter table gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "files.h"
#include "run/parameter_table.h"
#include "run/text_conversion.h"
#include "study/run_record.h"
#include "study/study_runner.h"

namespace {

// The window's fields as a run reads them, and what the run shows in them.
class Fields final : public ParameterFields {
 public:
  explicit Fields(FieldTexts texts) : texts_(std::move(texts)) {}
  std::string FieldText(Field field) override { return texts_[static_cast<int>(field)]; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void FocusField(Field field) override { focus.push_back(field); }
  std::vector<std::string> messages;
  std::vector<Field> focus;

 private:
  FieldTexts texts_;
};

class OneParameterEverywhere : public ::testing::Test {
 protected:
  // A study of one point with these lines in [parameters] (or, for the
  // generations, at the top), read as the study command reads it.
  StudyPlan Study(const Parameter& parameter, const std::string& value) {
    std::string text = "name = \"p\"\n";
    if (parameter.field == Field::TotalGenerations) text += "generations = " + value + "\n";
    else text += "[parameters]\n" + std::string(parameter.name) + " = " + value + "\n";
    const std::string file = scratch_ / "study.toml";
    std::ofstream(file) << text;
    return StudyPlan(ReadStudy(file), scratch_ / "folder");
  }
  // The study's message for the value; "" when it takes it.
  std::string StudyRefusal(const Parameter& parameter, const std::string& value) {
    try {
      Study(parameter, value);
    } catch (const StudyError& e) {
      return e.what();
    }
    return "";
  }
  // The window's message for the text; "" when it takes it.
  static std::string WindowRefusal(const Parameter& parameter, const std::string& text) {
    FieldTexts texts = DefaultFieldTexts();
    texts[static_cast<int>(parameter.field)] = text;
    Fields fields(texts);
    try {
      if (ReadRunParameters(fields)) return "";
    } catch (const ConversionError& e) {
      return e.what();
    }
    EXPECT_EQ(fields.focus, std::vector<Field>{parameter.field});
    return fields.messages.empty() ? "no message" : fields.messages[0];
  }
  // The batch command's message for the text; "" when it takes it.
  static std::string BatchRefusal(const Parameter& parameter, const std::string& text) {
    try {
      CheckBatchOptions(ParseBatchOptions({parameter.Option(), text}));
    } catch (const BadInput& e) {
      return e.what();
    }
    return "";
  }

  ScratchFolder scratch_{"parameters-test"};
};

TEST_F(OneParameterEverywhere, NamesAndDefaults) {
  const std::string usage = BatchUsage();
  const std::vector<std::string> columns = RunTableColumns();
  for (const Parameter& p : ParameterTable()) {
    if (!p.IsOption()) continue;
    SCOPED_TRACE(p.name);
    const int field = static_cast<int>(p.field);
    // Defaults: the batch command without options, its help, a study that
    // leaves the parameter out, and the window's fields.
    EXPECT_EQ(ParseBatchOptions({}).fields[field], p.initial);
    const std::size_t line = usage.find("  " + p.Option() + " VALUE");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(usage.substr(line, usage.find('\n', line) - line).ends_with("[" + std::string(p.initial) + "]"), true);
    const std::string other = p.kind == ParameterKind::Integer ? "4" : "0.75";
    const StudyPlan leftOut = Study(ParameterOf(p.field == Field::Cost ? Field::Benefit : Field::Cost), "0.5");
    EXPECT_EQ(leftOut.OptionsOf(0)[field], p.initial);
    EXPECT_EQ(DefaultFieldTexts()[field], p.initial);
    EXPECT_EQ(WindowRefusal(p, std::string(p.initial)), "");

    // Names: the batch command's option and the study's key set the same
    // field, which runs.csv names with '_' for '-'.
    EXPECT_EQ(ParseBatchOptions({p.Option(), other}).fields[field], other);
    EXPECT_EQ(StrToFloat(Study(p, other).OptionsOf(0)[field]), StrToFloat(other));
    std::string column(p.name);
    std::replace(column.begin(), column.end(), '-', '_');
    EXPECT_NE(std::find(columns.begin(), columns.end(), column), columns.end());
  }
}

// Values at and beyond each parameter's bounds: the batch command and study
// files refuse the same ones, the batch command with the window's message
// after the option's name; the window refuses them too, but for the
// chances it leaves to others.
TEST_F(OneParameterEverywhere, Bounds) {
  std::vector<Enforcement> met;
  for (const Parameter& p : ParameterTable()) {
    if (!p.IsOption() || p.bounds.enforcement == Enforcement::None) continue;
    SCOPED_TRACE(p.name);
    const ParameterBounds& b = p.bounds;
    const bool integer = p.kind == ParameterKind::Integer;
    struct Value {
      std::string text;
      const char* message;  // nullptr: accepted
    };
    std::vector<Value> values = {
        {ValueText(p.kind, b.lowest), nullptr},
        {ValueText(p.kind, b.highest), nullptr},
        {integer ? ValueText(p.kind, b.highest + 1) : "1.001", b.tooHigh},
        {integer ? ValueText(p.kind, b.lowest - 1) : "-0.001", b.tooLow},
    };
    if (b.even) values.push_back({ValueText(p.kind, b.lowest + 1), b.tooLow});
    for (const Value& v : values) {
      SCOPED_TRACE(v.text);
      met.push_back(b.enforcement);
      const std::string study = StudyRefusal(p, v.text);
      if (v.message == nullptr) {
        EXPECT_EQ(WindowRefusal(p, v.text), "");
        EXPECT_EQ(BatchRefusal(p, v.text), "");
        EXPECT_EQ(study, "");
        continue;
      }
      const std::string batch = p.Option() + ": " + v.message;
      EXPECT_EQ(BatchRefusal(p, v.text), batch);
      EXPECT_EQ(WindowRefusal(p, v.text), b.enforcement == Enforcement::Everywhere ? v.message : "");
      // A study names the value, with the batch command's message or, for
      // a chance, its own.
      const std::string chance = std::string(p.name) + ": expected a number from 0 to 1";
      EXPECT_TRUE(study.find(batch) != std::string::npos || (p.IsChance() && study.find(chance) != std::string::npos))
          << study;
    }
  }
  // Both kinds of bounds were met.
  EXPECT_NE(std::count(met.begin(), met.end(), Enforcement::Everywhere), 0);
  EXPECT_NE(std::count(met.begin(), met.end(), Enforcement::OutsideWindow), 0);
}

}  // namespace
