// The drawing surface's primitives: where their pixels fall; and the file
// dialog as the layer hands it to whoever answers it.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/toolkit.h"

namespace {

constexpr int Side = 100;

class CanvasTest : public ::testing::Test {
 protected:
  CanvasTest()
      : form_({"Test", 0, 0, Side + toolkit::FrameWidth, Side + toolkit::FrameHeight, "test",
               toolkit::SystemColor::Highlight, 11}),
        canvas_(form_) {}

  QRgb Background() { return canvas_.Image().pixel(0, 0); }

  toolkit::Form form_;
  toolkit::Canvas canvas_;
};

// Qt's one-pixel line with square ends on a white image of the given size.
QImage QtLine(QSize size, QRgb color, int x1, int y1, int x2, int y2) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(QPen(QColor(color), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.drawLine(x1, y1, x2, y2);
  painter.end();
  return image;
}

class LineCanvasTest : public ::testing::Test {
 protected:
  static constexpr int Long = 132;  // beyond the longest line written straight into the image

  LineCanvasTest()
      : form_({"Test", 0, 0, Long + 10 + toolkit::FrameWidth, Long + 10 + toolkit::FrameHeight, "test",
               toolkit::SystemColor::Highlight, 11}),
        canvas_(form_) {}

  const QImage& DrawLine(int x1, int y1, int x2, int y2) {
    canvas_.SetPenColor(White);
    canvas_.SetBrushColor(White);
    canvas_.Rectangle(0, 0, Long + 10, Long + 10);
    canvas_.SetPenColor(Red);
    canvas_.MoveTo(x1, y1);
    canvas_.LineTo(x2, y2);
    return canvas_.Image();
  }

  toolkit::Form form_;
  toolkit::Canvas canvas_;
};

// Straight and nearly straight lines are written into the image directly;
// they must come out exactly as Qt's own lines, in every direction.
TEST_F(LineCanvasTest, NearlyStraightLinesHaveThePixelsOfQtsOwnLines) {
  const QSize size(Long + 10, Long + 10);
  for (int length = 0; length <= Long; ++length) {
    for (int across = -1; across <= 1; ++across) {
      for (int sign : {1, -1}) {
        const int start = sign > 0 ? 3 : Long + 3;
        const struct {
          int x1, y1, x2, y2;
        } lines[] = {{5, start, 5 + across, start + sign * length},    // steep
                     {start, 5, start + sign * length, 5 + across}};   // shallow
        for (const auto& l : lines) {
          ASSERT_EQ(DrawLine(l.x1, l.y1, l.x2, l.y2), QtLine(size, qRgb(255, 0, 0), l.x1, l.y1, l.x2, l.y2))
              << "(" << l.x1 << ", " << l.y1 << ") to (" << l.x2 << ", " << l.y2 << ")";
        }
      }
    }
  }
}

TEST_F(LineCanvasTest, OtherLinesAndLinesLeavingTheImageAreQtsOwnLines) {
  const QSize size(Long + 10, Long + 10);
  const struct {
    int x1, y1, x2, y2;
  } lines[] = {{10, 70, 40, 90}, {40, 90, 10, 70}, {-5, 95, 400, 95}, {97, -3, 97, 400}, {-3, 50, 1, 51},
               {20, 20, 22, 60}, {0, 0, 0, 0}};
  for (const auto& l : lines)
    EXPECT_EQ(DrawLine(l.x1, l.y1, l.x2, l.y2), QtLine(size, qRgb(255, 0, 0), l.x1, l.y1, l.x2, l.y2))
        << "(" << l.x1 << ", " << l.y1 << ") to (" << l.x2 << ", " << l.y2 << ")";
}

TEST_F(CanvasTest, RectangleIsOutlinedAndFilledInsideItsCorners) {
  canvas_.SetPenColor(Black);
  canvas_.SetBrushColor(Red);
  canvas_.Rectangle(12, 8, 2, 3);  // corners in any order
  const QImage& image = canvas_.Image();
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 2 && x <= 11 && y >= 3 && y <= 7;
      const bool border = inside && (x == 2 || x == 11 || y == 3 || y == 7);
      const QRgb expected = border ? qRgb(0, 0, 0) : inside ? qRgb(255, 0, 0) : Background();
      EXPECT_EQ(image.pixel(x, y), expected) << x << ", " << y;
    }
  }
}

