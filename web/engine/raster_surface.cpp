#include "raster_surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

RasterSurface::RasterSurface(int outerWidth, int outerHeight, Rgb background)
    : outerWidth_(outerWidth),
      outerHeight_(outerHeight),
      width_(std::max(outerWidth - FrameWidth, 1)),
      height_(std::max(outerHeight - FrameHeight, 1)),
      pixels_(static_cast<std::size_t>(width_) * height_ * 4),
      changedLeft_(width_),
      changedTop_(height_) {
  Fill(0, 0, width_ - 1, height_ - 1, background);
}

Rgb RasterSurface::PixelAt(int x, int y) const {
  const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
  return {p[0], p[1], p[2]};
}

RasterSurface::Area RasterSurface::TakeChanged() {
  Area area;
  if (changedRight_ >= changedLeft_ && changedBottom_ >= changedTop_)
    area = {changedLeft_, changedTop_, changedRight_ - changedLeft_ + 1, changedBottom_ - changedTop_ + 1};
  changedLeft_ = width_;
  changedTop_ = height_;
  changedRight_ = changedBottom_ = -1;
  return area;
}

void RasterSurface::Fill(int left, int top, int right, int bottom, Rgb color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_ - 1);
  bottom = std::min(bottom, height_ - 1);
  if (left > right || top > bottom) return;
  // A pixel's four bytes, written as one word.
  const std::uint8_t bytes[4] = {color.red, color.green, color.blue, 255};
  std::uint32_t pixel;
  std::memcpy(&pixel, bytes, sizeof pixel);
  for (int y = top; y <= bottom; ++y) {
    std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + left) * 4];
    for (int x = left; x <= right; ++x, p += 4) std::memcpy(p, &pixel, sizeof pixel);
  }
  changedLeft_ = std::min(changedLeft_, left);
  changedTop_ = std::min(changedTop_, top);
  changedRight_ = std::max(changedRight_, right);
  changedBottom_ = std::max(changedBottom_, bottom);
}

void RasterSurface::MoveTo(int x, int y) {
  currentX_ = x;
  currentY_ = y;
}

void RasterSurface::LineTo(int x, int y) {
  const int fromX = currentX_, fromY = currentY_;
  currentX_ = x;
  currentY_ = y;
  const int dx = std::abs(x - fromX), dy = std::abs(y - fromY);
  if (dx == 0 || dy == 0) {
    // Along a row or a column: both ends included.
    Fill(std::min(fromX, x), std::min(fromY, y), std::max(fromX, x), std::max(fromY, y), pen_);
  } else if (dx == 1) {
    // One column over: the left column holds every row but that of the
    // right end, which the right column holds alone.
    const bool fromLeft = fromX < x;
    const int leftX = fromLeft ? fromX : x, leftY = fromLeft ? fromY : y;
    const int rightY = fromLeft ? y : fromY;
    if (rightY > leftY) Fill(leftX, leftY, leftX, rightY - 1, pen_);
    else Fill(leftX, rightY + 1, leftX, leftY, pen_);
    Plot(leftX + 1, rightY, pen_);
  } else if (dy == 1) {
    // One row over: likewise, the upper row holds every column but that
    // of the lower end.
    const bool fromTop = fromY < y;
    const int topX = fromTop ? fromX : x, topY = fromTop ? fromY : y;
    const int bottomX = fromTop ? x : fromX;
    if (bottomX > topX) Fill(topX, topY, bottomX - 1, topY, pen_);
    else Fill(bottomX + 1, topY, topX, topY, pen_);
    Plot(bottomX, topY + 1, pen_);
  } else {
    // Steeper and longer lines (which the plots at the desktop's sizes do
    // not draw): Bresenham's, both ends included.
    const int stepX = fromX < x ? 1 : -1, stepY = fromY < y ? 1 : -1;
    int error = dx - dy, px = fromX, py = fromY;
    for (;;) {
      Plot(px, py, pen_);
      if (px == x && py == y) break;
      const int twice = 2 * error;
      if (twice > -dy) {
        error -= dy;
        px += stepX;
      }
      if (twice < dx) {
        error += dx;
        py += stepY;
      }
    }
  }
}

void RasterSurface::Rectangle(int x1, int y1, int x2, int y2) {
  const int left = std::min(x1, x2), right = std::max(x1, x2) - 1;
  const int top = std::min(y1, y2), bottom = std::max(y1, y2) - 1;
  if (left > right || top > bottom) return;
  const int edge = penWidth_;
  if (pen_ == brush_ || right - left + 1 <= 2 * edge || bottom - top + 1 <= 2 * edge) {
    Fill(left, top, right, bottom, pen_ == brush_ ? brush_ : pen_);
    return;
  }
  Fill(left, top, right, top + edge - 1, pen_);
  Fill(left, bottom - edge + 1, right, bottom, pen_);
  Fill(left, top + edge, left + edge - 1, bottom - edge, pen_);
  Fill(right - edge + 1, top + edge, right, bottom - edge, pen_);
  Fill(left + edge, top + edge, right - edge, bottom - edge, brush_);
}

void RasterSurface::Ellipse(int x1, int y1, int x2, int y2) {
  const int left = std::min(x1, x2), top = std::min(y1, y2);
  const int width = std::max(x1, x2) - left, height = std::max(y1, y2) - top;
  if (width <= 0 || height <= 0) return;
  if (width <= 2 && height <= 2) {
    // Qt draws an ellipse this small as its whole box, in the pen's colour,
    // and nothing for a box of one pixel.
    if (width == 2 || height == 2) Fill(left, top, left + width - 1, top + height - 1, pen_);
    return;
  }
  if (width == 3 && height <= 2) {
    // The phase diagram's dots at the desktop's size are 2 or 3 pixels
    // wide and 1 or 2 high: these are Qt's, pixel for pixel.
    if (height == 1) {
      Fill(left, top, left + 1, top, pen_);
    } else {
      Plot(left + 1, top, pen_);
      Fill(left, top + 1, left + 2, top + 1, pen_);
    }
    return;
  }
  // Larger ones, filled with the brush inside the pen's outline: every
  // pixel whose centre lies within the ellipse inscribed in the box.
  const double cx = left + width / 2.0, cy = top + height / 2.0;
  const double rx = width / 2.0, ry = height / 2.0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
      if (u * u + v * v > 1) continue;
      const double ou = (x + 1.5 - cx) / rx, iu = (x - 0.5 - cx) / rx;
      const double ov = (y + 1.5 - cy) / ry, iv = (y - 0.5 - cy) / ry;
      const bool edge = ou * ou + v * v > 1 || iu * iu + v * v > 1 || u * u + ov * ov > 1 || u * u + iv * iv > 1;
      Plot(x, y, edge ? pen_ : brush_);
    }
  }
}
