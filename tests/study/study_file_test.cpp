// Study files: the points they describe, their normalised text, the Latin
// hypercube sampler, and the messages for files that are refused.
#include "study/study_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "files.h"

namespace {

// Stands in for the batch command's checks: integers as it reads them, two
// refusals of single values, and one of two values together that neither
// meets alone against the defaults of the others.
std::optional<std::string> FakeBatchCheck(const BatchOptionList& options) {
  // These defaults fill in whatever the options leave out, so the checks below see a full set of
  // values. Entries given in the options replace them, and a name that is not here, such as
  // migration, is added but read by no check.
  std::map<std::string, std::string> o = {
      {"groups", "20"}, {"group-size", "26"}, {"benefit", "0.02"}, {"cost", "0.01"}, {"generations", "50000"}};
  for (const auto& [name, value] : options) o[name] = value;
  // std::from_chars stops at the first character that does not belong to an integer, so success
  // alone is not enough: "26.0" gives 26 and stops at the point, and the comparison with the end
  // of the text refuses it. 3000000000 has no stray character but does not fit 32 bits, so ec
  // reports it.
  for (const char* integer : {"groups", "group-size", "generations"}) {
    std::int32_t value = 0;
    const std::string& text = o[integer];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return "'" + text + "' is not a valid integer value";
  }
  // std::stoi can be called without a guard because the loop above has already returned for text
  // that is not a 32-bit integer. Running these lines before the loop would let std::stoi throw
  // instead of giving a message.
  if (std::stoi(o["groups"]) % 2 != 0) return "Number of groups must be even, from 2 to 20!";
  if (std::stoi(o["group-size"]) > 50) return "Group size cannot be greater than 50!";
  // The sum is what makes this a check on two values: a benefit of 0.5 passes with the default
  // cost (0.51) and a cost of 0.75 with the default benefit (0.77), but the two give 1.25 and are
  // refused. A sum of exactly 1 passes.
  if (std::stod(o["benefit"]) + std::stod(o["cost"]) > 1) return "The benefit and the cost together cannot exceed 1!";
  return std::nullopt;
}

// The name passed here is the one that refusal messages begin with, so the expected positions in
// RefusedFiles start with "study.toml:". No file of that name is opened; the text is handed over
// directly.
Study Parse(const std::string& text, const BatchCheck& check = FakeBatchCheck) {
  return ParseStudy(text, "study.toml", check);
}

// The message a file is refused with; "" when it is read.
std::string Refusal(const std::string& text, const BatchCheck& check = FakeBatchCheck) {
  // Only StudyError counts as a refusal. An exception of another type passes through to the test
  // framework and fails the test, so a file that breaks the parser in some other way is not
  // mistaken for one that was refused with a message.
  try {
    Parse(text, check);
  } catch (const StudyError& e) {
    return e.what();
  }
  return "";
}

// Computes the expected values of a range apart from the parser, for the cases too long to write
// out. The step must not be 0 and must point from the first value to the last; a falling range
// such as 0.5 to 0.1 needs a negative step.
std::vector<double> RangeValues(double from, double to, double step) {
  std::vector<double> values;
  // The small addition rescues quotients that rounding leaves just under a whole number. From 0 to
  // 0.3 in steps of 0.1 the division gives 2.9999999999999996, which floor alone would turn into 2
  // and so lose the value 0.3; with the addition it gives 3, hence 4 values.
  const auto count = static_cast<int>(std::floor((to - from) / step + 1e-9)) + 1;
  for (int i = 0; i < count; ++i) {
    // Each value is computed from the start rather than by adding the step to the one before, so
    // rounding errors do not pile up. The tests compare doubles exactly, so another way of summing
    // could differ in the last bit and fail.
    const double v = from + i * step;
    // A last value that rounding carries past the end is replaced by the end itself. The direction
    // of the step decides which side is past: rising ranges are held down with min, falling ones
    // held up with max.
    values.push_back(step > 0 ? std::min(v, to) : std::max(v, to));
  }
  return values;
}

// Each text is parsed and compared with a whole Study. Members that a case does not name keep the
// defaults of Study, so the comparison also shows that settings absent from the file were left
// alone, and a setting whose default changes has to be looked at here.
TEST(StudyFile, GoodFiles) {
  using K = ParameterKind;
  struct Case {
    const char* what;
    const char* text;
    Study expected;
  };
  // The order matters: the checks after the loop take the "tenths" study as cases[6], so a case
  // inserted before it shifts that index. summaryFrom is given wherever it is not Study's own
  // default, since it follows from the generations: 50000 gives 25000, 7 gives 3 and 1 gives 0.
  const Case cases[] = {
      {"defaults", R"(name = "defaults")", Study{.name = "defaults", .summaryFrom = 25000}},
      {"settings, and half of an odd number of generations rounded down",
       R"(
name = "settings-1.0_b"
generations = 7
replicates = 3
logs = "none"
series-every = 7
)",
       Study{.name = "settings-1.0_b",
             .generations = 7,
             .replicates = 3,
             .summaryFrom = 3,
             .logs = StudyLogs::None,
             .seriesEvery = 7}},
      {"summary of the last generation alone", "name = \"s\"\ngenerations = 100\nsummary-from = 99\n",
       Study{.name = "s", .generations = 100, .summaryFrom = 99}},
      {"one generation", "name = \"s\"\ngenerations = 1\n", Study{.name = "s", .generations = 1, .summaryFrom = 0}},
      {"fixed values, kept in the batch command's order; an integer for a floating parameter",
       R"(
name = "fixed"
[parameters]
baseline = 2
kappa = 0.5
group-size = 26
migration = -0.0
)",
       Study{.name = "fixed",
             .fixed = {{"group-size", K::Integer, 26},
                       {"migration", K::Floating, 0},
                       {"kappa", K::Floating, 0.5},
                       {"baseline", K::Floating, 2}}}},
      {"lists and ranges, swept in the file's order",
       R"(
name = "swept"
[parameters]
migration = [0.3, 0.05, 1]
delta-c = { from = 1.0, to = 4.0, step = 0.5 }
groups = { from = 20, to = 2, step = -6 }
group-size = [10]
)",
       Study{.name = "swept",
             .swept = {{"migration", K::Floating, {0.3, 0.05, 1.0}},
                       {"delta-c", K::Floating, RangeValues(1, 4, 0.5)},
                       {"groups", K::Integer, {20, 14, 8, 2}},
                       {"group-size", K::Integer, {10}}}}},
      {"ranges in steps that binary fractions cannot hold: the last value is 'to' itself",
       R"(
name = "tenths"
[parameters]
mutation = { from = 0.0, to = 0.3, step = 0.1 }
kappa = { from = 0.09, to = 1, step = 0.07 }
delta-f = { from = 0.5, to = 0.1, step = -0.1 }
cost = { from = 0.1, to = 0.95, step = 0.2 }
benefit = { from = 0.05, to = 0.05, step = 7 }
)",
       Study{.name = "tenths",
             .swept = {{"mutation", K::Floating, {0.0, 0.1, 0.2, 0.3}},
                       {"kappa", K::Floating, RangeValues(0.09, 1, 0.07)},
                       {"delta-f", K::Floating, RangeValues(0.5, 0.1, -0.1)},
                       {"cost", K::Floating, {0.1, 0.30000000000000004, 0.5, 0.7000000000000001, 0.9}},
                       {"benefit", K::Floating, {0.05}}}}},
      {"no series", "name = \"s\"\nseries-every = 0\n", Study{.name = "s", .summaryFrom = 25000, .seriesEvery = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Study study = Parse(c.text);
    EXPECT_EQ(study, c.expected);
    // The expected count is the product of the lengths of the swept lists: the "swept" case has 3
    // x 7 x 4 x 1 = 84 points. With nothing swept the product stays at 1, so a study of fixed
    // values alone still has one point.
    EXPECT_EQ(study.PointCount(), [&] {
      std::uint64_t n = 1;
      for (const SweptParameter& p : c.expected.swept) n *= p.values.size();
      return n;
    }());
  }
  // The ranges end where they should: 0.3 / 0.1 is just below 3, yet 0.3 is
  // in the range; 0.09 + 13 * 0.07 and 0.5 - 4 * 0.1 overshoot their ends
  // by rounding, and the ends themselves stand in for them.
  const Study tenths = Parse(cases[6].text);
  EXPECT_EQ(tenths.swept[0].values.size(), 4u);
  // 0.91 / 0.07 is 13 steps, so there are 14 values with the start. This is an ASSERT because the
  // lines below index element 12 and take the last one, which a shorter list would make invalid.
  ASSERT_EQ(tenths.swept[1].values.size(), 14u);
  // States the premise of the case rather than testing the parser: in doubles the sum really
  // exceeds 1. Without that overshoot, the check below that the last value is exactly 1.0 would
  // show nothing about replacing it by the end.
  EXPECT_GT(0.09 + 13 * 0.07, 1.0);
  EXPECT_EQ(tenths.swept[1].values[12], 0.09 + 12 * 0.07);
  EXPECT_EQ(tenths.swept[1].values.back(), 1.0);
  EXPECT_LT(0.5 + 4 * -0.1, 0.1);
  EXPECT_EQ(tenths.swept[2].values.back(), 0.1);
}

