#include "ui/toolkit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <exception>

namespace toolkit {

// Collects what changed on the screen since the last refresh and brings it
// up to date at display rate: the labels' numbers and the plot images.
// Between refreshes a run only writes into memory; the event pump, which
// runs once per generation, finds the refresh timer due about sixty times a
// second and repaints then.
class Display {
 public:
  static constexpr int RefreshMilliseconds = 16;

  static Display& Instance() {
    static Display display;
    return display;
  }

  void Add(Label* label) {
    labels_.push_back(label);
    Schedule();
  }
  void Add(Canvas* canvas) {
    canvases_.push_back(canvas);
    Schedule();
  }
  void Remove(Label* label) { std::erase(labels_, label); }
  void Remove(Canvas* canvas) { std::erase(canvases_, canvas); }

  void Refresh() {
    scheduled_ = false;
    for (Label* label : labels_) label->ApplyPending();
    labels_.clear();
    for (Canvas* canvas : canvases_) {
      canvas->EndPainting();
      canvas->dirty_ = false;
      canvas->form_.Widget().update();
    }
    canvases_.clear();
  }

 private:
  void Schedule() {
    if (scheduled_ || QCoreApplication::instance() == nullptr) return;
    scheduled_ = true;
    QTimer::singleShot(RefreshMilliseconds, QCoreApplication::instance(), [] { Instance().Refresh(); });
  }

  std::vector<Label*> labels_;
  std::vector<Canvas*> canvases_;
  bool scheduled_ = false;
};

namespace {
QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The application's default handling of an error that escapes a command:
// its message in a message box, and the program goes on.
void Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  } catch (...) {
    ShowMessage("");
  }
}

MessageSink* messageSink = nullptr;
FileDialogSink* fileDialogSink = nullptr;
std::shared_ptr<const std::function<void()>> eventPumpHook;
}  // namespace

QColor ColorOf(SystemColor color) {
  const QPalette palette = QGuiApplication::palette();
  switch (color) {
    case SystemColor::ButtonFace:
      return palette.color(QPalette::Window);
    case SystemColor::Highlight:
      return palette.color(QPalette::Base);
  }
  return Qt::white;
}

QFont SansFont(int characterHeight) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(characterHeight);
  font.setStretch(SansFontStretch);
  return font;
}

// ---------------------------------------------------------------- Form

class Form::Window final : public QWidget {
 public:
  Canvas* canvas = nullptr;
  std::function<void()> onClose;
  QMenu* contextMenu = nullptr;  // a child; made with the first command

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (canvas == nullptr) return;
    QPainter painter(this);
    const QRect area = event->rect();
    painter.drawImage(area.topLeft(), canvas->Image(), area);
  }
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (onClose) Dispatch(onClose);
  }
  void resizeEvent(QResizeEvent* event) override {
    if (canvas != nullptr) canvas->Resize(width(), height());
    QWidget::resizeEvent(event);
  }
  // The menu pops up and returns at once, where exec() would run an event
  // loop of its own until it closed.
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (contextMenu == nullptr) {
      QWidget::contextMenuEvent(event);
      return;
    }
    contextMenu->popup(event->globalPos());
    event->accept();
  }
};

Form::Form(const Design& design) : window_(new Window) {
  window_->setObjectName(QString::fromUtf8(design.name));
  window_->setWindowTitle(QString::fromUtf8(design.caption));
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, ColorOf(design.color));
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);
  window_->setFont(SansFont(design.fontHeight));
  window_->move(design.left, design.top);
  window_->resize(design.outerWidth - FrameWidth, design.outerHeight - FrameHeight);
}

Form::~Form() { delete window_; }

void Form::Show() {
  if (window_->isVisible()) window_->raise();
  else window_->show();
}

void Form::Hide() { window_->hide(); }
void Form::Close() { window_->close(); }
bool Form::Visible() const { return window_->isVisible(); }

int Form::OuterWidth() const { return window_->width() + FrameWidth; }
int Form::OuterHeight() const { return window_->height() + FrameHeight; }

void Form::SetDoubleBuffered(bool on) {
  doubleBuffered_ = on;
  if (on) window_->setAttribute(Qt::WA_PaintOnScreen, false);
}

