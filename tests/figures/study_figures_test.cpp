// The study figures: which files each number of swept parameters gives, the
// means they show, and the points left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "figures/output.h"
#include "figures/study_figures.h"
#include "support.h"

namespace {

using figures::Estimate;
using figures::StudyPoint;
using figures::StudySummary;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A full grid over the given values of each swept parameter, every point
// with five replicates and its estimates from `estimate`.
StudySummary FullGrid(const std::vector<std::string>& names, const std::vector<std::vector<double>>& values,
                      const std::function<void(StudyPoint&)>& estimate) {
  StudySummary study{"test study", names, {}};
  std::vector<std::size_t> at(names.size(), 0);
  while (true) {
    StudyPoint p;
    for (std::size_t k = 0; k < names.size(); ++k) p.swept.push_back(values[k][at[k]]);
    p.replicates = 5;
    estimate(p);
    study.points.push_back(p);
    std::size_t k = 0;
    while (k < names.size() && ++at[k] == values[k].size()) at[k++] = 0;
    if (k == names.size()) break;
  }
  return study;
}

void Plain(StudyPoint& p) {
  double sum = 0;
  for (double v : p.swept) sum += v;
  p.fA = {0.2 + sum / 10, 0.01};
  p.fP = {0.6 - sum / 10, 0.02};
  p.fPA = {0.1 + sum / 20, 0.005};
  p.wars = {4 + sum, 0.5};
}

std::set<std::string> FilesIn(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

TEST(StudyFiguresTest, EachNumberOfSweptParametersWritesItsFigures) {
  struct Case {
    const char* name;
    std::vector<std::string> swept;
    std::vector<std::vector<double>> values;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"no swept parameter", {}, {}, {"means.png", "means.svg"}},
      {"one", {"migration"}, {{0, 0.1, 0.2, 0.3}}, {"means-by-migration.png", "means-by-migration.svg"}},
      {"two",
       {"migration", "delta-f"},
       {{0, 0.1, 0.2}, {0.1, 0.2}},
       {"fPA-by-migration-and-delta-f.png", "fPA-by-migration-and-delta-f.svg", "wars-by-migration-and-delta-f.png",
        "wars-by-migration-and-delta-f.svg"}},
      {"three",
       {"migration", "delta-f", "cost"},
       {{0, 0.1, 0.2}, {0.1, 0.2}, {0.01, 0.02}},
       {"means-by-migration.png", "means-by-migration.svg", "means-by-delta-f.png", "means-by-delta-f.svg",
        "means-by-cost.png", "means-by-cost.svg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder directory;
    StudySummary study = FullGrid(c.swept, c.values, Plain);
    // A point with a single replicate has no standard error, and draws no bar.
    study.points.back().replicates = 1;
    study.points.back().fA.standardError = NaN;
    const std::vector<std::string> written = figures::WriteStudyFigures(study, directory.Path().string());
    EXPECT_EQ(written, c.files);
    EXPECT_EQ(FilesIn(directory.Path()), std::set<std::string>(c.files.begin(), c.files.end()));
    for (const std::string& file : written) {
      SCOPED_TRACE(file);
      const std::filesystem::path path = directory.Path() / file;
      if (figures::ImageFormatOf(file) == figures::ImageFormat::Png) {
        EXPECT_GT(figtest::PngSize(path).width, 0);
      } else {
        const figtest::SvgContents svg = figtest::ReadSvg(path);
        EXPECT_TRUE(svg.parsed) << svg.error;
        EXPECT_EQ(svg.root, "svg");
      }
    }
  }
}

TEST(StudyFiguresTest, ParameterNamesBecomeFileNameParts) {
  struct Case {
    const char* name;
    const char* part;
  };
  const Case cases[] = {
      {"migration", "migration"}, {"delta-f", "delta-f"},   {"group size", "group_size"}, {"a/b", "a_b"},
      {".hidden", "_hidden"},     {"", "parameter"},        {"\u03b4f", "\u03b4f"},        {"x:y*z?", "x_y_z_"},
      {"cost+1.5", "cost+1.5"},   {"..", "_."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    EXPECT_EQ(figures::FileNamePart(c.name), c.part);
  }

  // Two names with one part: the second is told apart by its position.
  ScratchFolder directory;
  const StudySummary study = FullGrid({"a b", "a_b"}, {{1, 2}, {3, 4}}, Plain);
  const std::vector<std::string> written = figures::WriteStudyFigures(study, directory.Path().string());
  EXPECT_NE(std::find(written.begin(), written.end(), "fPA-by-a_b-and-a_b-2.png"), written.end());
}

TEST(StudyFiguresTest, MeansOverTheOtherParametersAreMeansOfThePointMeans) {
  // fA = a + b + c at every point, each with standard error 0.01.
  const std::vector<double> as{0.1, 0.2}, bs{0.01, 0.02, 0.03}, cs{0.001, 0.002};
  const StudySummary study = FullGrid({"a", "b", "c"}, {as, bs, cs}, [](StudyPoint& p) {
    p.fA = {p.swept[0] + p.swept[1] + p.swept[2], 0.01};
    p.fP = p.fPA = p.wars = {1, 0.01};
  });
  const double meanB = 0.02, meanC = 0.0015, meanA = 0.15;
  struct Case {
    std::size_t index;
    std::vector<double> values;
    double others;  // the mean of the other parameters' sum
    int points;
  };
  for (const Case& c : {Case{0, as, meanB + meanC, 6}, Case{1, bs, meanA + meanC, 4}, Case{2, cs, meanA + meanB, 6}}) {
    SCOPED_TRACE(::testing::Message() << "parameter " << c.index);
    const std::vector<figures::ValueMeans> means = figures::MeansByValue(study, c.index);
    ASSERT_EQ(means.size(), c.values.size());
    for (std::size_t i = 0; i < means.size(); ++i) {
      EXPECT_EQ(means[i].value, c.values[i]);
      EXPECT_EQ(means[i].points, c.points);
      EXPECT_NEAR(means[i].fA.mean, c.values[i] + c.others, 1e-12);
      EXPECT_NEAR(means[i].fA.standardError, 0.01 / std::sqrt(c.points), 1e-12);
    }
  }
}

TEST(StudyFiguresTest, UnknownEstimatesAndPointsWithoutReplicates) {
  StudySummary study{"s", {"x"}, {}};
  auto point = [](double x, int replicates, Estimate fA) {
    StudyPoint p;
    p.swept = {x};
    p.replicates = replicates;
    p.fA = fA;
    p.fP = p.fPA = p.wars = {0.5, 0.1};
    return p;
  };
  study.points = {
      point(1, 4, {0.2, 0.02}),  point(1, 4, {0.4, NaN}),  // a standard error unknown: the mean's is unknown
      point(2, 0, {0.9, 0.01}),                            // no replicates: value 2 is left out
      point(3, 0, {0.9, 0.01}),  point(3, 6, {0.3, 0.03}), // only the point with replicates counts
      point(4, 3, {NaN, NaN}),   point(4, 3, {0.6, 0.04}), // a mean unknown: left out of the average
  };
  const std::vector<figures::ValueMeans> means = figures::MeansByValue(study, 0);
  ASSERT_EQ(means.size(), 3u);
  EXPECT_EQ(means[0].value, 1);
  EXPECT_DOUBLE_EQ(means[0].fA.mean, 0.3);
  EXPECT_TRUE(std::isnan(means[0].fA.standardError));
  EXPECT_EQ(means[1].value, 3);
  EXPECT_EQ(means[1].points, 1);
  EXPECT_DOUBLE_EQ(means[1].fA.mean, 0.3);
  EXPECT_DOUBLE_EQ(means[1].fA.standardError, 0.03);
  EXPECT_EQ(means[2].value, 4);
  EXPECT_DOUBLE_EQ(means[2].fA.mean, 0.6);
  EXPECT_DOUBLE_EQ(means[2].fA.standardError, 0.04);

  // The figure is drawn from these means.
  ScratchFolder directory;
  EXPECT_EQ(figures::WriteStudyFigures(study, directory.Path().string()).size(), 2u);

  // With no replicates anywhere there is nothing to draw, and nothing is written.
  for (StudyPoint& p : study.points) p.replicates = 0;
  ScratchFolder empty;
  EXPECT_TRUE(figures::WriteStudyFigures(study, empty.Path().string()).empty());
  EXPECT_TRUE(FilesIn(empty.Path()).empty());
}

TEST(StudyFiguresTest, ErrorsNameTheStudyOrTheFile) {
  ScratchFolder directory;
  StudySummary study = FullGrid({"migration"}, {{0.1, 0.2}}, Plain);

  const std::string missing = directory / "missing";
  try {
    figures::WriteStudyFigures(study, missing);
    ADD_FAILURE() << "no error for a missing directory";
  } catch (const figures::FigureError& e) {
    EXPECT_NE(std::string(e.what()).find(missing + "/means-by-migration.png"), std::string::npos) << e.what();
  }

  study.points[1].swept.push_back(3);
  try {
    figures::WriteStudyFigures(study, directory.Path().string());
    ADD_FAILURE() << "no error for a point with two swept values of one parameter";
  } catch (const figures::FigureError& e) {
    EXPECT_NE(std::string(e.what()).find("test study"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(FilesIn(directory.Path()).empty());
}

}  // namespace