// Nested loops in the file's order give the expected points, with the counter advancing in the
// innermost one. Both views of a point are checked against them: the numbers in the file's order,
// and the option texts in the batch command's order.
TEST(StudyFile, GridPointsVaryTheLastParameterFastest) {
  // File order, alphabetical order and the batch command's order all differ.
  const Study study = Parse(R"(
name = "grid"
generations = 1000
[parameters]
migration = [0.1, 0.2]
delta-c = { from = 1, to = 2, step = 1 }
kappa = 0.5
group-size = [10, 20, 30]
)");
  ASSERT_EQ(study.PointCount(), 12u);
  EXPECT_EQ(study.SweptNames(), (std::vector<std::string>{"migration", "delta-c", "group-size"}));
  // Runs in step with the loops, so it equals (i * 2 + j) * 3 + k for the positions i, j and k in
  // the three lists. Migration 0.2, delta-c 1 and group-size 30 are positions 1, 0 and 2, which
  // make point 8.
  std::uint64_t point = 0;
  for (double migration : {0.1, 0.2}) {
    for (double deltaC : {1.0, 2.0}) {
      for (double groupSize : {10, 20, 30}) {
        SCOPED_TRACE(point);
        EXPECT_EQ(study.SweptValues(point), (std::vector<double>{migration, deltaC, groupSize}));
        // The fixed kappa stands among the swept parameters, at its place in the batch command's
        // order. Floating values keep a decimal point even when whole ("1.0") while the integer
        // group-size has none, so the texts must match and not just the numbers.
        const BatchOptionList options = {{"group-size", std::to_string(static_cast<int>(groupSize))},
                                         {"migration", migration == 0.1 ? "0.1" : "0.2"},
                                         {"kappa", "0.5"},
                                         {"delta-c", deltaC == 1 ? "1.0" : "2.0"}};
        EXPECT_EQ(study.PointOptions(point), options);
        // The options of a run are those of its point with the generations appended last. The
        // order counts, because the lists are compared element by element.
        BatchOptionList run = options;
        run.emplace_back("generations", "1000");
        EXPECT_EQ(study.RunOptions(point), run);
        ++point;
      }
    }
  }
  // Points are numbered from 0 to 11, so 12 is the first number past the end and must throw rather
  // than wrap round to another point.
  EXPECT_THROW(study.SweptValues(12), std::out_of_range);
}

