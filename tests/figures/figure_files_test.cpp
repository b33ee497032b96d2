// The run figure's files: one stroked path per series (and one per legend
// entry) in the SVG, one page in the PDF, a PNG that reads back at the
// layout's size, the error for a file that cannot be written, and the file
// that was there before kept whole when a figure fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `write` in a child process whose files may grow to `bytes` at most,
// as a full disk or a quota would stop them; true when it threw the
// FigureError of a file too large.
bool FailsForTheFileSizeLimit(std::uint64_t bytes, const std::function<void()>& write) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
    try {
      write();
    } catch (const figures::FigureError& e) {
      ::_exit(std::string(e.what()).find("File too large") != std::string::npos ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whatever stops a figure half way (a write that fails, a name taken by a
// folder, a drawing that throws), the file that was there stays as it was
// and no temporary file is left beside it.
TEST(FigureFilesTest, AFigureThatFailsKeepsTheEarlierFileWhole) {
  const RunRecorder run = NoisyRun(1000, 1000);
  struct Failure {
    const char* name;
    std::function<void(const std::string& path, ImageFormat format)> write;  // must fail
  };
  const Failure failures[] = {
      {"a file-size limit",
       [&](const std::string& path, ImageFormat format) {
         EXPECT_TRUE(FailsForTheFileSizeLimit(
             1000, [&] { figures::WriteRunFigure(run, "a run", path, format); }));
       }},
      {"a drawing that throws",
       [&](const std::string& path, ImageFormat format) {
         EXPECT_THROW(figures::WriteFigureFile(path, format, 100, 100,
                                               [](cairo_t* cr) {
                                                 cairo_rectangle(cr, 0, 0, 10, 10);
                                                 cairo_fill(cr);
                                                 throw std::runtime_error("a drawing stopped half way");
                                               }),
                      std::runtime_error);
       }},
      {"a drawing that cairo refuses",
       [&](const std::string& path, ImageFormat format) {
         try {
           figures::WriteFigureFile(path, format, 100, 100, [](cairo_t* cr) { cairo_restore(cr); });
           ADD_FAILURE() << "no error";
         } catch (const figures::FigureError& e) {
           EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
         }
       }},
  };
  for (const Failure& f : failures) {
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Svg, ImageFormat::Pdf}) {
      SCOPED_TRACE(::testing::Message() << f.name << ", " << figures::ExtensionOf(format));
      ScratchFolder directory;
      const std::string path = directory / ("run" + std::string(figures::ExtensionOf(format)));
      figures::WriteRunFigure(NoisyRun(500, 500), "the earlier run", path, format);
      const std::string earlier = ReadFile(path);
      ASSERT_GT(earlier.size(), 1000u);
      f.write(path, format);
      EXPECT_EQ(ReadFile(path), earlier);
      EXPECT_EQ(FilesIn(directory.Path()), std::vector<std::string>{std::filesystem::path(path).filename()});
    }
  }

  // A folder where the figure goes: nothing can take its name.
  ScratchFolder directory;
  const std::string path = directory / "run.png";
  std::filesystem::create_directory(path);
  std::ofstream(directory / "run.png/inside") << "kept";
  try {
    figures::WriteRunFigure(run, "a run", path, ImageFormat::Png);
    ADD_FAILURE() << "no error";
  } catch (const figures::FigureError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(directory / "run.png/inside"), "kept");
  EXPECT_EQ(FilesIn(directory.Path()), std::vector<std::string>{"run.png"});
}

// While a figure is written it lies beside its place under a hidden name
// of its own, which holds the host and the process; two figures written
// at once for one place do not share it, and the last one renamed stays.
TEST(FigureFilesTest, AFigureIsWrittenUnderAHiddenNameOfItsOwn) {
  ScratchFolder directory;
  const std::string path = directory / "run.svg";
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  const std::string prefix = ".run.svg.tmp-" + std::string(host).substr(0, 64) + "-" + std::to_string(::getpid()) + "-";
  std::vector<std::vector<std::string>> seen;
  auto draw = [&](double red) {
    return [&, red](cairo_t* cr) {
      seen.push_back(FilesIn(directory.Path()));
      cairo_set_source_rgb(cr, red, 0, 0);
      cairo_paint(cr);
    };
  };
  figures::PendingFigure first = figures::PrepareFigureFile(path, ImageFormat::Svg, 50, 50, draw(0.25));
  figures::PendingFigure second = figures::PrepareFigureFile(path, ImageFormat::Svg, 50, 50, draw(0.75));
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0].size(), 1u);
  EXPECT_EQ(seen[0][0].rfind(prefix, 0), 0u) << seen[0][0];
  ASSERT_EQ(seen[1].size(), 2u);
  EXPECT_NE(seen[1][0], seen[1][1]);
  EXPECT_EQ(FilesIn(directory.Path()).size(), 2u) << "both written, neither in place";
  first.Commit();
  const std::string firstBytes = ReadFile(path);
  second.Commit();
  EXPECT_NE(ReadFile(path), firstBytes);
  EXPECT_EQ(FilesIn(directory.Path()), std::vector<std::string>{"run.svg"});

  // A figure dropped before it is committed leaves nothing.
  { figures::PendingFigure dropped = figures::PrepareFigureFile(directory / "other.png", ImageFormat::Png, 50, 50, draw(0)); }
  EXPECT_EQ(FilesIn(directory.Path()), std::vector<std::string>{"run.svg"});
}

