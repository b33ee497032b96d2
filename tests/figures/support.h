// What the figures' tests share: reading the pixels of a figure drawn in
// memory, reading back SVG, PDF and PNG files, and a
// count of this program's heap allocations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "figures/drawing.h"
#include "figures/output.h"
#include "files.h"

namespace figtest {

struct Pixel {
  int red, green, blue;
};

// An opaque image drawn by the figures (RGB24), read pixel by pixel.
class Image {
 public:
  explicit Image(figures::Surface surface);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The pixel that holds the point (x, y) of the figure's units.
  Pixel At(double x, double y) const;

 private:
  figures::Surface surface_;
  int width_, height_;
};

// How much of `color` a pixel shows over the white paper: 0 for white, 1 for
// the colour itself, as antialiasing blends them; -1 for a pixel that is not
// such a blend (another colour, or the colour blended with a third).
double Coverage(Pixel pixel, figures::Color color);

// Whether a pixel within `reach` pixels of (x, y), in both directions, shows
// at least half of `color`.
bool Shows(const Image& image, double x, double y, figures::Color color, int reach = 1);

bool IsPaper(Pixel pixel);
bool IsDark(Pixel pixel);  // every channel below 80
double Luma(Pixel pixel);  // 0 black to 255 white

// Pixels strictly inside `frame` (the frame's own line excluded) that are
// not white.
int InkedPixelsInside(const Image& image, const figures::Rect& frame);

// An SVG file as an XML reader finds it: whether it parsed, its root
// element, and the number of <path> elements stroked in each colour (0 to
// 255 per channel), whether the stroke is given in a style or an attribute.
using ColorKey = std::tuple<int, int, int>;
ColorKey KeyOf(figures::Color color);
struct SvgContents {
  bool parsed = false;
  std::string error;
  std::string root;
  std::map<ColorKey, int> strokedPaths;
};
SvgContents ReadSvg(const std::filesystem::path& path);

// The page objects of a PDF file ("/Type /Page", not "/Pages").
int PdfPageCount(const std::string& bytes);

// The size of a PNG file that cairo reads back, or {0, 0} if it cannot.
struct Size {
  int width = 0, height = 0;
};
Size PngSize(const std::filesystem::path& path);

// Heap allocations by operator new in this program, and their bytes, since
// it started.
std::uint64_t HeapAllocations();
std::uint64_t HeapBytes();

}  // namespace figtest