TEST(StudyFile, LargeGridsAreNotMaterialised) {
  // 400 x 400 x 401 points: below the most runs a study may have, far above
  // the points that are checked one by one.
  const std::string text =
      "name = \"large\"\n[parameters]\ngroups = { from = 0, to = 399, step = 1 }\n"
      "group-size = { from = 0, to = 399, step = 1 }\nmigration = { from = 0, to = 1, step = 0.0025 }\n";
  // Counts the calls of the check, which here accepts everything. FakeBatchCheck could not be
  // used, as it would refuse the odd numbers of groups in this range. The expected count is 1 +
  // 399 + 399 + 400 = 1199, against 64160000 points.
  std::uint64_t calls = 0;
  const Study study = Parse(text, [&](const BatchOptionList&) -> std::optional<std::string> {
    ++calls;
    return std::nullopt;
  });
  const std::uint64_t sizes[] = {400, 400, 401};
  const std::uint64_t count = sizes[0] * sizes[1] * sizes[2];
  ASSERT_EQ(study.PointCount(), count);
  // Too many points to check each: the first one, and each other value once.
  EXPECT_EQ(calls, 1 + (sizes[0] - 1) + (sizes[1] - 1) + (sizes[2] - 1));
  // The last point, and one read as mixed-radix digits.
  EXPECT_EQ(study.SweptValues(count - 1), (std::vector<double>{399, 399, 1}));
  // One position in each of the three lists, each below the list's length; a larger one would
  // carry into the list before it and name a different point.
  const std::uint64_t digits[] = {3, 141, 359};
  std::uint64_t point = 0;
  // Builds the point number with the last list as the lowest digit: 3, then 3 * 400 + 141 = 1341,
  // then 1341 * 401 + 359 = 538100. SweptValues has to take the same number apart again by
  // division and remainder.
  for (int j = 0; j < 3; ++j) point = point * sizes[j] + digits[j];
  const std::vector<double> values = study.SweptValues(point);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(values[j], study.swept[j].values[digits[j]]);
  // The first range starts at 0 and rises by 1, so its value equals its position. This and the
  // next line compare with numbers obtained without the study's own lists, which the loop above
  // relies on.
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[2], RangeValues(0, 1, 0.0025)[359]);
}

// Two numbers of groups and four benefits give 8 points. The call count and the set are needed
// together: the set alone would hide a point checked twice, and the count alone would hide one
// checked twice in place of another.
TEST(StudyFile, BatchCheckSeesEveryDistinctPoint) {
  std::set<BatchOptionList> seen;
  std::uint64_t calls = 0;
  const Study study = Parse(R"(
name = "checked"
generations = 20
[parameters]
groups = [2, 4]
benefit = { from = 0, to = 0.75, step = 0.25 }
cost = 0.1
)",
                            [&](const BatchOptionList& options) {
                              ++calls;
                              seen.insert(options);
                              return FakeBatchCheck(options);
                            });
  // Built from RunOptions and not PointOptions, so the test also requires that the check is given
  // the generations, as the command would be. A check without them could not refuse a bad number
  // of generations.
  std::set<BatchOptionList> expected;
  for (std::uint64_t i = 0; i < study.PointCount(); ++i) expected.insert(study.RunOptions(i));
  EXPECT_EQ(calls, 8u);
  EXPECT_EQ(seen, expected);
  // Point 3 is the last benefit under the first number of groups, since the benefit varies
  // fastest: position 0 * 4 + 3. The fixed cost appears at its place in the list although it is
  // not swept.
  EXPECT_EQ(study.RunOptions(3),
            (BatchOptionList{{"groups", "2"}, {"benefit", "0.75"}, {"cost", "0.1"}, {"generations", "20"}}));
}

TEST(StudyFile, NormalisedText) {
  const Study study = Parse(R"(
name = "migration"   # a comment
replicates = 5
[parameters]
migration = { from = 0.1, to = 0.3, step = 0.1 }
group-size = 26
delta-c = [1, 2.5]
)");
  const std::string normalised = NormalisedStudyToml(study);
  // The comparison starts after the first line, which carries the digest, so the expected text
  // needs no digest written out. In what follows, defaults are spelled out, fixed values come
  // before swept ones, ranges become lists, and 1 for a floating parameter becomes 1.0.
  EXPECT_EQ(normalised.substr(normalised.find('\n') + 1), R"(name = "migration"
generations = 50000
replicates = 5
summary-from = 25000
logs = "all"
series-every = 1

[sampling]
method = "grid"

[parameters]
group-size = 26
migration = [0.1, 0.2, 0.3]
delta-c = [1.0, 2.5]
)");

  // Files that describe the same study give the same text, and each text
  // reads back as the study it came from.
  const std::vector<std::vector<std::string>> sameStudy = {
      {
          "name = \"a\"\n[parameters]\nmigration = [0.1, 0.2]\nkappa = 1\ngroups = 4\n",
          "name = \"a\"\n[parameters]\nkappa = 1.0\nmigration = { from = 0.1, to = 0.2, step = 0.1 }\ngroups = 4\n",
          "name = 'a'\ngenerations = 50000\nreplicates = 1\nsummary-from = 25000\nlogs = \"all\"\nseries-every = 1\n"
          "[sampling]\nmethod = \"grid\"\n[parameters]\nmigration = [0.1, 0.2]\ngroups = 4\nkappa = 1e0\n",
      },
      {
          "name = \"b\"\n[parameters]\nmutation = 0\ngroup-size = [30, 20]\n",
          "name = \"b\"\n[parameters]\ngroup-size = { from = 30, to = 20, step = -10 }\nmutation = -0.0\n",
      },
      {
          "name = \"c\"\n[sampling]\nmethod = \"latin-hypercube\"\npoints = 4\n[parameters]\n"
          "kappa = { from = 0, to = 1 }\n",
          "name = \"c\"\n[sampling]\nseed = 0\npoints = 4\nmethod = \"latin-hypercube\"\n[parameters]\n"
          "kappa = { to = 1.0, from = 0.0 }\n",
      },
  };
  // Gathers one text for each group of equal files. The size check after the loop needs them to be
  // distinct; without it, a function that returned the same text for every study would pass the
  // comparisons of texts inside the loop.
  std::set<std::string> texts;
  for (const auto& files : sameStudy) {
    const Study first = Parse(files[0]);
    const std::string text = NormalisedStudyToml(first);
    texts.insert(text);
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const Study other = Parse(file);
      EXPECT_EQ(other, first);
      // Comparing texts is stricter than comparing studies where zeros are concerned: 0.0 and -0.0
      // are equal as doubles but would print differently. The group with mutation = 0 and mutation
      // = -0.0 passes only if the sign is dropped.
      EXPECT_EQ(NormalisedStudyToml(other), text);
      EXPECT_EQ(Parse(NormalisedStudyToml(other)), other);
    }
  }
  EXPECT_EQ(texts.size(), sameStudy.size());

  // Files that differ in their points or settings give different texts.
  const std::vector<std::string> different = {
      "name = \"d\"\n[parameters]\nmigration = [0.1, 0.2]\ngroup-size = [10, 20]\n",
      "name = \"d\"\n[parameters]\ngroup-size = [10, 20]\nmigration = [0.1, 0.2]\n",  // other order
      "name = \"d\"\n[parameters]\ngroup-size = [20, 10]\nmigration = [0.1, 0.2]\n",
      "name = \"d\"\n[parameters]\ngroup-size = [10, 20]\nmigration = [0.1]\n",  // a column
      "name = \"d\"\n[parameters]\ngroup-size = [10, 20]\nmigration = 0.1\n",    // no column
      "name = \"d\"\nreplicates = 2\n[parameters]\ngroup-size = [10, 20]\nmigration = 0.1\n",
      "name = \"d\"\nsummary-from = 1\n[parameters]\ngroup-size = [10, 20]\nmigration = 0.1\n",
      "name = \"d\"\nlogs = \"none\"\n[parameters]\ngroup-size = [10, 20]\nmigration = 0.1\n",
      "name = \"d\"\nseries-every = 0\n[parameters]\ngroup-size = [10, 20]\nmigration = 0.1\n",
      "name = \"d\"\nseries-every = 100\n[parameters]\ngroup-size = [10, 20]\nmigration = 0.1\n",
      "name = \"d\"\n[sampling]\nmethod = \"latin-hypercube\"\npoints = 2\n[parameters]\n"
      "group-size = { from = 10, to = 20 }\nmigration = 0.1\n",
      "name = \"d\"\n[sampling]\nmethod = \"latin-hypercube\"\npoints = 2\nseed = 1\n[parameters]\n"
      "group-size = { from = 10, to = 20 }\nmigration = 0.1\n",
  };
  // A set keeps equal texts once, so two of the files sharing a text would leave it smaller than
  // the list. That finds a clash between any pair without comparing them one by one, though the
  // failure does not say which pair it was.
  std::set<std::string> differentTexts;
  for (const std::string& file : different) {
    const Study study = Parse(file);
    EXPECT_EQ(Parse(NormalisedStudyToml(study)), study) << file;
    differentTexts.insert(NormalisedStudyToml(study));
  }
  EXPECT_EQ(differentTexts.size(), different.size());
}

