// The run figure's files: one stroked path per series (and one per legend
// entry) in the SVG, one page in the PDF, a PNG that reads back at the
// layout's size, and the error for a file that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "figures/run_figure.h"
#include "support.h"

namespace {

using figures::ImageFormat;
using figures::RunRecorder;
using figtest::KeyOf;

RunRecorder NoisyRun(int total, int recorded) {
  RunRecorder run(total);
  for (int g = 0; g < recorded; ++g) {
    run.Add(g, 0.5 + 0.45 * std::sin(g * 0.01), 0.5 + 0.45 * std::cos(g * 0.003), 0.2 + 0.15 * std::sin(g * 0.5),
            2 * (g % 11));
  }
  return run;
}

TEST(FigureFilesTest, SvgHasOneStrokedPathPerSeriesBesidesTheLegend) {
  struct Case {
    const char* name;
    int total, recorded;
    int pathsPerSeries;  // the trace, if anything was recorded, and the legend's line
  };
  const Case cases[] = {
      {"a long run", 50000, 50000, 2},
      {"a short run", 300, 300, 2},
      {"a run stopped early", 50000, 20000, 2},
      {"one generation", 1, 1, 2},
      {"nothing recorded", 10, 0, 1},
  };
  ScratchFolder directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory / "run.svg";
    figures::WriteRunFigure(NoisyRun(c.total, c.recorded), c.name, path, ImageFormat::Svg);
    const figtest::SvgContents svg = figtest::ReadSvg(path);
    ASSERT_TRUE(svg.parsed) << svg.error;
    EXPECT_EQ(svg.root, "svg");
    for (figures::Color color : {figures::ColorA, figures::ColorP, figures::ColorPA}) {
      const auto found = svg.strokedPaths.find(KeyOf(color));
      EXPECT_EQ(found == svg.strokedPaths.end() ? 0 : found->second, c.pathsPerSeries)
          << "colour " << std::get<0>(KeyOf(color)) << "," << std::get<1>(KeyOf(color)) << ","
          << std::get<2>(KeyOf(color));
    }
  }
}

TEST(FigureFilesTest, PdfHasOnePage) {
  ScratchFolder directory;
  const std::string path = directory / "run.pdf";
  figures::WriteRunFigure(NoisyRun(50000, 50000), "a run", path, ImageFormat::Pdf);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(figtest::PdfPageCount(bytes), 1);
}

TEST(FigureFilesTest, PngReadsBackAtTheLayoutsSize) {
  ScratchFolder directory;
  const std::string path = directory / "run.png";
  const RunRecorder run = NoisyRun(50000, 50000);
  figures::WriteRunFigure(run, "a run", path, ImageFormat::Png);
  const figures::RunFigureLayout layout = figures::LayOutRunFigure(run);
  const figtest::Size size = figtest::PngSize(path);
  EXPECT_EQ(size.width, static_cast<int>(std::ceil(layout.width)));
  EXPECT_EQ(size.height, static_cast<int>(std::ceil(layout.height)));
}

TEST(FigureFilesTest, EachFormatWritesItsOwnKindOfFileOverAnyOldOne) {
  ScratchFolder directory;
  const RunRecorder run = NoisyRun(1000, 1000);
  for (ImageFormat format : {ImageFormat::Png, ImageFormat::Svg, ImageFormat::Pdf}) {
    const std::string path = directory / ("run" + std::string(figures::ExtensionOf(format)));
    SCOPED_TRACE(path);
    { std::ofstream(path) << "an older file, longer than nothing at all"; }
    figures::WriteRunFigure(run, "a run", path, format);
    switch (format) {
      case ImageFormat::Png:
        EXPECT_GT(figtest::PngSize(path).width, 0);
        break;
      case ImageFormat::Svg:
        EXPECT_TRUE(figtest::ReadSvg(path).parsed);
        break;
      case ImageFormat::Pdf:
        EXPECT_EQ(ReadFile(path).rfind("%PDF-", 0), 0u);
        break;
    }
  }
}

TEST(FigureFilesTest, AFigureInAMissingDirectoryRaisesAnErrorNamingTheFile) {
  ScratchFolder directory;
  const RunRecorder run = NoisyRun(100, 100);
  for (ImageFormat format : {ImageFormat::Png, ImageFormat::Svg, ImageFormat::Pdf}) {
    const std::string path = directory / ("missing/run" + std::string(figures::ExtensionOf(format)));
    SCOPED_TRACE(path);
    try {
      figures::WriteRunFigure(run, "a run", path, format);
      ADD_FAILURE() << "no error";
    } catch (const figures::FigureError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
