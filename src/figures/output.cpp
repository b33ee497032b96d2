#include "figures/output.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <png.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>

namespace figures {

std::optional<ImageFormat> ImageFormatOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;  // ".png" alone is a hidden file
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "png") return ImageFormat::Png;
  if (extension == "svg") return ImageFormat::Svg;
  if (extension == "pdf") return ImageFormat::Pdf;
  return std::nullopt;
}

std::string_view ExtensionOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return ".png";
    case ImageFormat::Svg: return ".svg";
    case ImageFormat::Pdf: return ".pdf";
  }
  return "";
}

namespace {

int Pixels(double units) { return static_cast<int>(std::ceil(units)); }

constexpr const char* OutOfMemory = "out of memory";  // as cairo says it

[[noreturn]] void CannotWrite(const std::string& path, const std::string& reason) {
  throw FigureError("cannot write the figure " + path + ": " + reason);
}

// A drawing that failed, with its reason alone, so that the writer of a
// file can name the file in its message.
class DrawingFailed : public FigureError {
 public:
  explicit DrawingFailed(const std::string& reason) : FigureError("cannot draw the figure: " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

struct ContextDeleter {
  void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};

// Draws into a surface and checks cairo's status on the way: of the
// surface, of the new context, and of both after drawing.
void Draw(cairo_surface_t* surface, const DrawFunction& draw) {
  CheckCairo(surface);
  RequireDrawingMemory();
  const std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface));
  CheckCairo(cr.get());
  draw(cr.get());
  CheckCairo(cr.get());
  CheckCairo(surface);
}

// The temporary file a figure is written to, for cairo's and libpng's
// stream writers. The reason of the first failed write is kept for the
// message.
struct OutputFile {
  platform::DurableFile* file = nullptr;
  std::string error;

  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<OutputFile*>(closure);
    if (!out->error.empty()) return CAIRO_STATUS_WRITE_ERROR;
    try {
      out->file->Write(std::string_view(reinterpret_cast<const char*>(data), length));
    } catch (const platform::FileError& e) {
      out->error = e.reason();
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }
};

// libpng reports an error by calling this, which must not return: the
// message is kept and the call jumps back to WritePngRows.
struct PngFailure {
  char message[160] = "";
};
void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message != nullptr ? message : "libpng error");
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

void WritePngData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<OutputFile*>(png_get_io_ptr(png));
  if (OutputFile::Write(out, data, static_cast<unsigned int>(length)) != CAIRO_STATUS_SUCCESS) png_error(png, "write error");
}
void FlushPngData(png_structp) {}

// Every libpng call that may fail, under libpng's error jump. An error
// jumps back into this function's frame, which holds no object with a
// destructor and reads nothing after the jump but the return; the row
// buffer belongs to the caller. False when libpng failed.
bool WritePngRows(png_structp png, png_infop info, cairo_surface_t* image, png_bytep row, OutputFile* out) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* pixels = cairo_image_surface_get_data(image);
  png_set_write_fn(png, out, WritePngData, FlushPngData);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // A pixel of cairo's RGB24 is a native 32-bit word 0x00RRGGBB.
    const auto* words = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<png_byte>(words[x] >> 16);
      row[3 * x + 1] = static_cast<png_byte>(words[x] >> 8);
      row[3 * x + 2] = static_cast<png_byte>(words[x]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

// An RGB image as PNG, through libpng: the compression set for speed (a
// run's figure is written at the end of every run), each row filtered by
// the difference to the pixel on its left. Returns the reason of a failure,
// or an empty string.
std::string WritePng(cairo_surface_t* image, OutputFile& out) {
  PngFailure failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  if (png == nullptr) return std::string(OutOfMemory);
  png_infop info = png_create_info_struct(png);
  auto* row = static_cast<png_bytep>(std::malloc(static_cast<std::size_t>(cairo_image_surface_get_width(image)) * 3 + 1));
  const bool written = info != nullptr && row != nullptr && WritePngRows(png, info, image, row, &out);
  std::free(row);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (written) return "";
  if (!out.error.empty()) return out.error;
  if (info == nullptr || row == nullptr) return std::string(OutOfMemory);
  return std::string("libpng: ") + failure.message;
}

// An SVG file's text as cairo writes it, kept in memory.
struct SvgText {
  std::string bytes;
  bool full = false;  // memory ran out

  static cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    auto* text = static_cast<SvgText*>(closure);
    try {
      text->bytes.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
      text->full = true;
      return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
  }
};

}  // namespace