void Form::SetOnClose(std::function<void()> handler) { window_->onClose = std::move(handler); }

void Form::AddContextAction(std::string_view caption, std::function<void()> onChoose) {
  if (window_->contextMenu == nullptr) {
    window_->contextMenu = new QMenu(window_);
    window_->contextMenu->setObjectName(QStringLiteral("contextMenu"));
  }
  QAction* action = window_->contextMenu->addAction(ToQString(caption));
  QObject::connect(action, &QAction::triggered, [handler = std::move(onChoose)] { Dispatch(handler); });
}

const QWidget* Form::FocusedControl() const { return window_->focusWidget(); }

void Form::AddTabStop(int index, QWidget* control) { tabStops_.emplace_back(index, control); }

void Form::ApplyTabOrder() {
  std::ranges::sort(tabStops_, {}, &std::pair<int, QWidget*>::first);
  for (std::size_t i = 1; i < tabStops_.size(); ++i) QWidget::setTabOrder(tabStops_[i - 1].second, tabStops_[i].second);
}

QWidget& Form::Widget() { return *window_; }
const QWidget& Form::Widget() const { return *window_; }

// ---------------------------------------------------------------- Label

Label::Label(Form& form, const char* name, int left, int top, int width, int height, std::string_view caption,
             int fontHeight)
    : label_(new QLabel(form.window_)), designedWidth_(width) {
  label_->setObjectName(QString::fromUtf8(name));
  if (fontHeight > 0) label_->setFont(SansFont(fontHeight));
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setGeometry(left, top, width, height);
  label_->setText(ToQString(caption));
  Fit();
}

Label::~Label() {
  if (hasPending_) Display::Instance().Remove(this);
}

void Label::Fit() {
  label_->resize(std::max(designedWidth_, label_->sizeHint().width()), label_->height());
}

void Label::SetCaption(std::string_view caption) {
  if (hasPending_) {
    hasPending_ = false;
    Display::Instance().Remove(this);
  }
  label_->setText(ToQString(caption));
  Fit();
}

void Label::ShowNumber(int value) {
  pending_ = value;
  if (hasPending_) return;
  hasPending_ = true;
  Display::Instance().Add(this);
}

void Label::ApplyPending() {
  if (!hasPending_) return;
  hasPending_ = false;
  label_->setText(QString::number(pending_));
  Fit();
}

std::string Label::Caption() {
  if (hasPending_) return std::to_string(pending_);
  return label_->text().toStdString();
}

// ---------------------------------------------------------------- Edit

Edit::Edit(Form& form, const char* name, int left, int top, int width, int height, std::string_view text,
           int tabOrder)
    : edit_(new QLineEdit(form.window_)) {
  edit_->setObjectName(QString::fromUtf8(name));
  edit_->setGeometry(left, top, width, height);
  edit_->setText(ToQString(text));
  edit_->setCursorPosition(0);
  form.AddTabStop(tabOrder, edit_);
}

std::string Edit::Text() const { return edit_->text().toStdString(); }
void Edit::SetText(std::string_view text) { edit_->setText(ToQString(text)); }
void Edit::SetEnabled(bool enabled) { edit_->setEnabled(enabled); }
void Edit::SetFocus() { edit_->setFocus(Qt::OtherFocusReason); }

// ---------------------------------------------------------------- Button

Button::Button(Form& form, const char* name, int left, int top, int width, int height, std::string_view caption,
               int tabOrder, std::function<void()> onClick)
    : button_(new QPushButton(form.window_)) {
  button_->setObjectName(QString::fromUtf8(name));
  button_->setGeometry(left, top, width, height);
  button_->setText(ToQString(caption));
  button_->setAutoDefault(false);
  QObject::connect(button_, &QPushButton::clicked, [handler = std::move(onClick)] { Dispatch(handler); });
  form.AddTabStop(tabOrder, button_);
}

void Button::SetEnabled(bool enabled) { button_->setEnabled(enabled); }
bool Button::Enabled() const { return button_->isEnabled(); }
bool Button::HasFocus() const { return button_->window()->focusWidget() == button_; }
void Button::SetFocus() { button_->setFocus(Qt::OtherFocusReason); }
void Button::Click() { button_->click(); }

