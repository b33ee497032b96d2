// The program's own thin layer over Qt Widgets: windows with a designed
// position, outer size, caption, colour and font, and a context menu of
// commands; labels, single-line edits and push buttons; message boxes and
// the file dialog; the event pump; and a drawing surface per plot window
// that draws into an image its window shows.
//
// The windows are laid out in pixels at 96 dots per inch. A window's outer
// size is its client area plus a fixed standard frame (a 4-pixel border on
// every side and a 19-pixel caption), whatever frame the window manager
// actually draws: the plots scale with the outer size, so they come out the
// same on every desktop and under the headless platforms, where windows have
// no frame at all.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/plots.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace toolkit {

// The standard frame that the outer size of a window includes.
inline constexpr int FrameBorder = 4;
inline constexpr int CaptionHeight = 19;
inline constexpr int FrameWidth = 2 * FrameBorder;
inline constexpr int FrameHeight = CaptionHeight + 2 * FrameBorder;

// The platform's colours by role: the face of buttons and dialogs (a
// window's usual background) and the highlight background, white in the
// standard colour schemes.
enum class SystemColor { ButtonFace, Highlight };
QColor ColorOf(SystemColor color);

// The platform's sans-serif font with the given character height in pixels.
// The windows were laid out for a narrower lettering than today's common
// sans fonts: condensed to 80 % of their width, the labels fit the places
// left for them in front of the fields.
inline constexpr int SansFontStretch = 80;
QFont SansFont(int characterHeight);

class Canvas;

// A top-level window. Closing it (Close or the title bar) hides it and
// calls the close handler, if one is set.
class Form {
 public:
  struct Design {
    const char* name;
    int left, top;                 // of the outer frame, on the screen
    int outerWidth, outerHeight;   // frame included
    const char* caption;
    SystemColor color;
    int fontHeight;                // character height of the window's font
  };

  explicit Form(const Design& design);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  void Show();   // shows the window and brings it to the front
  void Hide();
  void Close();
  bool Visible() const;

  int OuterWidth() const;
  int OuterHeight() const;

  // Qt paints every window through an off-screen buffer (the window's
  // backing store); this makes sure no widget of the window asks to paint
  // straight onto the screen.
  void SetDoubleBuffered(bool on);
  bool DoubleBuffered() const { return doubleBuffered_; }

  void SetOnClose(std::function<void()> handler);

  // Adds a command to the window's context menu, which a right click on the
  // window opens; a window without such commands has no menu. The open menu
  // does not hold up a run, and the chosen command runs from the run's
  // event pump, between generations, as a button's does. An exception that
  // escapes the command is shown in a message box.
  void AddContextAction(std::string_view caption, std::function<void()> onChoose);

  // The control that has the input focus, or gets it when the window is
  // next active.
  const QWidget* FocusedControl() const;

  // Puts the controls registered with a tab index into keyboard order.
  void ApplyTabOrder();

  // Writes what the window shows, its client area with its drawing and its
  // labels, to a PNG file. A file of that name is replaced only once the new
  // one is complete. Returns false, with the reason in `failure`, when the
  // file cannot be written.
  bool SavePng(const std::string& path, std::string& failure);

  QWidget& Widget();
  const QWidget& Widget() const;

 private:
  friend class Label;
  friend class Edit;
  friend class Button;
  friend class Canvas;
  class Window;

  void AddTabStop(int index, QWidget* control);

  Window* window_;  // owned; deleted with the form
  bool doubleBuffered_ = false;
  std::vector<std::pair<int, QWidget*>> tabStops_;
};

// A text label at a fixed place. It is as wide as its designed width or its
// text, whichever is wider, and keeps its designed height.
class Label {
 public:
  // fontHeight 0: the window's font.
  Label(Form& form, const char* name, int left, int top, int width, int height, std::string_view caption,
        int fontHeight = 0);
  ~Label();
  Label(const Label&) = delete;
  Label& operator=(const Label&) = delete;

  void SetCaption(std::string_view caption);
  // Shows a whole number. The text changes with the next screen refresh,
  // so a number that changes at every generation costs nothing in between.
  void ShowNumber(int value);
  // The text shown, a number still waiting for the refresh included.
  std::string Caption();

  QLabel& Widget() { return *label_; }

 private:
  friend class Display;
  void ApplyPending();
  void Fit();

  QLabel* label_;  // owned by the form's window
  int designedWidth_;
  int pending_ = 0;
  bool hasPending_ = false;
};

// A single-line edit field.
class Edit {
 public:
  Edit(Form& form, const char* name, int left, int top, int width, int height, std::string_view text, int tabOrder);

  std::string Text() const;
  void SetText(std::string_view text);
  void SetEnabled(bool enabled);
  void SetFocus();

  QLineEdit& Widget() { return *edit_; }

 private:
  QLineEdit* edit_;  // owned by the form's window
};

// A push button. An exception that escapes its click handler is shown in a
// message box, and the program goes on.
class Button {
 public:
  Button(Form& form, const char* name, int left, int top, int width, int height, std::string_view caption,
         int tabOrder, std::function<void()> onClick);

  void SetEnabled(bool enabled);
  bool Enabled() const;
  bool HasFocus() const;
  void SetFocus();
  // Presses the button as a click with the mouse does.
  void Click();

