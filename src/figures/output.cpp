#include "figures/output.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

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
      status = cairo_surface_write_to_png_stream(image.get(), &OutputFile::Write, &out);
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
