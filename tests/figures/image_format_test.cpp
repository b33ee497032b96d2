// The format of a figure's file from its name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "figures/output.h"

namespace {

using figures::ImageFormat;
using figures::ImageFormatOf;

// Each row compares a whole optional, so a name without a known extension must give an empty
// result and not a fallback format. Letter case is ignored, and only what follows the last dot of
// the last path component counts: run.png.txt has the extension txt and gives nothing.
TEST(ImageFormatTest, FromTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    std::optional<ImageFormat> format;
  };
  const Case cases[] = {
      {"run.png", ImageFormat::Png},
      {"RUN.PNG", ImageFormat::Png},
      {"figures/run-1.Png", ImageFormat::Png},
      {"study.svg", ImageFormat::Svg},
      {"study.SvG", ImageFormat::Svg},
      {"a.b.c/run.pdf", ImageFormat::Pdf},
      {"run.PDF", ImageFormat::Pdf},
      {"run.jpeg", std::nullopt},
      {"run.png.txt", std::nullopt},
      {"run.pngx", std::nullopt},
      {"png", std::nullopt},
      {"run.", std::nullopt},
      {"", std::nullopt},
      {".png", std::nullopt},               // a hidden file's whole name, not an extension
      {"figures.png/run", std::nullopt},    // the dot is in a directory's name
      {"figures/.svg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"");
    EXPECT_EQ(ImageFormatOf(c.path), c.format);
  }
}

TEST(ImageFormatTest, EachFormatsExtensionNamesIt) {
  for (ImageFormat format : {ImageFormat::Png, ImageFormat::Svg, ImageFormat::Pdf}) {
    // ExtensionOf must return its dot too: joined without one, the name would be figurepng, which
    // has no extension to find.
    const std::string name = "figure" + std::string(figures::ExtensionOf(format));
    SCOPED_TRACE(name);
    EXPECT_EQ(ImageFormatOf(name), format);
  }
}

}  // namespace