// A folder's study.toml shows whether it was edited since it was written.
TEST(StudyFile, NormalisedTextCarriesItsDigest) {
  // One text is taken through each outcome: untouched, a value changed, a line added, the first
  // line removed, and nothing at all. Removing or emptying it must give NoDigest and not Edited,
  // as there is then no digest to compare with.
  const std::string text = NormalisedStudyToml(Parse("name = \"a\"\n[parameters]\nmigration = [0.1, 0.2]\n"));
  EXPECT_EQ(CheckStudyText(text), StudyTextCheck::Intact);
  std::string edited = text;
  // The replacement has the same length as the original and is still a valid study, so neither the
  // size nor a parse error can give the edit away; only the digest can.
  edited.replace(edited.find("0.2"), 3, "0.3");
  EXPECT_EQ(CheckStudyText(edited), StudyTextCheck::Edited);
  EXPECT_EQ(CheckStudyText(text + "\n"), StudyTextCheck::Edited);
  EXPECT_EQ(CheckStudyText(text.substr(text.find('\n') + 1)), StudyTextCheck::NoDigest);
  EXPECT_EQ(CheckStudyText(""), StudyTextCheck::NoDigest);
}

// A study may grow in its folder by replicates and by values of a swept
// parameter, which keeps the identity its runs' records name; any other
// change is another study, named by the field that differs.
TEST(StudyFile, GrowingAStudy) {
  // Every case below is compared with this study. It has one swept parameter and one fixed one, so
  // that changes to each kind can be told apart: more migration values are growth, while turning
  // group-size into a list is another study.
  const std::string base = "name = \"g\"\nreplicates = 2\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\n";
  struct Case {
    const char* what;
    std::string text;
    bool grows;
    const char* difference;  // for another study
  };
  const Case cases[] = {
      {"more replicates", "name = \"g\"\nreplicates = 5\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\n", true, ""},
      {"a value between the others and more replicates",
       "name = \"g\"\nreplicates = 3\n[parameters]\nmigration = [0.1, 0.2, 0.3]\ngroup-size = 10\n", true, ""},
      {"fewer replicates", "name = \"g\"\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\n", false,
       "replicates is 2 there and 1 here"},
      {"a value taken away", "name = \"g\"\nreplicates = 2\n[parameters]\nmigration = [0.1, 0.2]\ngroup-size = 10\n",
       false, "parameters.migration is [0.1, 0.3] there and [0.1, 0.2] here"},
      {"another fixed value", "name = \"g\"\nreplicates = 2\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 12\n",
       false, "parameters.group-size is 10 there and 12 here"},
      {"a fixed value swept", "name = \"g\"\nreplicates = 2\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = [10, 12]\n",
       false, "parameters.group-size is 10 there and [10, 12] here"},
      {"another parameter", "name = \"g\"\nreplicates = 2\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\nkappa = 1\n",
       false, "parameters.kappa is not set there and 1.0 here"},
      {"other generations",
       "name = \"g\"\ngenerations = 10\nreplicates = 2\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\n", false,
       "generations is 50000 there and 10 here"},
      {"another name", "name = \"h\"\nreplicates = 2\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\n", false,
       "name is \"g\" there and \"h\" here"},
      {"other series kept",
       "name = \"g\"\nreplicates = 3\nseries-every = 10\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\n", false,
       "series-every is 1 there and 10 here"},
      {"no series kept",
       "name = \"g\"\nreplicates = 2\nseries-every = 0\n[parameters]\nmigration = [0.1, 0.3]\ngroup-size = 10\n", false,
       "series-every is 1 there and 0 here"},
  };
  const Study existing = Parse(base);
  // Identical studies are reported as the same and not as growing, so a caller can tell "nothing
  // to add" from "more runs to add". In the cases below, same must be false each time.
  const StudyChange same = CompareStudies(existing, Parse(base));
  EXPECT_TRUE(same.same);
  EXPECT_FALSE(same.grows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Study requested = Parse(c.text);
    // The order of the arguments matters: the first study is the one that messages call "there"
    // and the second the one they call "here". Swapped, a study with more replicates would look
    // like one with fewer and be refused.
    const StudyChange change = CompareStudies(existing, requested);
    EXPECT_FALSE(change.same);
    EXPECT_EQ(change.grows, c.grows);
    // What a study may grow by is left out of the identity its records
    // name, so that they stay its records; anything else is in it.
    const bool onlyGrowthFields = c.grows || std::string(c.difference).starts_with("replicates") ||
                                  std::string(c.difference).starts_with("parameters.migration");
    // Comparing two truth values tests both directions: the identity must stay equal when only
    // replicates or migration values differ, and must change otherwise. Fewer replicates or a
    // value taken away therefore keep the identity even though such a change is not growth.
    EXPECT_EQ(StudyIdentity(requested) == StudyIdentity(existing), onlyGrowthFields);
    if (!c.grows) {
      EXPECT_NE(change.difference.find(c.difference), std::string::npos) << change.difference;
    }
  }
}