// ---------------------------------------------------------------- Canvas

namespace {
QRgb ToQRgb(Rgb color) { return qRgb(color.red, color.green, color.blue); }

const QPen& PenFor(std::vector<QPen>& pens, QRgb color, int width) {
  for (const QPen& pen : pens)
    if (pen.color().rgb() == color && pen.width() == width) return pen;
  return pens.emplace_back(QColor(color), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
}

const QBrush& BrushFor(std::vector<QBrush>& brushes, QRgb color) {
  for (const QBrush& brush : brushes)
    if (brush.color().rgb() == color) return brush;
  return brushes.emplace_back(QColor(color));
}

// Lines up to this long in their long direction are written straight into
// the image when they are nearly straight; the window tests compare every
// such line with Qt's own.
constexpr int LongestDirectLine = 128;
}  // namespace

Canvas::Canvas(Form& form)
    : form_(form),
      background_(form.window_->palette().color(QPalette::Window)),
      image_(form.window_->size(), QImage::Format_RGB32),
      penColor_(qRgb(0, 0, 0)),
      brushColor_(qRgb(255, 255, 255)) {
  pens_.reserve(8);
  brushes_.reserve(8);
  image_.fill(background_);
  form.window_->canvas = this;
  form.window_->setAttribute(Qt::WA_OpaquePaintEvent);
}

Canvas::~Canvas() {
  EndPainting();
  if (dirty_) Display::Instance().Remove(this);
  form_.window_->canvas = nullptr;
}

void Canvas::Touch() {
  // A hidden window is resized without a resize event.
  Resize(form_.window_->width(), form_.window_->height());
  if (!dirty_) {
    dirty_ = true;
    Display::Instance().Add(this);
  }
}

namespace {
// Clips the corners, both included, to the image; false when nothing is left.
bool Clip(const QImage& image, int& left, int& top, int& right, int& bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, image.width() - 1);
  bottom = std::min(bottom, image.height() - 1);
  return left <= right && top <= bottom;
}
}  // namespace

void Canvas::Fill(int left, int top, int right, int bottom, QRgb color) {
  if (!Clip(image_, left, top, right, bottom)) return;
  for (const KnownArea& k : known_)
    if (k.used && k.color == color && left >= k.left && right <= k.right && top >= k.top && bottom <= k.bottom) return;
  WritePixels(left, top, right, bottom, color);
  // Small shapes (the traces' segments, the dots) are not worth a place.
  if ((right - left + 1) * (bottom - top + 1) >= SmallestKnownArea) Remember({left, top, right, bottom, color, true});
}

void Canvas::FillSolid(int left, int top, int right, int bottom, QRgb color) {
  if (!Clip(image_, left, top, right, bottom)) return;
  for (KnownArea& k : known_) {
    if (k.used && k.color == color && k.top == top && k.bottom == bottom && left <= k.right && right >= k.left) {
      // Only the columns on either side of the known area change; the new
      // rectangle takes the known area's place.
      const KnownArea before = k;
      if (left < before.left) WritePixels(left, top, before.left - 1, bottom, color);
      if (right > before.right) WritePixels(before.right + 1, top, right, bottom, color);
      k = {left, top, right, bottom, color, true};
      return;
    }
  }
  Fill(left, top, right, bottom, color);
}

void Canvas::WritePixels(int left, int top, int right, int bottom, QRgb color) {
  Overdraw(left, top, right, bottom, color);
  // Ends a painter first: it would go on drawing into the image's old
  // memory if writing here made the image take a copy of its own.
  EndPainting();
  uchar* const bits = image_.bits();
  const qsizetype stride = image_.bytesPerLine();
  if (left == right) {
    // A column: one pixel per row.
    for (uchar* pixel = bits + top * stride + left * sizeof(QRgb); top <= bottom; ++top, pixel += stride)
      *reinterpret_cast<QRgb*>(pixel) = color;
    return;
  }
  for (int y = top; y <= bottom; ++y)
    std::fill_n(reinterpret_cast<QRgb*>(bits + y * stride) + left, right - left + 1, color);
}