std::string SvgWithOwnIds(std::string_view svg) {
  std::string out;
  out.reserve(svg.size());
  std::map<std::string, std::string, std::less<>> renamed;
  int surfaces = 0, images = 0;
  std::size_t copied = 0;
  for (std::size_t quote = svg.find('"'); quote != std::string_view::npos; quote = svg.find('"', quote + 1)) {
    // An id (id="image167") or a reference to one ("#image167").
    std::size_t start;
    if (quote >= 3 && svg.compare(quote - 3, 3, "id=") == 0) start = quote + 1;
    else if (quote + 1 < svg.size() && svg[quote + 1] == '#') start = quote + 2;
    else continue;
    std::size_t digits = start;
    for (const std::string_view kind : {std::string_view("surface"), std::string_view("image")}) {
      if (svg.compare(start, kind.size(), kind) == 0) digits = start + kind.size();
    }
    std::size_t end = digits;
    while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
    if (digits == start || end == digits || end >= svg.size() || svg[end] != '"') continue;
    const std::string_view id = svg.substr(start, end - start);
    auto found = renamed.find(id);
    if (found == renamed.end()) {
      const bool surface = svg[start] == 's';
      const std::string own = (surface ? "surface" : "image") + std::to_string(surface ? ++surfaces : ++images);
      found = renamed.emplace(std::string(id), own).first;
    }
    out.append(svg.substr(copied, start - copied));
    out += found->second;
    copied = end;
    quote = end - 1;
  }
  out.append(svg.substr(copied));
  return out;
}

namespace {

// The figure's bytes into the open temporary file: a PNG of the image, or
// the drawing through cairo's SVG or PDF writer. An SVG is made in memory
// and its ids renumbered (SvgWithOwnIds) before it is written. Returns the
// reason of a failure, or an empty string.
std::string WriteContents(OutputFile& out, ImageFormat format, cairo_surface_t* image, double width, double height,
                          const DrawFunction& draw) {
  if (format == ImageFormat::Png) return WritePng(image, out);
  SvgText svg;
  Surface surface(format == ImageFormat::Svg
                      ? cairo_svg_surface_create_for_stream(&SvgText::Append, &svg, width, height)
                      : cairo_pdf_surface_create_for_stream(&OutputFile::Write, &out, width, height));
  Draw(surface.get(), draw);
  cairo_surface_finish(surface.get());
  if (!out.error.empty()) return out.error;
  if (svg.full) return OutOfMemory;
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(status);
  if (format != ImageFormat::Svg) return "";
  const std::string text = SvgWithOwnIds(svg.bytes);
  constexpr std::size_t piece = 1 << 20;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const auto length = static_cast<unsigned int>(std::min(piece, text.size() - at));
    if (OutputFile::Write(&out, reinterpret_cast<const unsigned char*>(text.data() + at), length) != CAIRO_STATUS_SUCCESS)
      return out.error;
  }
  return "";
}

}  // namespace

void CheckCairo(cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw DrawingFailed(cairo_status_to_string(cairo_surface_status(surface)));
  }
}

void CheckCairo(cairo_t* cr) {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw DrawingFailed(cairo_status_to_string(cairo_status(cr)));
}

void RequireDrawingMemory() {
  // Room for the scan converter's edges and spans, the fonts and the
  // writers' buffers, with a wide margin: a figure fills small paths, a few
  // kilobytes of edges each. The image a figure is drawn into is made
  // before this is asked for.
  constexpr std::size_t reserve = std::size_t{16} << 20;
  void* probe = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) throw DrawingFailed(OutOfMemory);
  ::munmap(probe, reserve);
}

Surface RenderImage(double width, double height, const DrawFunction& draw) {
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, Pixels(width), Pixels(height)));
  Draw(image.get(), draw);
  cairo_surface_flush(image.get());
  return image;
}

void PendingFigure::Commit() {
  if (!file_) throw std::logic_error("a figure committed twice");
  std::optional<platform::DurableFile> file = std::move(file_);
  file_.reset();
  try {
    file->Commit();
  } catch (const platform::FileError& e) {
    CannotWrite(path_, e.reason());
  }
}

PendingFigure PrepareFigureFile(const std::string& path, ImageFormat format, double width, double height,
                                const DrawFunction& draw) {
  try {
    // Drawn first, so that a figure that cannot be drawn leaves no file.
    Surface image;
    if (format == ImageFormat::Png) image = RenderImage(width, height, draw);

    PendingFigure pending(path);  // removes the temporary file unless committed
    try {
      pending.file_.emplace(path);
    } catch (const platform::FileError& e) {
      CannotWrite(path, e.reason());
    }
    OutputFile out;
    out.file = &*pending.file_;
    std::string failure = WriteContents(out, format, image.get(), width, height, draw);
    // The bytes reach the disk before the name does.
    if (failure.empty()) {
      try {
        pending.file_->Sync();
      } catch (const platform::FileError& e) {
        failure = e.reason();
      }
    }
    if (!failure.empty()) CannotWrite(path, failure);
    return pending;
  } catch (const DrawingFailed& e) {
    throw FigureError("cannot draw the figure " + path + ": " + e.reason());
  } catch (const std::bad_alloc&) {
    throw FigureError("cannot draw the figure " + path + ": " + std::string(OutOfMemory));
  }
}

void WriteFigureFile(const std::string& path, ImageFormat format, double width, double height,
                     const DrawFunction& draw) {
  PrepareFigureFile(path, format, width, height, draw).Commit();
}

}  // namespace figures