// The parameter lines go last because they belong to the [parameters] table opened just before
// them. Each of them must end in a line feed of its own.
std::string Hypercube(int points, std::int64_t seed, const std::string& parameters) {
  return "name = \"lhs\"\n[sampling]\nmethod = \"latin-hypercube\"\npoints = " + std::to_string(points) +
         "\nseed = " + std::to_string(seed) + "\n[parameters]\n" + parameters;
}

TEST(LatinHypercube, OneValuePerStratumInEveryParameter) {
  const int n = 64;
  struct Range {
    double from, to;
  };
  // The three ranges differ in kind: an ordinary one, one that crosses zero, and one only a
  // millionth wide, where rounding would be the first to push a value out of its stratum. They are
  // looked up by name, so the order of this map does not matter.
  const std::map<std::string, Range> ranges = {
      {"migration", {0.05, 0.5}}, {"benefit", {-3, 7.5}}, {"delta-c", {2, 2.000001}}};
  // The default-constructed BatchCheck takes the place of FakeBatchCheck, which would refuse most
  // of this benefit range: with its default cost of 0.01, benefits above 0.99 exceed the sum of 1.
  // The fixed group-size is there to show that it is not sampled.
  const Study study = Parse(Hypercube(n, 12345,
                                      "migration = { from = 0.05, to = 0.5 }\ngroup-size = 26\n"
                                      "benefit = { from = -3, to = 7.5 }\ndelta-c = { from = 2, to = 2.000001 }\n"),
                            BatchCheck());
  ASSERT_EQ(study.PointCount(), static_cast<std::uint64_t>(n));
  ASSERT_EQ(study.swept.size(), 3u);
  std::vector<std::vector<int>> strata;
  for (const SweptParameter& p : study.swept) {
    SCOPED_TRACE(p.name);
    const Range range = ranges.at(p.name);
    EXPECT_EQ(p.from, range.from);
    EXPECT_EQ(p.to, range.to);
    ASSERT_EQ(p.values.size(), static_cast<std::size_t>(n));
    std::vector<int> stratum;
    for (double v : p.values) {
      ASSERT_GE(v, range.from);
      ASSERT_LE(v, range.to);
      // Scales a value to its stratum from 0 to 63: a migration of 0.28 is 0.23 / 0.45 of the way,
      // times 64 is 32.7, so stratum 32. A value equal to the upper end would come out as 64,
      // which the min puts into the last stratum.
      stratum.push_back(std::min(n - 1, static_cast<int>(std::floor((v - range.from) / (range.to - range.from) * n))));
    }
    // Sorted as a copy, because the original order, stratum by point, is needed below to compare
    // the parameters. If the sorted numbers are exactly 0 to 63, each stratum was used once, with
    // none left empty and none used twice.
    std::vector<int> sorted = stratum;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) ASSERT_EQ(sorted[k], k) << "stratum " << k;
    strata.push_back(stratum);
  }
  // The strata are matched independently, not in the same order.
  EXPECT_NE(strata[0], strata[1]);
  EXPECT_NE(strata[1], strata[2]);
  // Point i takes the i-th value of every parameter, so there are 64 points and not 64 to the
  // third power as a grid would have. The fixed group-size comes first in the options by the batch
  // command's order.
  for (std::uint64_t i = 0; i < study.PointCount(); ++i) {
    const std::vector<double> v = study.SweptValues(i);
    EXPECT_EQ(v, (std::vector<double>{study.swept[0].values[i], study.swept[1].values[i], study.swept[2].values[i]}));
    EXPECT_EQ(study.PointOptions(i)[0], (std::pair<std::string, std::string>{"group-size", "26"}));
  }
}

TEST(LatinHypercube, DeterminedByTheSeed) {
  const std::string parameters = "kappa = { from = 0, to = 1 }\ncost = { from = 0.5, to = 1.5 }\n";
  const Study study = Parse(Hypercube(20, 7, parameters), BatchCheck());
  EXPECT_EQ(Parse(Hypercube(20, 7, parameters), BatchCheck()), study);
  // The seeds are a neighbour, zero and the same number negated, so a sampler that dropped the
  // sign would be caught by -7. Both parameters must change, not just one of them.
  for (std::int64_t seed : {8, 0, -7}) {
    const Study other = Parse(Hypercube(20, seed, parameters), BatchCheck());
    for (std::size_t j = 0; j < 2; ++j) EXPECT_NE(other.swept[j].values, study.swept[j].values) << seed;
  }
  // More points are another sample, not an extension of this one.
  EXPECT_EQ(Parse(Hypercube(21, 7, parameters), BatchCheck()).swept[0].values.size(), 21u);
}

// The sample drawn step by step as documented, with a 128-bit product for
// the shuffle: what every machine must draw.
TEST(LatinHypercube, DrawsAsDocumented) {
  const int n = 9;
  const std::int64_t seed = 2024;
  const Study study =
      Parse(Hypercube(n, seed, "migration = { from = 0.1, to = 0.4 }\nbaseline = { from = 1, to = 3 }\n"));
  // One engine serves both parameters in the file's order, so the draws of the first fix where the
  // second begins. With 9 points each parameter takes 8 draws for the shuffle and 9 for the
  // positions, and baseline starts at the 18th. The C++ standard fixes the numbers this engine
  // gives.
  std::mt19937_64 engine(static_cast<std::uint64_t>(seed));
  for (const SweptParameter& p : study.swept) {
    std::vector<int> strata(n);
    for (int k = 0; k < n; ++k) strata[k] = k;
    // A Fisher-Yates shuffle from the top down: each step swaps entry k with one at or below it.
    // It stops at 1 because entry 0 has nothing left to swap with, and a further step would use up
    // one more draw and shift everything after it.
    for (int k = n - 1; k >= 1; --k) {
      // Takes the high 64 bits of the product, which maps a draw to 0 to k without a remainder.
      // With k = 8, a draw of 2^63 gives 9 * 2^63 / 2^64 = 4.5, so j is 4. The product can exceed
      // 64 bits, hence the wider type.
      const auto j = static_cast<int>((static_cast<unsigned __int128>(engine()) * (k + 1)) >> 64);
      std::swap(strata[k], strata[j]);
    }
    for (int i = 0; i < n; ++i) {
      // The top 53 bits of a draw fit a double exactly, and scaling by 2^-53 gives a number from 0
      // up to but not including 1. A draw of 2^63 becomes 2^52 and then 0.5.
      const double u = std::ldexp(static_cast<double>(engine() >> 11), -53);
      // Compared exactly, so the order of the operations is part of what is tested: stratum plus
      // u, divided by n, times the width, plus the start. Stratum 4 with u = 0.5 is 4.5 / 9, the
      // middle of the range.
      EXPECT_EQ(p.values[i], p.from + (p.to - p.from) * ((strata[i] + u) / n)) << p.name << " " << i;
    }
  }
}

