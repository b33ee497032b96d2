// The study figures: which files each kind of study gives, the means they
// show and how many points share a bin, the axes that hold the standard
// errors, what the heat maps' cells say, the scatters of a Latin
// hypercube, and the points left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "figures/output.h"
#include "figures/study_figures.h"
#include "support.h"

namespace {

using figures::Estimate;
using figures::StudyFigure;
using figures::StudyPoint;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A study held in memory, read as the figures read a points table. Its
// axes' spans point into `values`, so it is moved, never copied.
struct MemoryStudy {
  figures::StudyShape shape;
  std::vector<std::vector<double>> values;  // per axis
  std::vector<StudyPoint> points;

  MemoryStudy() = default;
  MemoryStudy(MemoryStudy&&) = default;
  MemoryStudy(const MemoryStudy&) = delete;

  figures::PointSource Source() const {
    return [this](const figures::PointVisitor& visit) {
      for (const StudyPoint& p : points) visit(p);
    };
  }
  std::vector<StudyFigure> Plan() const { return figures::PlanStudyFigures(shape, Source()); }
  std::vector<std::string> Write(const std::filesystem::path& directory) const {
    return figures::WriteStudyFigures(shape, Source(), directory.string());
  }
  std::vector<figures::ValueMeans> MeansBy(std::size_t index, int bins = figures::LineBins) const {
    return figures::MeansByValue(shape, Source(), index, bins);
  }
};

void SetAxes(MemoryStudy& study, const std::vector<std::string>& names) {
  for (std::size_t k = 0; k < names.size(); ++k) study.shape.axes.push_back({names[k], study.values[k]});
}

// A full grid over the given values of each swept parameter, every point
// with five replicates and its estimates from `estimate`.
MemoryStudy FullGrid(const std::vector<std::string>& names, const std::vector<std::vector<double>>& values,
                     const std::function<void(StudyPoint&)>& estimate) {
  MemoryStudy study;
  study.shape.name = "test study";
  study.values = values;
  SetAxes(study, names);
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

// A Latin hypercube's points: `n` points with values of their own,
// uniformly in [0, 1) for every parameter.
MemoryStudy Sampled(const std::vector<std::string>& names, int n, const std::function<void(StudyPoint&)>& estimate) {
  MemoryStudy study;
  study.shape.name = "sampled";
  study.shape.sampled = true;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(0, 1);
  study.values.resize(names.size());
  for (int i = 0; i < n; ++i) {
    StudyPoint p;
    for (std::size_t k = 0; k < names.size(); ++k) {
      p.swept.push_back(uniform(random));
      study.values[k].push_back(p.swept.back());
    }
    p.replicates = 3;
    estimate(p);
    study.points.push_back(p);
  }
  SetAxes(study, names);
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

// A figure drawn in memory, with the texts it wrote.
struct Drawn {
  figtest::Image image;
  std::vector<figures::DrawnText> texts;

  // The texts whose middle lies within `reach` units of (x, y).
  std::vector<std::string> TextsAt(double x, double y, double reach = 3) const {
    std::vector<std::string> found;
    for (const figures::DrawnText& t : texts) {
      if (std::abs(t.x - x) <= reach && std::abs(t.y - y) <= reach) found.push_back(t.text);
    }
    return found;
  }
  bool Says(const std::string& text) const {
    return std::any_of(texts.begin(), texts.end(), [&](const figures::DrawnText& t) { return t.text == text; });
  }
};

Drawn Draw(const StudyFigure& figure) {
  std::vector<figures::DrawnText> texts;
  figures::Surface surface = figures::RenderImage(figure.width, figure.height, [&](cairo_t* cr) {
    figures::RecordTexts(cairo_get_target(cr), &texts);
    figure.draw(cr);
    figures::RecordTexts(cairo_get_target(cr), nullptr);
  });
  return {figtest::Image(std::move(surface)), std::move(texts)};
}

// The figure as a vector file has it (drawn into a recording surface, as
// into an SVG or PDF page), then painted into an image.
figtest::Image DrawAsVector(const StudyFigure& figure) {
  const cairo_rectangle_t extents{0, 0, figure.width, figure.height};
  figures::Surface recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
  cairo_t* cr = cairo_create(recording.get());
  figure.draw(cr);
  cairo_destroy(cr);
  return figtest::Image(figures::RenderImage(figure.width, figure.height, [&](cairo_t* image) {
    cairo_set_source_surface(image, recording.get(), 0, 0);
    cairo_paint(image);
  }));
}

// Whether a pixel is the colour, but for a few levels of rounding.
bool Near(figtest::Pixel pixel, figures::Color color) {
  const auto [r, g, b] = figtest::KeyOf(color);
  return std::abs(pixel.red - r) <= 3 && std::abs(pixel.green - g) <= 3 && std::abs(pixel.blue - b) <= 3;
}

TEST(StudyFiguresTest, EachKindOfStudyWritesItsFigures) {
  struct Case {
    const char* name;
    bool sampled;
    std::vector<std::string> swept;
    std::vector<std::vector<double>> values;  // of a grid
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"no swept parameter", false, {}, {}, {"means.png", "means.svg"}},
      {"one", false, {"migration"}, {{0, 0.1, 0.2, 0.3}}, {"means-by-migration.png", "means-by-migration.svg"}},
      {"two",
       false,
       {"migration", "delta-f"},
       {{0, 0.1, 0.2}, {0.1, 0.2}},
       {"fPA-by-migration-and-delta-f.png", "fPA-by-migration-and-delta-f.svg", "wars-by-migration-and-delta-f.png",
        "wars-by-migration-and-delta-f.svg"}},
      {"three",
       false,
       {"migration", "delta-f", "cost"},
       {{0, 0.1, 0.2}, {0.1, 0.2}, {0.01, 0.02}},
       {"means-by-migration.png", "means-by-migration.svg", "means-by-delta-f.png", "means-by-delta-f.svg",
        "means-by-cost.png", "means-by-cost.svg"}},
      {"one sampled", true, {"migration"}, {}, {"means-by-migration.png", "means-by-migration.svg"}},
      {"two sampled",
       true,
       {"migration", "delta-f"},
       {},
       {"fPA-by-migration-and-delta-f.png", "fPA-by-migration-and-delta-f.svg", "wars-by-migration-and-delta-f.png",
        "wars-by-migration-and-delta-f.svg"}},
      {"three sampled",
       true,
       {"migration", "delta-f", "cost"},
       {},
       {"fPA-scatter-matrix.png", "fPA-scatter-matrix.svg", "wars-scatter-matrix.png", "wars-scatter-matrix.svg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder directory;
    MemoryStudy study = c.sampled ? Sampled(c.swept, 40, Plain) : FullGrid(c.swept, c.values, Plain);
    // A point with a single replicate has no standard error, and draws no bar.
    study.points.back().replicates = 1;
    study.points.back().fA.standardError = NaN;
    const std::vector<std::string> written = study.Write(directory.Path());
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
  const MemoryStudy study = FullGrid({"a b", "a_b"}, {{1, 2}, {3, 4}}, Plain);
  const std::vector<StudyFigure> planned = study.Plan();
  ASSERT_FALSE(planned.empty());
  EXPECT_EQ(planned.front().name, "fPA-by-a_b-and-a_b-2");
}

TEST(StudyFiguresTest, MeansOverTheOtherParametersAreMeansOfThePointMeans) {
  // fA = a + b + c at every point, each with standard error 0.01.
  const std::vector<double> as{0.1, 0.2}, bs{0.01, 0.02, 0.03}, cs{0.001, 0.002};
  const MemoryStudy study = FullGrid({"a", "b", "c"}, {as, bs, cs}, [](StudyPoint& p) {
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
    const std::vector<figures::ValueMeans> means = study.MeansBy(c.index);
    ASSERT_EQ(means.size(), c.values.size());
    for (std::size_t i = 0; i < means.size(); ++i) {
      EXPECT_EQ(means[i].value, c.values[i]);
      EXPECT_EQ(means[i].points, c.points);
      EXPECT_EQ(means[i].replicates, 5 * c.points);
      EXPECT_NEAR(means[i].fA.mean, c.values[i] + c.others, 1e-12);
      EXPECT_NEAR(means[i].fA.standardError, 0.01 / std::sqrt(c.points), 1e-12);
    }
  }
}

// Beyond the most bins an axis has, its range is cut into bins of equal
// width; up to it, every value keeps its own bin.
TEST(StudyFiguresTest, ManyValuesShareBinsOfEqualWidth) {
  struct Case {
    int values;
    int bins;
    int binsExpected;
  };
  for (const Case& c : {Case{1000, 100, 100}, Case{100, 100, 100}, Case{120, 50, 50}, Case{7, 50, 7}}) {
    SCOPED_TRACE(::testing::Message() << c.values << " values, at most " << c.bins << " bins");
    std::vector<double> xs;
    for (int i = 0; i < c.values; ++i) xs.push_back(i / static_cast<double>(c.values));
    // fA equals the value, its standard error 0.01.
    const MemoryStudy study = FullGrid({"x"}, {xs}, [](StudyPoint& p) {
      p.fA = {p.swept[0], 0.01};
      p.fP = p.fPA = p.wars = {1, 0.01};
    });
    const std::vector<figures::ValueMeans> means = study.MeansBy(0, c.bins);
    ASSERT_EQ(static_cast<int>(means.size()), c.binsExpected);
    const double lowest = xs.front(), width = (xs.back() - lowest) / c.bins;
    int points = 0;
    for (std::size_t b = 0; b < means.size(); ++b) {
      const figures::ValueMeans& m = means[b];
      // The values of the points in the bin, found independently.
      std::vector<double> in;
      for (double x : xs) {
        if (c.values <= c.bins ? x == xs[b] : std::min(static_cast<int>((x - lowest) / width), c.bins - 1) ==
                                                     static_cast<int>(b)) {
          in.push_back(x);
        }
      }
      ASSERT_EQ(m.points, static_cast<int>(in.size())) << "bin " << b;
      double sum = 0;
      for (double x : in) sum += x;
      EXPECT_NEAR(m.value, sum / in.size(), 1e-12) << "bin " << b;
      EXPECT_NEAR(m.fA.mean, sum / in.size(), 1e-12) << "bin " << b;
      EXPECT_NEAR(m.fA.standardError, 0.01 / std::sqrt(in.size()), 1e-12) << "bin " << b;
      EXPECT_LE(m.low, in.front());
      EXPECT_GE(m.high, in.back());
      points += m.points;
    }
    EXPECT_EQ(points, c.values);
  }
}

TEST(StudyFiguresTest, UnknownEstimatesAndPointsWithoutReplicates) {
  MemoryStudy study;
  study.shape.name = "s";
  study.values = {{1, 2, 3, 4}};
  SetAxes(study, {"x"});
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
  const std::vector<figures::ValueMeans> means = study.MeansBy(0);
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
  EXPECT_EQ(study.Write(directory.Path()).size(), 2u);

  // With no replicates anywhere there is nothing to draw, and nothing is written.
  for (StudyPoint& p : study.points) p.replicates = 0;
  ScratchFolder empty;
  EXPECT_TRUE(study.Write(empty.Path()).empty());
  EXPECT_TRUE(FilesIn(empty.Path()).empty());
}

TEST(StudyFiguresTest, ErrorsNameTheStudyOrTheFile) {
  ScratchFolder directory;
  MemoryStudy study = FullGrid({"migration"}, {{0.1, 0.2}}, Plain);

  const std::string missing = directory / "missing";
  try {
    study.Write(missing);
    ADD_FAILURE() << "no error for a missing directory";
  } catch (const figures::FigureError& e) {
    EXPECT_NE(std::string(e.what()).find(missing + "/means-by-migration.png"), std::string::npos) << e.what();
  }

  struct Fault {
    const char* name;
    std::function<void(StudyPoint&)> make;
    const char* message;
  };
  const Fault faults[] = {
      {"two swept values of one parameter", [](StudyPoint& p) { p.swept.push_back(3); }, "2 swept values"},
      {"a value the study does not give", [](StudyPoint& p) { p.swept[0] = 0.15; }, "0.15 of migration"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    MemoryStudy faulty = FullGrid({"migration"}, {{0.1, 0.2}}, Plain);
    f.make(faulty.points[1]);
    try {
      faulty.Write(directory.Path());
      ADD_FAILURE() << "no error";
    } catch (const figures::FigureError& e) {
      EXPECT_NE(std::string(e.what()).find("test study"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(FilesIn(directory.Path()).empty());
}

// The groups-at-war axis reaches past every mean plus its standard error,
// up to a round top that is itself a labelled tick, and the bar's cap
// shows inside the frame.
TEST(StudyFiguresTest, TheWarsAxisHoldsEveryStandardErrorAndLabelsItsTop) {
  struct Case {
    const char* name;
    std::vector<std::string> swept;
    double mean, error;  // of the point with the most groups at war
    double top;
  };
  const Case cases[] = {
      {"against a parameter, 4.6 + 0.5", {"x"}, 4.6, 0.5, 10},
      {"against a parameter, 4.6 + 0.3", {"x"}, 4.6, 0.3, 5},
      {"against a parameter, 1.85 + 0.3", {"x"}, 1.85, 0.3, 5},
      {"against a parameter, 0.15 + 0.1", {"x"}, 0.15, 0.1, 0.5},
      {"one point, 17 + 4", {}, 17, 4, 50},
      {"one point, 1.7 + 0.2", {}, 1.7, 0.2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::vector<double>> values = c.swept.empty() ? std::vector<std::vector<double>>{}
                                                                     : std::vector<std::vector<double>>{{1, 2, 3}};
    const MemoryStudy study = FullGrid(c.swept, values, [&](StudyPoint& p) {
      Plain(p);
      const bool highest = p.swept.empty() || p.swept[0] == 2;
      p.wars = highest ? Estimate{c.mean, c.error} : Estimate{c.mean / 2, c.error / 2};
    });
    const std::vector<StudyFigure> planned = study.Plan();
    ASSERT_EQ(planned.size(), 1u);
    ASSERT_EQ(planned[0].panels.size(), 2u);
    const figures::Panel& wars = planned[0].panels[1];
    EXPECT_EQ(wars.yMax, c.top);
    EXPECT_GE(wars.yMax, c.mean + c.error);
    const Drawn d = Draw(planned[0]);
    // The top tick's label, left of the frame at the top.
    bool labelled = false;
    for (const figures::DrawnText& t : d.texts) {
      labelled |= t.x < wars.frame.x && std::abs(t.y - wars.Y(c.top)) < 1 && std::stod(t.text) == c.top;
    }
    EXPECT_TRUE(labelled) << "no label " << c.top << " at the top of the wars axis";
    // The bar's upper cap.
    const double x = c.swept.empty() ? wars.X(0.5) : wars.X(2), y = wars.Y(c.mean + c.error);
    EXPECT_GT(y, wars.frame.y);
    EXPECT_TRUE(figtest::Shows(d.image, x, y, figures::Ink, 1));
  }
}

// A heat map's cells say, besides their mean, its standard error and the
// replicates they hold: in the cell while three lines fit there, in two
// panels beside it otherwise.
TEST(StudyFiguresTest, HeatMapCellsShowTheirStandardErrorAndReplicates) {
  // A 3 x 2 grid: replicates 1 to 6, standard errors 0.01 to 0.06.
  int made = 0;
  MemoryStudy small = FullGrid({"a", "b"}, {{1, 2, 3}, {10, 20}}, [&](StudyPoint& p) {
    ++made;
    Plain(p);
    p.replicates = made;
    p.fPA = {0.1 * made, made == 1 ? NaN : 0.01 * made};
  });
  const std::vector<StudyFigure> planned = small.Plan();
  ASSERT_EQ(planned.size(), 2u);
  ASSERT_EQ(planned[0].name, "fPA-by-a-and-b");
  ASSERT_EQ(planned[0].panels.size(), 1u) << "the cells are large enough for their own labels";
  const Drawn d = Draw(planned[0]);
  const figures::Panel& panel = planned[0].panels[0];
  constexpr double line = 13;  // between the lines of a cell
  int k = 0;
  for (double b : {0.5, 1.5}) {      // cells' middles up: b = 10, 20
    for (double a : {0.5, 1.5, 2.5}) {  // across: a = 1, 2, 3
      ++k;
      SCOPED_TRACE(::testing::Message() << "cell " << k);
      const double x = panel.X(a), y = panel.Y(b);
      char mean[16], error[16];
      std::snprintf(mean, sizeof mean, "%.2f", 0.1 * k);
      std::snprintf(error, sizeof error, "\u00b1 %.3g", 0.01 * k);
      EXPECT_EQ(d.TextsAt(x, y - line), std::vector<std::string>{mean});
      EXPECT_EQ(d.TextsAt(x, y), k == 1 ? std::vector<std::string>{} : std::vector<std::string>{error});
      EXPECT_EQ(d.TextsAt(x, y + line), std::vector<std::string>{"n = " + std::to_string(k)});
    }
  }

  // 51 x 51 points, in 50 bins along each axis: bin i holds the value i
  // alone, but for the last, which holds 49 and 50. Cells too small for
  // words: the standard errors, growing across, and the replicates,
  // growing up, go into the panels beside; the means grow up.
  std::vector<double> many;
  for (int i = 0; i <= 50; ++i) many.push_back(i);
  const MemoryStudy large = FullGrid({"a", "b"}, {many, many}, [](StudyPoint& p) {
    Plain(p);
    p.fPA = {p.swept[1] / 50, 0.001 * (1 + p.swept[0])};
    p.replicates = 1 + static_cast<int>(p.swept[1]) / 10;
  });
  const std::vector<StudyFigure> big = large.Plan();
  ASSERT_EQ(big[0].panels.size(), 3u);
  const Drawn heat = Draw(big[0]);
  EXPECT_TRUE(heat.Says("standard error"));
  EXPECT_TRUE(heat.Says("replicates"));
  const figures::Panel& errors = big[0].panels[1];
  const figures::Panel& replicates = big[0].panels[2];
  // The scales' tops: the largest standard error, 0.049 at a = 48, made
  // round; the most replicates, 2 x 5 + 2 x 6 in the last cell.
  const double topError = 0.05, mostReplicates = 22;
  // So many cells go into a vector file as an image of each panel, which
  // must show them as the PNG does.
  const figtest::Image vector = DrawAsVector(big[0]);
  for (int a : {0, 17, 40}) {
    for (int b : {3, 35}) {
      SCOPED_TRACE(::testing::Message() << "cell of a = " << a << ", b = " << b);
      for (const figtest::Image* image : {&heat.image, &vector}) {
        EXPECT_TRUE(Near(image->At(errors.X(a + 0.5), errors.Y(b + 0.5)),
                         figures::RampColor(0.001 * (1 + a) / topError)));
        EXPECT_TRUE(Near(image->At(replicates.X(a + 0.5), replicates.Y(b + 0.5)),
                         figures::RampColor((1 + b / 10) / mostReplicates)));
        EXPECT_TRUE(Near(image->At(big[0].panels[0].X(a + 0.5), big[0].panels[0].Y(b + 0.5)),
                         figures::RampColor(b / 50.0)));
      }
    }
  }
}

// A Latin hypercube is drawn as a scatter: a dot at each point's values,
// in the colour of its mean, which a second figure gives for the groups at
// war; with three parameters, a panel per pair.
TEST(StudyFiguresTest, ALatinHypercubeIsAScatterColouredByTheMeans) {
  MemoryStudy study = Sampled({"p", "q", "r"}, 3, Plain);
  const double fPAs[] = {0.05, 0.5, 0.95}, wars[] = {1, 9, 17};
  // Points far apart in every pair of parameters.
  const double at[3][3] = {{0.1, 0.5, 0.9}, {0.5, 0.9, 0.1}, {0.9, 0.1, 0.5}};
  for (int i = 0; i < 3; ++i) {
    study.points[i].swept = {at[i][0], at[i][1], at[i][2]};
    for (int k = 0; k < 3; ++k) study.values[k][i] = at[i][k];
    study.points[i].fPA = {fPAs[i], 0.01};
    study.points[i].wars = {wars[i], 0.5};
  }
  struct Case {
    std::size_t parameters;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // each panel's parameters: across, up
  };
  for (const Case& c : {Case{2, {{0, 1}}}, Case{3, {{0, 1}, {0, 2}, {1, 2}}}}) {
    SCOPED_TRACE(::testing::Message() << c.parameters << " parameters");
    MemoryStudy s;
    s.shape.name = "sampled";
    s.shape.sampled = true;
    for (std::size_t k = 0; k < c.parameters; ++k) s.values.push_back(study.values[k]);
    SetAxes(s, std::vector<std::string>{"p", "q", "r"}.size() == c.parameters
                   ? std::vector<std::string>{"p", "q", "r"}
                   : std::vector<std::string>{"p", "q"});
    for (const StudyPoint& p : study.points) {
      StudyPoint copy = p;
      copy.swept.resize(c.parameters);
      s.points.push_back(copy);
    }
    const std::vector<StudyFigure> planned = s.Plan();
    ASSERT_EQ(planned.size(), 2u);
    const double top[] = {1, 20};  // fPA's scale, and NiceCeiling of the most wars
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE(planned[f].name);
      ASSERT_EQ(planned[f].panels.size(), c.pairs.size());
      const Drawn d = Draw(planned[f]);
      for (std::size_t k = 0; k < c.pairs.size(); ++k) {
        const figures::Panel& panel = planned[f].panels[k];
        for (int i = 0; i < 3; ++i) {
          const double x = panel.X(at[i][c.pairs[k].first]), y = panel.Y(at[i][c.pairs[k].second]);
          const double value = f == 0 ? fPAs[i] : wars[i];
          EXPECT_TRUE(Near(d.image.At(x, y), figures::RampColor(value / top[f])))
              << "panel " << k << ", point " << i;
          // Nothing a few dots' widths away.
          EXPECT_TRUE(figtest::IsPaper(d.image.At(x + 15, y + 15))) << "panel " << k << ", point " << i;
        }
      }
    }
  }
}

// A scatter of many points goes into the SVG file as an image of its
// panel, so that the memory it takes to write it stays bounded; a few
// points are vector dots.
TEST(StudyFiguresTest, ManyDotsGoIntoAVectorFileAsAnImage) {
  struct Case {
    int points;
    bool image;
  };
  for (const Case& c : {Case{200, false}, Case{6000, true}}) {
    SCOPED_TRACE(::testing::Message() << c.points << " points");
    ScratchFolder directory;
    const MemoryStudy study = Sampled({"p", "q"}, c.points, Plain);
    study.Write(directory.Path());
    const std::string svg = ReadFile(directory.Path() / "fPA-by-p-and-q.svg");
    EXPECT_EQ(svg.find("<image") != std::string::npos, c.image);
  }
}

}  // namespace