void Canvas::Remember(const KnownArea& area) {
  // An area that it covers makes room, or else a free place, or else the
  // place taken longest ago.
  KnownArea* place = nullptr;
  for (KnownArea& k : known_) {
    if (k.used && k.color == area.color && area.left <= k.left && area.right >= k.right && area.top <= k.top &&
        area.bottom >= k.bottom) {
      k = area;
      return;
    }
    if (!k.used && place == nullptr) place = &k;
  }
  if (place == nullptr) {
    place = &known_[nextKnown_];
    nextKnown_ = (nextKnown_ + 1) % KnownAreas;
  }
  *place = area;
}

void Canvas::Overdraw(int left, int top, int right, int bottom, QRgb color) {
  for (KnownArea& k : known_)
    if (k.used && k.color != color && left <= k.right && right >= k.left && top <= k.bottom && bottom >= k.top)
      k.used = false;
}

void Canvas::ForgetKnownAreas() {
  for (KnownArea& k : known_) k.used = false;
}

QPainter& Canvas::Painter() {
  // Where the painter draws is not followed: every known area is forgotten.
  ForgetKnownAreas();
  if (!painter_.isActive()) {
    painter_.begin(&image_);
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painterStale_ = true;
  }
  if (painterStale_) {
    painter_.setPen(PenFor(pens_, penColor_, penWidth_));
    painter_.setBrush(BrushFor(brushes_, brushColor_));
    painterStale_ = false;
  }
  return painter_;
}

void Canvas::EndPainting() {
  if (painter_.isActive()) painter_.end();
}

void Canvas::Resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == image_.width() && height == image_.height()) return;
  EndPainting();
  ForgetKnownAreas();
  QImage resized(width, height, QImage::Format_RGB32);
  resized.fill(background_);
  QPainter copy(&resized);
  copy.drawImage(0, 0, image_);
  copy.end();
  image_ = std::move(resized);
}

const QImage& Canvas::Image() {
  EndPainting();
  Resize(form_.window_->width(), form_.window_->height());
  return image_;
}

bool Form::SavePng(const std::string& path, std::string& failure) {
  // The image goes to a temporary file beside the target, which takes the
  // target's name once it is complete.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    failure = file.errorString().toStdString();
    return false;
  }
  QImageWriter writer(&file, "png");
  if (!writer.write(window_->grab().toImage())) {
    failure = writer.errorString().toStdString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    failure = file.errorString().toStdString();
    return false;
  }
  return true;
}

void Canvas::SetPenColor(Rgb color) {
  penColor_ = ToQRgb(color);
  painterStale_ = true;
}

void Canvas::SetPenWidth(int width) {
  penWidth_ = std::max(width, 1);
  painterStale_ = true;
}

void Canvas::SetBrushColor(Rgb color) {
  brushColor_ = ToQRgb(color);
  painterStale_ = true;
}

void Canvas::MoveTo(int x, int y) {
  currentX_ = x;
  currentY_ = y;
}

void Canvas::LineTo(int x, int y) {
  Touch();
  const int fromX = currentX_, fromY = currentY_;
  currentX_ = x;
  currentY_ = y;
  const int dx = std::abs(x - fromX), dy = std::abs(y - fromY);
  if (penWidth_ == 1 && (dx == 0 || dy == 0)) {
    Fill(std::min(fromX, x), std::min(fromY, y), std::max(fromX, x), std::max(fromY, y), penColor_);
  } else if (penWidth_ != 1 || (dx > 1 && dy > 1) || std::max(dx, dy) > LongestDirectLine) {
    Painter().drawLine(fromX, fromY, x, y);
  } else if (dx == 1) {
    // One column over: the left column holds every row but that of the
    // right end, which the right column holds alone.
    const bool fromLeft = fromX < x;
    const int leftX = fromLeft ? fromX : x, leftY = fromLeft ? fromY : y;
    const int rightY = fromLeft ? y : fromY;
    if (rightY > leftY) Fill(leftX, leftY, leftX, rightY - 1, penColor_);
    else Fill(leftX, rightY + 1, leftX, leftY, penColor_);
    Fill(leftX + 1, rightY, leftX + 1, rightY, penColor_);
  } else {
    // One row over: likewise, the upper row holds every column but that
    // of the lower end.
    const bool fromTop = fromY < y;
    const int topX = fromTop ? fromX : x, topY = fromTop ? fromY : y;
    const int bottomX = fromTop ? x : fromX;
    if (bottomX > topX) Fill(topX, topY, bottomX - 1, topY, penColor_);
    else Fill(bottomX + 1, topY, topX, topY, penColor_);
    Fill(bottomX, topY + 1, bottomX, topY + 1, penColor_);
  }
}