TEST(LatinHypercube, IntegerParametersAreRounded) {
  std::uint64_t calls = 0;
  // The check accepts everything, since groups from 4 to 6 include 5, which FakeBatchCheck
  // refuses. It also looks at the texts: with both parameters and the generations being integers,
  // a decimal point would mean a value was passed on before rounding.
  const Study study = Parse(Hypercube(50, 3, "group-size = { from = 2, to = 20 }\ngroups = { from = 4, to = 6 }\n"),
                            [&](const BatchOptionList& options) {
                              ++calls;
                              for (const auto& [name, value] : options) EXPECT_EQ(value.find('.'), std::string::npos);
                              return std::optional<std::string>();
                            });
  // There are 19 sizes and 3 numbers of groups, so 57 possible points for 50 draws. Repeats are
  // therefore a matter of this seed and not certain by counting; another seed could in principle
  // break the check below that fewer than 50 are distinct.
  std::set<std::vector<double>> distinct;
  std::set<double> sizes;
  for (std::uint64_t i = 0; i < study.PointCount(); ++i) {
    const std::vector<double> v = study.SweptValues(i);
    distinct.insert(v);
    for (double x : v) EXPECT_EQ(x, std::round(x));
    EXPECT_GE(v[0], 2);
    EXPECT_LE(v[0], 20);
    sizes.insert(v[0]);
    EXPECT_TRUE(v[1] == 4 || v[1] == 5 || v[1] == 6) << v[1];
  }
  // Each whole number inside the range spans more than two strata of 0.36,
  // so every one of them is drawn.
  for (int size = 3; size <= 19; ++size) EXPECT_EQ(sizes.count(size), 1u) << size;
  // Points that rounding made equal are checked once.
  EXPECT_LT(distinct.size(), 50u);
  // Means something only because the line above shows that repeats occur; with 50 distinct points,
  // a check run for every point would pass as well.
  EXPECT_EQ(calls, distinct.size());
}