  QPushButton& Widget() { return *button_; }

 private:
  QPushButton* button_;  // owned by the form's window
};

// The drawing surface of a plot window: an image of the window's client
// area that the window's paint handler shows, so that a covered or
// minimised window gets its plot back. Drawing is crisp, without
// antialiasing, and the screen catches up at the next refresh.
//
// Rectangles and ellipses cover the pixels from (x1, y1) up to, but not
// including, (x2, y2); a rectangle's outline lies inside its corners. Lines
// and ellipses have the pixels of Qt's one-pixel lines with square ends and
// of its ellipses; a line holds both its end points, so that the four sides
// of a frame meet at its corners.
//
// The shapes a plot draws at every generation (straight and nearly straight
// lines, rectangles, dots of two pixels) are written straight into the
// image; anything else is drawn with a QPainter.
class Canvas final : public DrawingSurface {
 public:
  // The image starts in the window's colour, with a black pen one pixel
  // wide and a white brush.
  explicit Canvas(Form& form);
  ~Canvas() override;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int OuterWidth() const override { return form_.OuterWidth(); }
  int OuterHeight() const override { return form_.OuterHeight(); }
  void SetPenColor(Rgb color) override;
  void SetPenWidth(int width) override;
  void SetBrushColor(Rgb color) override;
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void Rectangle(int x1, int y1, int x2, int y2) override;
  void Ellipse(int x1, int y1, int x2, int y2) override;

  // What has been drawn so far.
  const QImage& Image();

 private:
  friend class Display;
  friend class Form;
  // Readies the image for drawing: the window's size, and a mark for the
  // next screen refresh.
  void Touch();
  // Paints the pixels from (left, top) to (right, bottom), both included,
  // as far as they lie in the image.
  void Fill(int left, int top, int right, int bottom, QRgb color);
  QPainter& Painter();
  void EndPainting();
  void Resize(int width, int height);

  // Rectangles of one colour that the image is known to hold as they were
  // last filled, the most recent first. A plot repeats much of what it drew
  // the generation before: the phase diagram's frame, and the strip's
  // eraser band, which moves less than a pixel per generation. A fill that
  // lies within a known area of its colour writes nothing, and a solid
  // rectangle that overlaps one only writes the columns it adds. Drawing
  // anything else over a known area forgets it.
  struct KnownArea {
    int left, top, right, bottom;  // both corners included
    QRgb color;
    bool used;
  };
  static constexpr int KnownAreas = 8;
  static constexpr int SmallestKnownArea = 64;  // pixels
  // Paints a rectangle of one colour, both corners included, writing only
  // what a known area with the same rows does not already hold.
  void FillSolid(int left, int top, int right, int bottom, QRgb color);
  // Writes the pixels of a rectangle already clipped to the image.
  void WritePixels(int left, int top, int right, int bottom, QRgb color);
  void Remember(const KnownArea& area);
  // Forgets the known areas that pixels of another colour from (left, top)
  // to (right, bottom) change.
  void Overdraw(int left, int top, int right, int bottom, QRgb color);
  void ForgetKnownAreas();

  Form& form_;
  QColor background_;
  QImage image_;
  KnownArea known_[KnownAreas] = {};
  int nextKnown_ = 0;  // the place to take next once all are in use
  QPainter painter_;
  QRgb penColor_;
  QRgb brushColor_;
  int penWidth_ = 1;
  bool painterStale_ = true;  // the painter's pen and brush need setting
  // Pens and brushes for the painter, made once per colour and reused:
  // changing a pen's colour in place would allocate at every change.
  std::vector<QPen> pens_;
  std::vector<QBrush> brushes_;
  int currentX_ = 0, currentY_ = 0;
  bool dirty_ = false;
};

// Where messages go. The program shows them in a modal message box;
// tests and scripts install a sink of their own.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

// nullptr restores the message box.
void SetMessageSink(MessageSink* sink);
// Tells the user something and waits until it has been seen.
void ShowMessage(const std::string& text);

// A file dialog that asks where to save something.
struct SaveFileRequest {
  std::string caption;        // the dialog's title
  std::string suggestedName;  // offered in the working folder
  std::string filter;         // such as "PNG images (*.png)"
  std::string suffix;         // such as "png", added to a name without one
};

// Where file dialogs go. The program shows a modal file dialog; tests and
// scripts install a sink of their own that answers it.
class FileDialogSink {
 public:
  virtual ~FileDialogSink() = default;
  // The path chosen, or nothing when the dialog is cancelled.
  virtual std::optional<std::string> ChooseFileToSave(const SaveFileRequest& request) = 0;
};

// nullptr restores the file dialog.
void SetFileDialogSink(FileDialogSink* sink);
// Asks the user for a file to save to; nothing when the user cancels. A
// name chosen without an extension gets the request's suffix.
std::optional<std::string> ChooseFileToSave(const SaveFileRequest& request);

// Runs the pending events of every window, then returns.
void ProcessEvents();
// A function that ProcessEvents calls first, for tests and scripts that act
// from inside a run's event pump; an empty function removes it.
void SetEventPumpHook(std::function<void()> hook);

// Brings the screen up to date now: label numbers and plot images.
void RefreshDisplay();

// Ends the program's event loop as soon as control returns to it.
void Quit(int status = 0);

}  // namespace toolkit