void Canvas::Rectangle(int x1, int y1, int x2, int y2) {
  const int left = std::min(x1, x2), right = std::max(x1, x2) - 1;
  const int top = std::min(y1, y2), bottom = std::max(y1, y2) - 1;
  if (left > right || top > bottom) return;
  Touch();
  const int edge = penWidth_;
  if (penColor_ == brushColor_) {
    FillSolid(left, top, right, bottom, brushColor_);
    return;
  }
  if (right - left + 1 <= 2 * edge || bottom - top + 1 <= 2 * edge) {
    Fill(left, top, right, bottom, penColor_);
    return;
  }
  Fill(left, top, right, top + edge - 1, penColor_);
  Fill(left, bottom - edge + 1, right, bottom, penColor_);
  Fill(left, top + edge, left + edge - 1, bottom - edge, penColor_);
  Fill(right - edge + 1, top + edge, right, bottom - edge, penColor_);
  Fill(left + edge, top + edge, right - edge, bottom - edge, brushColor_);
}

void Canvas::Ellipse(int x1, int y1, int x2, int y2) {
  const int left = std::min(x1, x2), top = std::min(y1, y2);
  const int width = std::max(x1, x2) - left, height = std::max(y1, y2) - top;
  if (width <= 0 || height <= 0) return;
  Touch();
  if (width <= 2 && height <= 2 && penWidth_ == 1) {
    // Qt draws an ellipse this small as its whole box, in the pen's colour,
    // and nothing for a box of one pixel.
    if (width == 2 || height == 2) Fill(left, top, left + width - 1, top + height - 1, penColor_);
    return;
  }
  // A rectangle of width w outlined with a one-pixel pen covers w + 1
  // columns in Qt; one less keeps the ellipse inside its corners.
  Painter().drawEllipse(QRect(left, top, width - 1, height - 1));
}

// ---------------------------------------------------------------- messages, events

void SetMessageSink(MessageSink* sink) { messageSink = sink; }

void ShowMessage(const std::string& text) {
  if (messageSink != nullptr) {
    messageSink->ShowMessage(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), ToQString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void SetFileDialogSink(FileDialogSink* sink) { fileDialogSink = sink; }

std::optional<std::string> ChooseFileToSave(const SaveFileRequest& request) {
  QString path;
  if (fileDialogSink != nullptr) {
    const std::optional<std::string> answer = fileDialogSink->ChooseFileToSave(request);
    if (answer) path = QString::fromStdString(*answer);
  } else {
    QFileDialog dialog(QApplication::activeWindow(), ToQString(request.caption), QDir::currentPath(),
                       ToQString(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog adds the suffix before it asks whether to replace a
    // file; other dialogs may leave that to the check below.
    dialog.setDefaultSuffix(ToQString(request.suffix));
    dialog.selectFile(QDir::current().filePath(ToQString(request.suggestedName)));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      path = dialog.selectedFiles().constFirst();
  }
  if (path.isEmpty()) return std::nullopt;
  // "name." has no extension either: it gets the suffix without a second dot.
  const QFileInfo chosen(path);
  if (!request.suffix.empty() && !chosen.fileName().isEmpty() && chosen.suffix().isEmpty()) {
    if (!path.endsWith(u'.')) path += u'.';
    path += ToQString(request.suffix);
  }
  return path.toStdString();
}

void ProcessEvents() {
  if (eventPumpHook) {
    // Held for the call: the hook may replace itself.
    const auto hook = eventPumpHook;
    (*hook)();
  }
  QCoreApplication::processEvents();
}

void SetEventPumpHook(std::function<void()> hook) {
  if (hook) eventPumpHook = std::make_shared<const std::function<void()>>(std::move(hook));
  else eventPumpHook.reset();
}

void RefreshDisplay() { Display::Instance().Refresh(); }

void Quit(int status) { QCoreApplication::exit(status); }

}  // namespace toolkit
