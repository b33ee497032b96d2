// A plot window's drawing surface as pixels in memory, for the browser's
// pages: the client area of a window of the desktop program's outer size,
// which the page's canvas shows. It draws what the desktop program's
// canvas draws, by the same rules: lines along a row or a column, and those
// one pixel over, as runs of pixels; rectangles without their right and
// bottom edges; the smallest ellipses as Qt draws them.
#pragma once

#include <cstdint>
#include <vector>

#include "run/plots.h"

class RasterSurface final : public DrawingSurface {
 public:
  // The frame that a window's outer size includes on the desktop: a border
  // of 4 pixels and a title bar of 19.
  static constexpr int FrameWidth = 8, FrameHeight = 27;

  RasterSurface(int outerWidth, int outerHeight, Rgb background);

  int OuterWidth() const override { return outerWidth_; }
  int OuterHeight() const override { return outerHeight_; }
  void SetPenColor(Rgb color) override { pen_ = color; }
  void SetPenWidth(int width) override { penWidth_ = width < 1 ? 1 : width; }
  void SetBrushColor(Rgb color) override { brush_ = color; }
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void Rectangle(int x1, int y1, int x2, int y2) override;
  void Ellipse(int x1, int y1, int x2, int y2) override;

  // The client area's size and its pixels, row by row, four bytes (red,
  // green, blue, 255) each: the layout of a canvas's ImageData.
  int width() const { return width_; }
  int height() const { return height_; }
  const std::uint8_t* pixels() const { return pixels_.data(); }
  Rgb PixelAt(int x, int y) const;

  // The rectangle changed since the last call (left, top, width, height),
  // and forgets it; width 0 when nothing changed.
  struct Area {
    int left = 0, top = 0, width = 0, height = 0;
  };
  Area TakeChanged();

 private:
  // Sets the pixels of the rectangle, both corners included, clipped.
  void Fill(int left, int top, int right, int bottom, Rgb color);
  void Plot(int x, int y, Rgb color) { Fill(x, y, x, y, color); }

  int outerWidth_, outerHeight_, width_, height_;
  std::vector<std::uint8_t> pixels_;
  Rgb pen_ = Black, brush_ = White;
  int penWidth_ = 1;
  int currentX_ = 0, currentY_ = 0;
  int changedLeft_, changedTop_, changedRight_ = -1, changedBottom_ = -1;
};
