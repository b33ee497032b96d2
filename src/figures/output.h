// The files a figure goes into: the format chosen from a file name, the
// error raised when a figure cannot be written, and the one place where a
// drawing is handed to cairo's PNG, SVG or PDF writer or to an image in
// memory.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace figures {

enum class ImageFormat { Png, Svg, Pdf };

// The format named by a file name's extension: .png, .svg or .pdf, in any
// case; nullopt for any other name, one without an extension included.
std::optional<ImageFormat> ImageFormatOf(std::string_view path);

// The extension of a format, with its dot: ".png", ".svg", ".pdf".
std::string_view ExtensionOf(ImageFormat format);

// A figure that cannot be drawn or written, such as "cannot write the figure
// out/run.png: No such file or directory".
class FigureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
// A cairo surface that is destroyed with its owner: an image in memory or a
// file being written.
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Draws a figure of width x height units starting at the origin of `cr`.
using DrawFunction = std::function<void(cairo_t* cr)>;

// A figure drawn into an opaque image (CAIRO_FORMAT_RGB24), one pixel per
// unit, the size rounded up to whole pixels.
Surface RenderImage(double width, double height, const DrawFunction& draw);

// A figure drawn into the file `path` in `format`: a PNG of one pixel per
// unit, or an SVG or PDF page of one point per unit. Throws FigureError
// naming the file and the reason when the file cannot be written; no
// partial file is left behind.
void WriteFigureFile(const std::string& path, ImageFormat format, double width, double height,
                     const DrawFunction& draw);

}  // namespace figures
