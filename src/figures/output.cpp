#include "figures/output.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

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

void Draw(cairo_surface_t* surface, const DrawFunction& draw) {
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw FigureError(std::string("cannot draw the figure: ") + cairo_status_to_string(status));
  }
}

// The file a figure's bytes go to, for cairo's stream writers. The reason
// of the first failed write is kept for the message.
struct OutputFile {
  std::FILE* file = nullptr;
  int error = 0;

  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<OutputFile*>(closure);
    if (out->error != 0) return CAIRO_STATUS_WRITE_ERROR;
    if (std::fwrite(data, 1, length, out->file) != length) {
      out->error = errno != 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }
};

// An RGB image as PNG, through libpng: the compression set for speed (a run's
// figure is written at the end of every run), each row filtered by the
// difference to the pixel on its left. False when libpng fails.
bool WritePng(cairo_surface_t* image, OutputFile& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* pixels = cairo_image_surface_get_data(image);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  // libpng reports its errors by a long jump back to here; nothing in this
  // function's frame needs its destructor run in between.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        if (OutputFile::Write(png_get_io_ptr(p), data, static_cast<unsigned int>(length)) != CAIRO_STATUS_SUCCESS)
          png_error(p, "write error");
      },
      [](png_structp p) {
        auto* file = static_cast<OutputFile*>(png_get_io_ptr(p));
        if (std::fflush(file->file) != 0 && file->error == 0) file->error = errno != 0 ? errno : EIO;
      });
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
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

[[noreturn]] void CannotWrite(const std::string& path, const std::string& reason) {
  throw FigureError("cannot write the figure " + path + ": " + reason);
}

}  // namespace

Surface RenderImage(double width, double height, const DrawFunction& draw) {
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, Pixels(width), Pixels(height)));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    throw FigureError(std::string("cannot make an image for the figure: ") +
                      cairo_status_to_string(cairo_surface_status(image.get())));
  }
  Draw(image.get(), draw);
  cairo_surface_flush(image.get());
  return image;
}

void WriteFigureFile(const std::string& path, ImageFormat format, double width, double height,
                     const DrawFunction& draw) {
  // Drawn first, so that a figure that cannot be drawn leaves no file.
  Surface image;
  if (format == ImageFormat::Png) image = RenderImage(width, height, draw);

  OutputFile out;
  errno = 0;
  out.file = std::fopen(path.c_str(), "wb");
  if (out.file == nullptr) CannotWrite(path, std::strerror(errno));

  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  try {
    if (format == ImageFormat::Png) {
      if (!WritePng(image.get(), out)) status = CAIRO_STATUS_WRITE_ERROR;
    } else {
      Surface surface(format == ImageFormat::Svg
                               ? cairo_svg_surface_create_for_stream(&OutputFile::Write, &out, width, height)
                               : cairo_pdf_surface_create_for_stream(&OutputFile::Write, &out, width, height));
      Draw(surface.get(), draw);
      cairo_surface_finish(surface.get());
      status = cairo_surface_status(surface.get());
    }
  } catch (...) {
    std::fclose(out.file);
    std::remove(path.c_str());
    throw;
  }
  errno = 0;
  if (std::fclose(out.file) != 0 && out.error == 0) out.error = errno != 0 ? errno : EIO;
  if (out.error != 0 || status != CAIRO_STATUS_SUCCESS) {
    std::remove(path.c_str());
    CannotWrite(path, out.error != 0 ? std::strerror(out.error) : cairo_status_to_string(status));
  }
}

}  // namespace figures