// cairo numbers an SVG's surfaces and images by counters of the whole
// process; the file's own ids keep its bytes the same however many figures
// the process drew before, as when a long-lived session writes a study's
// figures that a fresh command wrote before.
TEST(FigureFilesTest, AnSvgFigureHasTheSameBytesWhateverWasDrawnBefore) {
  ScratchFolder directory;
  const auto draw = [](cairo_t* cr) {
    // A raster layer, as a heat map's panel is drawn into an SVG.
    const figures::Surface layer = figures::RenderImage(20, 10, [](cairo_t* inner) {
      cairo_set_source_rgb(inner, 0.2, 0.4, 0.6);
      cairo_paint(inner);
    });
    cairo_set_source_surface(cr, layer.get(), 5, 5);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 1, 1, 3, 3);
    cairo_fill(cr);
  };
  std::vector<std::string> files;
  for (int k = 0; k < 3; ++k) {
    const std::string path = directory / ("figure-" + std::to_string(k) + ".svg");
    figures::WriteFigureFile(path, ImageFormat::Svg, 40, 30, draw);
    files.push_back(ReadFile(path));
    figures::WriteFigureFile(directory / "other.png", ImageFormat::Png, 40, 30, draw);
  }
  EXPECT_NE(files[0].find("id=\"image1\""), std::string::npos) << files[0];
  EXPECT_NE(files[0].find("\"#image1\""), std::string::npos);
  EXPECT_NE(files[0].find("id=\"surface1\""), std::string::npos);
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
}

TEST(FigureFilesTest, SvgIdsAreRenumberedAndNothingElse) {
  const std::string svg =
      "<g id=\"surface163\"><image id=\"image167\" xlink:href=\"data:image/png;base64,image5surface7\"/>"
      "<use xlink:href=\"#image167\"/><g id=\"glyph0-1\"/><use xlink:href=\"#glyph0-1\"/>"
      "<pattern id=\"pattern4\"/><image id=\"image9\"/><use xlink:href=\"#image167\"/><use xlink:href=\"#image9\"/>"
      "<g id=\"surface\"/><g id=\"image12x\"/>";
  EXPECT_EQ(figures::SvgWithOwnIds(svg),
            "<g id=\"surface1\"><image id=\"image1\" xlink:href=\"data:image/png;base64,image5surface7\"/>"
            "<use xlink:href=\"#image1\"/><g id=\"glyph0-1\"/><use xlink:href=\"#glyph0-1\"/>"
            "<pattern id=\"pattern4\"/><image id=\"image2\"/><use xlink:href=\"#image1\"/><use xlink:href=\"#image2\"/>"
            "<g id=\"surface\"/><g id=\"image12x\"/>");
}

}  // namespace
