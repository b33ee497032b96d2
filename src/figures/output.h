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
#include <utility>

#include "platform/durable_file.h"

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
// unit, the size rounded up to whole pixels. Throws FigureError when the
// image cannot be made or drawn (out of memory included).
Surface RenderImage(double width, double height, const DrawFunction& draw);

// A figure written whole under a temporary name beside its file, not yet in
// place: the temporary file's bytes are flushed to the disk. Commit()
// renames it into place and flushes the folder; a figure dropped before
// that removes its temporary file, and the file at its place, if any, stays
// as it was (platform/durable_file.h: the temporary name is unique to the
// host, the process and the file, and a symbolic link at the path is
// followed, anything else but a regular file refused).
class PendingFigure {
 public:
  PendingFigure(PendingFigure&&) noexcept = default;
  PendingFigure& operator=(PendingFigure&&) noexcept = default;
  PendingFigure(const PendingFigure&) = delete;
  PendingFigure& operator=(const PendingFigure&) = delete;

  // Renames the figure into place. Throws FigureError naming the file and
  // the reason; the temporary file is then gone and the old file kept.
  void Commit();
  const std::string& path() const { return path_; }

 private:
  friend PendingFigure PrepareFigureFile(const std::string&, ImageFormat, double, double, const DrawFunction&);
  explicit PendingFigure(std::string path) : path_(std::move(path)) {}

  std::string path_;
  std::optional<platform::DurableFile> file_;  // none once committed
};

// A figure drawn and written to a temporary file beside `path` in `format`:
// a PNG of one pixel per unit, or an SVG or PDF page of one point per unit.
// Throws FigureError naming the file and the reason when it cannot be drawn
// or written (a folder missing or full, a file-size limit, memory running
// out, an error of cairo or libpng), leaving no temporary file behind; an
// exception from `draw` passes through the same way.
PendingFigure PrepareFigureFile(const std::string& path, ImageFormat format, double width, double height,
                                const DrawFunction& draw);

// PrepareFigureFile, then Commit: the figure in place whole, or the file
// that was there before kept as it was.
void WriteFigureFile(const std::string& path, ImageFormat format, double width, double height,
                     const DrawFunction& draw);

// Throws FigureError ("cannot draw the figure: " and cairo's reason) when
// cairo reports an error for a surface or a context, such as an image that
// a drawing makes for a layer of its own; the writer of a figure file adds
// the file's name to the message.
void CheckCairo(cairo_surface_t* surface);
void CheckCairo(cairo_t* cr);

// Makes sure that the memory to draw into a surface is there, and throws
// FigureError ("out of memory") otherwise. cairo 1.16's scan converter
// crashes when an allocation fails while it fills a path (it jumps through
// a jump buffer it has not set yet), so a figure is drawn only when a
// reserve of address space can be mapped just before. Every drawing into a
// cairo surface here calls it first.
void RequireDrawingMemory();

// cairo numbers the surfaces and images of an SVG file by counters of the
// whole process (id="surface163", id="image167", and references to them
// such as "#image167"), so that a figure's bytes would depend on what the
// process drew before it: a study's figures drawn by the study command
// and by a long-lived Python session would differ. Renumbered from 1 in
// the order they first appear, they depend on the figure alone. Every SVG
// file written here goes through this.
std::string SvgWithOwnIds(std::string_view svg);

}  // namespace figures
