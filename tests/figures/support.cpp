/*
 * Replaces the global allocation functions with counting ones and gives the figure tests their
 * means of inspecting output. A rendered surface becomes an Image, whose pixels are read by At and
 * judged by Coverage, on which Shows rests, or by plain brightness limits. Written files are
 * checked by reading them back: an SVG as XML with its path strokes tallied by colour, a PDF by a
 * text search, a PNG by loading it through cairo. KeyOf turns colours into whole 0 to 255
 * channels, so that drawn, expected and parsed colours can be compared.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Heap allocations: every plain and array form of operator new is counted.

namespace {
// Running totals for the whole process that deletes never lower, so a test has to compare readings
// taken before and after the code it measures. They are constant-initialized, so allocations made
// by static constructors are counted too.
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> allocatedBytes{0};

// Counts the request before trying it, so a failed allocation is counted as well. The memory comes
// from malloc, since using new here would call this function again. Relaxed order is enough
// because the counters guard no other data.
void* Allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure, while new must give a real pointer
  // even for size 0.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(alignment);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc wants: 20 bytes at
  // alignment 32 become (20 + 31) / 32 * 32 = 32. The byte counter keeps the 20 asked for.
  if (void* p = std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
// Every delete form can end in free because both malloc and aligned_alloc memory is released by
// it. The new and delete forms must therefore be changed together.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace figtest {

std::uint64_t HeapAllocations() { return allocations.load(std::memory_order_relaxed); }
std::uint64_t HeapBytes() { return allocatedBytes.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Pixels

Image::Image(figures::Surface surface)
    : surface_(std::move(surface)),
      width_(cairo_image_surface_get_width(surface_.get())),
      height_(cairo_image_surface_get_height(surface_.get())) {
  // At reads four bytes per pixel and ignores the top one, which holds only for this format.
  if (cairo_image_surface_get_format(surface_.get()) != CAIRO_FORMAT_RGB24) {
    throw std::logic_error("the figures' images are RGB24");
  }
}

Pixel Image::At(double x, double y) const {
  // Floor, not a plain cast, so that -0.5 becomes -1 and is refused instead of being read as
  // column 0.
  const int column = static_cast<int>(std::floor(x)), row = static_cast<int>(std::floor(y));
  if (column < 0 || column >= width_ || row < 0 || row >= height_) {
    throw std::out_of_range("pixel (" + std::to_string(column) + ", " + std::to_string(row) + ") is outside the image");
  }
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const int stride = cairo_image_surface_get_stride(surface_.get());
  std::uint32_t value;
  // Rows are stride bytes apart, which may be more than width * 4. The pixel is a 32-bit number in
  // native byte order, so it is copied whole and taken apart by shifts, not by byte position.
  std::copy_n(data + row * stride + column * 4, 4, reinterpret_cast<unsigned char*>(&value));
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
          static_cast<int>(value & 0xff)};
}

// How much of the colour is blended over white paper: 0 for bare paper, about 1 for full ink, -1
// if the pixel is no such blend. For target (200, 100, 50) and pixel (228, 178, 153), blue differs
// most from white and gives 102 / 205, about 0.5; red and green then fit within the tolerance of
// 24 levels.
double Coverage(Pixel pixel, figures::Color color) {
  const auto [r, g, b] = KeyOf(color);
  const int target[3] = {r, g, b};
  const int seen[3] = {pixel.red, pixel.green, pixel.blue};
  // The share of the colour, from the channel on which it differs most from white.
  int widest = 0;
  for (int k = 1; k < 3; ++k) {
    if (target[k] < target[widest]) widest = k;
  }
  if (target[widest] == 255) return -1;  // white itself
  const double share = (255.0 - seen[widest]) / (255.0 - target[widest]);
  if (share > 1.1) return -1;  // darker than the colour: black is not more than full grey
  for (int k = 0; k < 3; ++k) {
    const double expected = 255.0 - share * (255.0 - target[k]);
    if (std::abs(expected - seen[k]) > 24) return -1;
  }
  return share;
}

// Searches a square of 2 * reach + 1 pixels a side, to allow for antialiasing and rounding. The -1
// of a foreign colour fails the 0.5 limit. At throws if the search leaves the image, so points
// need that margin from the edge.
bool Shows(const Image& image, double x, double y, figures::Color color, int reach) {
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      if (Coverage(image.At(x + dx, y + dy), color) >= 0.5) return true;
    }
  }
  return false;
}

bool IsPaper(Pixel pixel) { return pixel.red >= 250 && pixel.green >= 250 && pixel.blue >= 250; }
bool IsDark(Pixel pixel) { return pixel.red < 80 && pixel.green < 80 && pixel.blue < 80; }
double Luma(Pixel pixel) { return 0.299 * pixel.red + 0.587 * pixel.green + 0.114 * pixel.blue; }

int InkedPixelsInside(const Image& image, const figures::Rect& frame) {
  int inked = 0;
  for (int y = static_cast<int>(frame.y); y < static_cast<int>(frame.Bottom()); ++y) {
    for (int x = static_cast<int>(frame.x); x < static_cast<int>(frame.Right()); ++x) {
      if (!IsPaper(image.At(x, y))) ++inked;
    }
  }
  return inked;
}

// ---------------------------------------------------------------------------
// Files

ColorKey KeyOf(figures::Color color) {
  auto channel = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  return {channel(color.red), channel(color.green), channel(color.blue)};
}

namespace {

std::string Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return "";
  const std::size_t last = s.find_last_not_of(" \t\n");
  return std::string(s.substr(first, last - first + 1));
}

// An SVG paint: rgb(r%, g%, b%), rgb(r, g, b), #rrggbb or #rgb; nullopt for
// none or anything else.
std::optional<ColorKey> ParsePaint(const std::string& paint) {
  static const std::regex rgb(R"(rgb\(\s*([0-9.]+)(%?)\s*,\s*([0-9.]+)(%?)\s*,\s*([0-9.]+)(%?)\s*\))");
  std::smatch m;
  if (std::regex_match(paint, m, rgb)) {
    int channels[3];
    for (int k = 0; k < 3; ++k) {
      const double v = std::stod(m[1 + 2 * k]);
      // Groups 1, 3 and 5 of the match hold the numbers, and 2, 4 and 6 the optional percent
      // signs: 20% gives 51, a bare 20 stays 20.
      channels[k] = static_cast<int>(std::lround(m[2 + 2 * k].length() > 0 ? v * 2.55 : v));
    }
    return ColorKey{channels[0], channels[1], channels[2]};
  }
  if (paint.size() == 7 && paint[0] == '#') {
    const int v = std::stoi(paint.substr(1), nullptr, 16);
    return ColorKey{(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff};
  }
  if (paint.size() == 4 && paint[0] == '#') {
    const int v = std::stoi(paint.substr(1), nullptr, 16);
    // Multiplying by 17 doubles the hex digit: 8 becomes 0x88 = 136, and f becomes 255.
    return ColorKey{((v >> 8) & 0xf) * 17, ((v >> 4) & 0xf) * 17, (v & 0xf) * 17};
  }
  return std::nullopt;
}

// A stroke in the style attribute overrides the stroke attribute, and the last one in the style
// wins. Names are compared whole, so stroke-width is not mistaken for it.
std::string StrokeOf(const QXmlStreamAttributes& attributes) {
  std::string stroke = attributes.value("stroke").toString().toStdString();
  const std::string style = attributes.value("style").toString().toStdString();
  std::size_t start = 0;
  while (start < style.size()) {
    std::size_t end = style.find(';', start);
    if (end == std::string::npos) end = style.size();
    const std::string declaration = style.substr(start, end - start);
    const std::size_t colon = declaration.find(':');
    if (colon != std::string::npos && Trim(declaration.substr(0, colon)) == "stroke") {
      stroke = Trim(declaration.substr(colon + 1));
    }
    start = end + 1;
  }
  return Trim(stroke);
}

}  // namespace

SvgContents ReadSvg(const std::filesystem::path& path) {
  SvgContents contents;
  const std::string bytes = ReadFile(path);
  QXmlStreamReader reader(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // atEnd also turns true on a parse error, so malformed XML ends the loop, leaving the strokes
  // counted so far and parsed false.
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    const std::string name = reader.name().toString().toStdString();
    if (contents.root.empty()) contents.root = name;
    if (name != "path") continue;
    if (const std::optional<ColorKey> stroke = ParsePaint(StrokeOf(reader.attributes()))) {
      ++contents.strokedPaths[*stroke];
    }
  }
  contents.parsed = !reader.hasError() && !contents.root.empty();
  if (reader.hasError()) contents.error = reader.errorString().toStdString();
  return contents;
}

int PdfPageCount(const std::string& bytes) {
  // The lookahead keeps the page tree's /Type /Pages nodes out of the count.
  static const std::regex page(R"(/Type\s*/Page(?![A-Za-z]))");
  return static_cast<int>(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page), std::sregex_iterator()));
}

Size PngSize(const std::filesystem::path& path) {
  figures::Surface image(cairo_image_surface_create_from_png(path.c_str()));
  // cairo reports a file it can't read through the surface's status, not a null pointer.
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return {};
  return {cairo_image_surface_get_width(image.get()), cairo_image_surface_get_height(image.get())};
}

}  // namespace figtest

namespace {
// At exit, cairo's caches of fonts are emptied, so that a leak checker
// reports only what the figures leave behind.
class CairoCaches : public ::testing::Environment {
 public:
  void TearDown() override { cairo_debug_reset_static_data(); }
};
// Registered during static initialization, before the tests run; GoogleTest owns the object and
// deletes it. The reset in TearDown needs cairo objects to be gone by then, so no surface may
// outlive the tests.
[[maybe_unused]] ::testing::Environment* const cairoCaches = ::testing::AddGlobalTestEnvironment(new CairoCaches);
}  // namespace