TEST(StudyFile, RefusedFiles) {
  struct Case {
    const char* what;
    std::string text;
    const char* position;  // line:column
    std::string message;   // the message after the position
  };
  const std::string head = "name = \"bad\"\n[parameters]\n";  // parameters from line 3
  const std::string lhs = "name = \"bad\"\n[sampling]\nmethod = \"latin-hypercube\"\npoints = 10\n[parameters]\n";
  // Columns count from 1 and point at the offending value: in "kappa = [0.5, 1, 0.50]" the
  // repeated value starts at 18. For the series limit, 3000000 generations at a spacing of 3 keep
  // 1000000 and the last one, which is one too many, so the message advises 4.
  const Case cases[] = {
      // The file as a whole.
      {"syntax error", head + "migration = [0.1, 0.2\n", "3:23", "Error while parsing array"},
      {"a key given twice", "name = \"a\"\nname = \"b\"\n", "2:8", "cannot redefine existing string 'name'"},
      {"missing name", "generations = 10\n", "1:1", "missing key 'name'"},
      {"empty file", "", "1:1", "missing key 'name'"},
      {"unknown keys, the first in the file", "name = \"a\"\nzeta = 1\nalpha = 2\n", "2:1", "unknown key 'zeta'"},
      {"name with a space", "name = \"my study\"", "1:8",
       "name: expected a name of letters, digits, '-', '_' and '.', found \"my study\""},
      {"name with a slash", "name = \"a/b\"", "1:8", "found \"a/b\""},
      {"name that is not a string", "name = 5", "1:8", "found 5"},
      {"unknown key", "name = \"a\"\nreplicate = 5\n", "2:1",
       "unknown key 'replicate'; the keys are: name, generations, replicates, summary-from, logs, series-every, "
       "sampling, parameters"},
      {"negative generations", "name = \"a\"\ngenerations = -1\n", "2:15",
       "generations: expected an integer of at least 1, found -1"},
      {"no generations", "name = \"a\"\ngenerations = 0\n", "2:15", "an integer of at least 1, found 0"},
      {"generations not an integer", "name = \"a\"\ngenerations = 5e4\n", "2:15", "found 50000.0"},
      {"no replicates", "name = \"a\"\nreplicates = 0\n", "2:14",
       "replicates: expected an integer from 1 to 1073741824, found 0"},
      {"summary after the last generation", "name = \"a\"\ngenerations = 100\nsummary-from = 101\n", "3:16",
       "summary-from: expected an integer from 0 to generations - 1 (99), found 101"},
      {"a summary window with no generation", "name = \"a\"\ngenerations = 100\nsummary-from = 100\n", "3:16",
       "from 0 to generations - 1 (99), found 100"},
      {"summary after the default generations", "name = \"a\"\nsummary-from = 50001\n", "2:16",
       "from 0 to generations - 1 (49999), found 50001"},
      {"more runs than a study may have", "name = \"a\"\nreplicates = 1000\n[parameters]\n"
       "migration = { from = 0, to = 1, step = 0.001 }\nmutation = { from = 0, to = 1, step = 0.001 }\n", "2:14",
       "the study has 1002001 points x 1000 replicates = 1002001000 runs, more than the 100000000 a study may have"},
      {"points x replicates beyond 64 bits", "name = \"a\"\nreplicates = 1073741824\n[parameters]\n"
       "migration = { from = 0, to = 1, step = 0.000015 }\nmutation = { from = 0, to = 1, step = 0.000015 }\n"
       "delta-f = { from = 0, to = 1, step = 0.000015 }\n", "2:14",
       "x 1073741824 replicates = more than 2^64 runs"},
      {"bad logs value", "name = \"a\"\nlogs = \"some\"\n", "2:8",
       "logs: expected \"all\" or \"none\", found \"some\""},
      {"parameters not a table", "name = \"a\"\nparameters = 5\n", "2:14", "parameters: expected a table, found 5"},
      // The generations kept of each run's series: 0 to generations (any
      // spacing from there on keeps the first and last alone), and at most
      // a million of them.
      {"negative series spacing", "name = \"a\"\nseries-every = -1\n", "2:16",
       "series-every: expected an integer from 0 (no series) to generations (50000), found -1"},
      {"fractional series spacing", "name = \"a\"\ngenerations = 100\nseries-every = 2.5\n", "3:16",
       "series-every: expected an integer from 0 (no series) to generations (100), found 2.5"},
      {"series spacing as text", "name = \"a\"\nseries-every = \"10\"\n", "2:16", "found \"10\""},
      {"series spacing beyond the run", "name = \"a\"\ngenerations = 100\nseries-every = 101\n", "3:16",
       "series-every: expected an integer from 0 (no series) to generations (100), found 101"},
      {"more generations kept than a series holds", "name = \"a\"\ngenerations = 3000000\nseries-every = 2\n", "3:16",
       "series-every = 2 keeps 1500001 generations of each run's series, more than the 1000000 a series may keep; "
       "set series-every to 4 or more, or to 0 to keep none"},
      {"more generations kept than a series holds, by default", "name = \"a\"\ngenerations = 1000001\n", "2:15",
       "generations = 1000001 with series-every = 1 keeps 1000001 generations of each run's series, more than the "
       "1000000 a series may keep; set series-every to 2 or more"},

      // Parameters.
      {"unknown parameter", head + "group-size = 26\nmigraton = 0.1\n", "4:1",
       "unknown parameter 'migraton'; the parameters are: groups, group-size, migration, mutation, kappa, "
       "delta-f, delta-c, benefit, cost, baseline, exchange-benefit"},
      {"generations among the parameters", head + "generations = 10\n", "3:1",
       "'generations' is set at the top of the file"},
      {"text for a number", head + "migration = \"high\"\n", "3:13",
       "migration: expected a number, a list of numbers or a range { from, to, step }, found \"high\""},
      {"fraction for an integer", head + "group-size = 26.5\n", "3:14", "group-size: expected an integer, found 26.5"},
      {"integer too large to hold exactly", head + "group-size = 9007199254740993\n", "3:14",
       "group-size: expected an integer of at most 2^53 in size, found 9007199254740993"},
      {"fraction in a list of integers", head + "groups = [2, 4.0, 6]\n", "3:14",
       "groups: expected an integer, found 4.0"},
      {"text in a list", head + "cost = [0.1, true]\n", "3:14", "cost: expected a number, found true"},
      {"infinity", head + "benefit = inf\n", "3:11", "benefit: expected a finite number, found inf"},
      {"not a number", head + "benefit = [1, nan]\n", "3:15", "benefit: expected a finite number, found nan"},
      {"empty list", head + "kappa = []\n", "3:9", "kappa: expected a non-empty list of values"},
      {"value listed twice", head + "kappa = [0.5, 1, 0.50]\n", "3:18", "kappa: 0.5 is already in the list"},
      {"probability above 1", head + "\nmigration = 1.5\n", "4:13",
       "migration: expected a number from 0 to 1, found 1.5"},
      {"probability below 0 in a list", head + "delta-f = [0.1, -0.1]\n", "3:17",
       "delta-f: expected a number from 0 to 1, found -0.1"},
      {"probability range beyond 1", head + "mutation = { from = 0.5, to = 2, step = 0.5 }\n", "3:31",
       "mutation (to): expected a number from 0 to 1, found 2"},
      {"step 0", head + "delta-c = { from = 1.0, to = 4.0, step = 0 }\n", "3:42",
       "delta-c: expected a step other than 0"},
      {"step of the wrong sign", head + "delta-c = { from = 1.0, to = 4.0, step = -0.5 }\n", "3:42",
       "delta-c: expected a positive step to go from 1.0 to 4.0, found -0.5"},
      {"step of the wrong sign, going down", head + "groups = { from = 20, to = 2, step = 2 }\n", "3:38",
       "groups: expected a negative step to go from 20 to 2, found 2"},
      {"fractional step for an integer", head + "groups = { from = 2, to = 20, step = 0.5 }\n", "3:38",
       "groups (step): expected an integer, found 0.5"},
      {"range without a step", head + "cost = { from = 1, to = 2 }\n", "3:8",
       "cost: the range { from, to, step } has no 'step'"},
      {"range without an end", head + "cost = { from = 1, step = 2 }\n", "3:8",
       "cost: the range { from, to, step } has no 'to'"},
      {"unknown key in a range", head + "cost = { from = 1, to = 2, stp = 1 }\n", "3:28",
       "cost: unknown key 'stp' in a range { from, to, step }"},
      {"too many values in a range", head + "cost = { from = 0, to = 1, step = 1e-6 }\n", "3:8",
       "cost: expected a range of at most 100000 values"},
      {"step too small for the values", head + "cost = { from = 1e20, to = 1.0000000000001e20, step = 1 }\n", "3:8",
       "cost: expected a range of at most 100000 values"},
      {"step too small to tell values apart", head + "cost = { from = 1e20, to = 1.00000000000001e20, step = 100 }\n",
       "3:56", "cost: the step is too small to tell the range's values apart at 1e+20"},

      // Sampling.
      {"unknown sampling method", "name = \"a\"\n[sampling]\nmethod = \"random\"\n", "3:10",
       "method: expected \"grid\" or \"latin-hypercube\", found \"random\""},
      {"unknown sampling key", "name = \"a\"\n[sampling]\npoint = 3\n", "3:1",
       "unknown key 'point' in [sampling]; the keys are: method, points, seed"},
      {"points for a grid", "name = \"a\"\n[sampling]\npoints = 3\n", "3:10",
       "points: only for method = \"latin-hypercube\""},
      {"sample without points", "name = \"a\"\n[sampling]\nmethod = \"latin-hypercube\"\n", "2:1",
       "missing key 'points' in [sampling]"},
      {"no points", "name = \"a\"\n[sampling]\nmethod = \"latin-hypercube\"\npoints = 0\n", "4:10",
       "points: expected an integer from 1 to 100000, found 0"},
      {"seed not an integer", "name = \"a\"\n[sampling]\nmethod = \"latin-hypercube\"\npoints = 2\nseed = \"x\"\n",
       "5:8", "seed: expected an integer, found \"x\""},
      {"list in a sample", lhs + "kappa = [0.1, 0.2]\n", "6:9",
       "kappa: latin-hypercube sampling takes a range { from, to }, found a list"},
      {"step in a sample", lhs + "kappa = { from = 0.1, to = 0.2, step = 0.1 }\n", "6:40",
       "kappa: latin-hypercube sampling takes a range { from, to } without a step"},
      {"sampled range downwards", lhs + "cost = { from = 2, to = 1 }\n", "6:25",
       "cost: expected 'to' of at least 'from' (2), found 1"},
      {"text for a sampled number", lhs + "migration = \"high\"\n", "6:13",
       "migration: expected a number, a list of numbers or a range { from, to }, found \"high\""},

      // Refused by the batch command.
      {"fixed value", head + "migration = [0.1, 0.2]\ngroup-size = 60\n", "4:14",
       "group-size = 60: Group size cannot be greater than 50!"},
      {"value in a list", head + "migration = [0.1, 0.2]\ngroup-size = [26, 60, 2]\n", "4:19",
       "group-size = 60: Group size cannot be greater than 50!"},
      {"value in a range", head + "groups = { from = 2, to = 6, step = 1 }\n", "3:10",
       "groups = 3: Number of groups must be even, from 2 to 20!"},
      {"generations", "name = \"a\"\ngenerations = 3000000000\nsummary-from = 0\n", "2:15",
       "generations = 3000000000: '3000000000' is not a valid integer value"},
      {"combination", head + "cost = 0.75\nbaseline = 2\nbenefit = [0.1, 0.5]\n", "5:17",
       "at benefit = 0.5, cost = 0.75, baseline = 2.0: The benefit and the cost together cannot exceed 1!"},
      {"combination of fixed values", head + "baseline = 2\ncost = 0.5\nbenefit = 0.75\n", "3:12",
       "at benefit = 0.75, cost = 0.5, baseline = 2.0: The benefit and the cost together cannot exceed 1!"},
      {"sampled value", lhs + "group-size = { from = 40, to = 60 }\n", "6:14",
       ": Group size cannot be greater than 50!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An accepted file gives an empty string, which fails the comparison with the prefix below, so
    // a file that should be refused but is read does not slip through.
    const std::string refusal = Refusal(c.text);
    const std::string prefix = std::string("study.toml:") + c.position + ": ";
    EXPECT_EQ(refusal.substr(0, prefix.size()), prefix) << refusal;
    // The position has to stand at the very start, but the message may be found anywhere after it.
    // Cases can thus quote just the telling part, and the sampled value can leave out the number
    // drawn, which depends on the generator.
    EXPECT_NE(refusal.find(c.message, prefix.size()), std::string::npos) << refusal;
  }
}

TEST(StudyFile, ReadFromAFile) {
  const ScratchFolder scratch("study-test");
  const std::filesystem::path& folder = scratch.Path();
  // The stream is a temporary that is destroyed at the end of the statement, which writes out and
  // closes the file before ReadStudyFile opens it below.
  std::ofstream(folder / "good.toml") << "name = \"good\"\n[parameters]\nkappa = [0.5, 1]\n";
  std::ofstream(folder / "bad.toml") << "name = \"bad\"\n[parameters]\nkappa = [0.5, 2]\n";
  const Study good = ReadStudyFile(folder / "good.toml", FakeBatchCheck);
  EXPECT_EQ(good.name, "good");
  EXPECT_EQ(good.PointCount(), 2u);
  try {
    ReadStudyFile(folder / "bad.toml", FakeBatchCheck);
    // Reached only when nothing was thrown. Without it, a bad file that was read without complaint
    // would skip the catch block and the test would pass.
    ADD_FAILURE() << "bad.toml read";
  } catch (const StudyError& e) {
    // The whole message is compared here, unlike in RefusedFiles, so the path must appear as it
    // was passed in. Column 15 is where the 2 stands in "kappa = [0.5, 2]".
    EXPECT_EQ(std::string(e.what()),
              (folder / "bad.toml").string() + ":3:15: kappa: expected a number from 0 to 1, found 2");
  }
  try {
    // A file that cannot be opened has no line or column, so the message goes from the path
    // straight to the system's reason. It still arrives as a StudyError, so callers need to catch
    // one type only.
    ReadStudyFile(folder / "missing.toml", FakeBatchCheck);
    ADD_FAILURE() << "missing.toml read";
  } catch (const StudyError& e) {
    EXPECT_EQ(std::string(e.what()),
              (folder / "missing.toml").string() + ": cannot be read: No such file or directory");
  }
}

TEST(StudyFile, ParameterList) {
  std::vector<std::string> names;
  for (const StudyParameterInfo& info : StudyParameters()) {
    names.emplace_back(info.name);
    // Compares two truth values, so it fails both for an integer parameter outside groups and
    // group-size and for either of those made floating. A new parameter has to fit this rule or
    // change it.
    EXPECT_EQ(info.kind == ParameterKind::Integer, names.back().starts_with("group"));
    EXPECT_EQ(info.probability, names.back() == "migration" || names.back() == "mutation" || names.back() == "kappa" ||
                                    names.back() == "delta-f");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"groups", "group-size", "migration", "mutation", "kappa", "delta-f",
                                             "delta-c", "benefit", "cost", "baseline", "exchange-benefit"}));
  // The kind decides the text and not the value: 26 is written without a point for an integer and
  // as "26.0" for a floating parameter. This is what lets an integer reader that refuses a decimal
  // point accept the first.
  EXPECT_EQ(ParameterText(ParameterKind::Integer, 26), "26");
  EXPECT_EQ(ParameterText(ParameterKind::Floating, 26), "26.0");
  EXPECT_EQ(ParameterText(ParameterKind::Floating, 1e-5), "1e-05");
}

}  // namespace