// A line or solid rectangle that repeats what was drawn before writes only
// what it adds; whatever was drawn over it in between must still be painted
// over. Every step is checked against the same drawing by Qt.
TEST_F(CanvasTest, RepeatedShapesPaintOverWhatWasDrawnBetween) {
  QImage expected(Side, Side, QImage::Format_RGB32);
  expected.fill(Background());
  QPainter reference(&expected);
  auto pen = [&](Rgb color) {
    canvas_.SetPenColor(color);
    reference.setPen(QPen(QColor(qRgb(color.red, color.green, color.blue)), 1, Qt::SolidLine, Qt::SquareCap,
                          Qt::MiterJoin));
  };
  auto band = [&](int x1, int y1, int x2, int y2) {
    pen(White);
    canvas_.SetBrushColor(White);
    canvas_.Rectangle(x1, y1, x2, y2);
    reference.fillRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)), Qt::white);
  };
  auto line = [&](int x1, int y1, int x2, int y2, Rgb color = Red) {
    pen(color);
    canvas_.MoveTo(x1, y1);
    canvas_.LineTo(x2, y2);
    reference.drawLine(x1, y1, x2, y2);
  };
  const struct {
    const char* step;
    std::function<void()> draw;
  } steps[] = {
      {"a band", [&] { band(10, 0, 22, Side); }},
      {"a line inside it", [&] { line(15, 5, 15, 40); }},
      {"the band one column on", [&] { band(11, 0, 23, Side); }},
      {"a line beside it", [&] { line(5, 5, 9, 6); }},
      {"the band back again", [&] { band(9, 0, 21, Side); }},
      {"a slanted line across it", [&] { line(0, 0, 60, 30); }},
      {"the band further on", [&] { band(12, 0, 24, Side); }},
      {"a band of other rows", [&] { band(13, 10, 25, 50); }},
      {"a line through both", [&] { line(0, 20, 40, 20); }},
      {"the first rows again", [&] { band(14, 0, 26, Side); }},
      {"a band far away", [&] { band(70, 0, 82, Side); }},
      {"a line below it", [&] { line(75, 90, 75, 99); }},
      {"that band on", [&] { band(71, 0, 83, Side); }},
      {"an edge", [&] { line(90, 5, 90, 95, Black); }},
      {"a line across the edge", [&] { line(85, 50, 95, 50); }},
      {"the edge again", [&] { line(90, 5, 90, 95, Black); }},
      {"a black line along part of it", [&] { line(90, 10, 90, 20, Black); }},
      {"a red dot on the edge", [&] { line(90, 30, 90, 30); }},
      {"the edge once more", [&] { line(90, 5, 90, 95, Black); }},
  };
  for (const auto& s : steps) {
    s.draw();
    EXPECT_EQ(canvas_.Image(), expected) << "after " << s.step;
  }
}

// The bounding box of the pixels that differ from the background.
QRect Drawn(const QImage& image, QRgb background) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) box |= QRect(x, y, 1, 1);
  return box;
}

// The phase diagram's dots are ellipses in boxes of two pixels; they are
// written into the image directly and must match Qt's own ellipses.
TEST_F(CanvasTest, SmallEllipsesHaveThePixelsOfQtsOwnEllipses) {
  for (int width = 1; width <= 2; ++width) {
    for (int height = 1; height <= 2; ++height) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      canvas_.SetPenColor(White);
      canvas_.SetBrushColor(White);
      canvas_.Rectangle(0, 0, Side, Side);
      canvas_.SetPenColor(Blue);
      canvas_.SetBrushColor(Red);
      canvas_.Ellipse(20, 30, 20 + width, 30 + height);

      QImage expected(Side, Side, QImage::Format_RGB32);
      expected.fill(Qt::white);
      QPainter painter(&expected);
      painter.setPen(QPen(QColor(0, 0, 255), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      painter.setBrush(QColor(255, 0, 0));
      painter.drawEllipse(QRect(20, 30, width - 1, height - 1));
      painter.end();
      EXPECT_EQ(canvas_.Image(), expected);
    }
  }
  // The dot at the designed size: a solid block of 2 x 2 pixels.
  canvas_.SetPenColor(Black);
  canvas_.Ellipse(20, 20, 22, 22);
  for (QPoint p : {QPoint(20, 20), QPoint(21, 20), QPoint(20, 21), QPoint(21, 21)})
    EXPECT_EQ(canvas_.Image().pixel(p), qRgb(0, 0, 0)) << p.x() << ", " << p.y();
}

TEST_F(CanvasTest, EllipseStaysInsideItsCorners) {
  const QRgb background = Background();
  canvas_.SetPenColor(Blue);
  canvas_.SetBrushColor(Red);
  canvas_.Ellipse(40, 36, 30, 30);
  EXPECT_EQ(Drawn(canvas_.Image(), background), QRect(30, 30, 10, 6));
  EXPECT_EQ(canvas_.Image().pixel(35, 33), qRgb(255, 0, 0)) << "filled with the brush";
  EXPECT_EQ(canvas_.Image().pixel(35, 30), qRgb(0, 0, 255)) << "outlined with the pen";
}

// Answers every file dialog with one answer and keeps what it was asked.
class OneAnswer final : public toolkit::FileDialogSink {
 public:
  std::optional<std::string> ChooseFileToSave(const toolkit::SaveFileRequest& request) override {
    asked.push_back(request);
    return answer;
  }
  std::optional<std::string> answer;
  std::vector<toolkit::SaveFileRequest> asked;
};

// The dialog's answer with the request's suffix added where the name has no
// extension; an empty name is a cancelled dialog.
TEST(FileDialogTest, ChosenNameGetsTheSuffixOnlyWhenItHasNoExtension) {
  const struct {
    std::optional<std::string> answer;
    std::optional<std::string> chosen;
  } cases[] = {
      {"/data/plot", "/data/plot.png"},
      {"/data/plot.", "/data/plot.png"},
      {"/data/plot.png", "/data/plot.png"},
      {"/data/plot.PNG", "/data/plot.PNG"},
      {"/data/run.3/plot", "/data/run.3/plot.png"},
      {"plot", "plot.png"},
      {"/data/f\u00e4lle", "/data/f\u00e4lle.png"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  OneAnswer sink;
  toolkit::SetFileDialogSink(&sink);
  const toolkit::SaveFileRequest request{"Save image", "phase-diagram.png", "PNG images (*.png)", "png"};
  for (const auto& c : cases) {
    sink.answer = c.answer;
    EXPECT_EQ(toolkit::ChooseFileToSave(request), c.chosen) << c.answer.value_or("(cancelled)");
  }
  toolkit::SetFileDialogSink(nullptr);

  ASSERT_EQ(sink.asked.size(), std::size(cases));
  for (const toolkit::SaveFileRequest& asked : sink.asked) {
    EXPECT_EQ(asked.caption, request.caption);
    EXPECT_EQ(asked.suggestedName, request.suggestedName);
    EXPECT_EQ(asked.filter, request.filter);
    EXPECT_EQ(asked.suffix, request.suffix);
  }
}

}  // namespace
