// The windows as designed: the main window's controls with their places,
// texts, fonts, states and keyboard order, and the five windows' places,
// sizes, captions and colours.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "run/parameter_table.h"

namespace {

// The Qt class a control must have: QLabel, QLineEdit or QPushButton, as checked by IsKind.
enum class Kind { Label, Edit, Button };

// One row of the design. Places are relative to the parent widget, font heights are in pixels, and
// the texts are UTF-8, which matters for the Greek letters.
struct ControlDesign {
  const char* name;  // empty for the two unnamed labels, found by their text
  Kind kind;
  int left, top, width, height;
  const char* text;
  int fontHeight;
  bool enabled;
};

// The main window as designed. Labels grow to fit their text, so for them
// the width is the least one.
const ControlDesign mainWindowControls[] = {
    {"Label2", Kind::Label, 16, 8, 56, 13, "# of Groups", 11, true},
    {"txtNumG", Kind::Edit, 96, 8, 41, 21, "20", 11, false},
    {"Label3", Kind::Label, 16, 32, 52, 13, "Group Size", 11, true},
    {"txtGS", Kind::Edit, 96, 32, 41, 21, "26", 11, true},
    {"Label4", Kind::Label, 16, 56, 43, 13, "Migration", 11, true},
    {"txtMig", Kind::Edit, 96, 56, 41, 21, "0.25", 11, true},
    {"Label5", Kind::Label, 16, 80, 41, 13, "Mutation", 11, true},
    {"txtMu", Kind::Edit, 96, 80, 41, 21, "0.005", 11, true},
    {"Label9", Kind::Label, 160, 8, 7, 16, "\u03BA", 13, true},
    {"txtK", Kind::Edit, 184, 8, 41, 21, "1", 11, false},
    {"Label10", Kind::Label, 160, 32, 5, 16, "\u03B4", 13, true},
    {"Label17", Kind::Label, 168, 40, 3, 13, "f", 11, true},
    {"txtMW", Kind::Edit, 184, 32, 41, 21, "0.14", 11, true},
    {"Label11", Kind::Label, 160, 56, 5, 16, "\u03B4", 13, true},
    {"Label18", Kind::Label, 168, 64, 6, 13, "c", 11, true},
    {"txtML", Kind::Edit, 184, 56, 41, 21, "2.5", 11, true},
    {"Label12", Kind::Label, 248, 8, 74, 13, "initial seed for A", 11, true},
    {"txtIA", Kind::Edit, 328, 8, 49, 21, "0", 11, true},
    {"Label13", Kind::Label, 248, 32, 74, 13, "initial seed for P", 11, true},
    {"txtIP", Kind::Edit, 328, 32, 49, 21, "0", 11, true},
    {"", Kind::Label, 248, 56, 79, 13, "Total Generation", 11, true},
    {"txtT", Kind::Edit, 328, 56, 49, 21, "50000", 11, true},
    {"Label6", Kind::Label, 16, 120, 7, 13, "B", 11, true},
    {"txtB", Kind::Edit, 32, 120, 57, 21, "0.02", 11, true},
    {"Label7", Kind::Label, 104, 120, 7, 13, "C", 11, true},
    {"txtC", Kind::Edit, 120, 120, 57, 21, "0.01", 11, true},
    {"", Kind::Label, 192, 120, 39, 13, "baseline", 11, true},
    {"txtBase", Kind::Edit, 240, 120, 41, 21, "1", 11, true},
    {"Label8", Kind::Label, 296, 120, 83, 13, "Exchange benefit", 11, true},
    {"txtBS", Kind::Edit, 384, 120, 41, 21, "0.001", 11, true},
    {"Label1", Kind::Label, 392, 8, 64, 16, "generation", 13, true},
    {"Label14", Kind::Label, 400, 48, 32, 13, "state 1", 11, true},
    {"Label15", Kind::Label, 400, 64, 32, 13, "state 2", 11, true},
    {"Label16", Kind::Label, 400, 88, 37, 13, "iteration", 11, true},
    {"Button2", Kind::Button, 472, 16, 73, 25, "Setup", 11, true},
    {"Button1", Kind::Button, 472, 56, 73, 25, "Run", 11, true},
    {"Button3", Kind::Button, 472, 96, 73, 25, "Stop", 11, true},
    {"Button5", Kind::Button, 560, 16, 73, 25, "Regular", 11, true},
    {"Button4", Kind::Button, 560, 56, 73, 25, "Slow", 11, true},
    {"Button6", Kind::Button, 560, 96, 73, 25, "Exit", 11, true},
};

// Searches all descendants of the window. Without a name the first label with the designed text is
// taken, so for those two labels the later text check cannot fail and a wrong text shows up as a
// null result here.
QWidget* FindControl(QWidget& window, const ControlDesign& design) {
  if (design.name[0] != '\0') return window.findChild<QWidget*>(design.name);
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->text() == QString::fromUtf8(design.text)) return label;
  return nullptr;
}

// Tries the three classes in turn, since they share no common text accessor. Another kind of
// widget, or null, gives an empty string.
QString TextOf(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  return {};
}

// A null control is of no kind, because qobject_cast passes null through.
bool IsKind(QWidget* control, Kind kind) {
  switch (kind) {
    case Kind::Label: return qobject_cast<QLabel*>(control) != nullptr;
    case Kind::Edit: return qobject_cast<QLineEdit*>(control) != nullptr;
    case Kind::Button: return qobject_cast<QPushButton*>(control) != nullptr;
  }
  // Reached only for a value outside the enumeration.
  return false;
}

using MainWindowTest = DesktopTest;

TEST_F(MainWindowTest, EveryControlHasItsDesignedKindPlaceTextFontAndState) {
  QWidget& window = Main().Form.Widget();
  for (const ControlDesign& design : mainWindowControls) {
    // Adds the text to the trace because the unnamed labels could not be told apart by name.
    SCOPED_TRACE(std::string(design.name) + " " + design.text);
    QWidget* control = FindControl(window, design);
    // Ends the test on a missing control, since the checks below dereference it.
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(IsKind(control, design.kind));
    EXPECT_EQ(TextOf(control), QString::fromUtf8(design.text));
    const QRect place = control->geometry();
    EXPECT_EQ(place.topLeft(), QPoint(design.left, design.top));
    EXPECT_EQ(place.height(), design.height);
    // A label may outgrow its designed width with the platform's font, while fields and buttons
    // keep theirs exactly: Label2 may be wider than 56, txtNumG must be 41.
    if (design.kind == Kind::Label) {
      EXPECT_GE(place.width(), design.width);
    } else {
      EXPECT_EQ(place.width(), design.width);
    }
    // Qt reports -1 here for a font sized in points, so this also requires that the size was set
    // in pixels.
    EXPECT_EQ(control->font().pixelSize(), design.fontHeight);
    EXPECT_EQ(control->isEnabled(), design.enabled);
  }
}

// The platform's sans font is wider than the lettering the window was laid
// out for: a label must still end before the field or button beside it.
// Each field starts with its parameter's default, the batch command's and
// a study's too, and a run reads the field as that parameter.
TEST_F(MainWindowTest, EveryFieldStartsWithItsParametersDefault) {
  // Goes by the parameter table, so a parameter added there is checked without a change here.
  for (const Parameter& p : ParameterTable()) {
    SCOPED_TRACE(p.initial);
    // Compared as text, not as a number: 0.5 and 0.50 would differ. The field's own text and the
    // text looked up through FieldText both have to match.
    EXPECT_EQ(Main().FieldEdit(p.field).Text(), p.initial);
    EXPECT_EQ(Main().FieldText(p.field), p.initial);
  }
}

TEST_F(MainWindowTest, NoLabelRunsIntoAFieldOrButton) {
  QWidget& window = Main().Form.Widget();
  for (QLabel* label : window.findChildren<QLabel*>()) {
    // Takes the width that the text needs in the label's font rather than the label's own width,
    // so a label too narrow for its text cannot hide a collision. Label8 starts at 296 and txtBS
    // at 384 on the same row, which leaves its text 88 pixels.
    const QRect text(label->pos(), QSize(label->fontMetrics().horizontalAdvance(label->text()), label->height()));
    for (QWidget* control : window.findChildren<QWidget*>()) {
      // Other labels and plain widgets are passed over; Label10 and Label17, for instance, are
      // laid out close together by design.
      if (qobject_cast<QLineEdit*>(control) == nullptr && qobject_cast<QPushButton*>(control) == nullptr) continue;
      EXPECT_FALSE(text.intersects(control->geometry()))
          << label->text().toStdString() << " runs into " << control->objectName().toStdString();
    }
  }
}

TEST_F(MainWindowTest, TabKeyFollowsTheDesignedOrderPastTheDisabledFields) {
  QWidget& window = Main().Form.Widget();
  // Key presses move the application's focus only within an active window, so the window is
  // activated and waited for before the first Tab.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_EQ(window.focusWidget(), &Main().Button1.Widget()) << "Run, tab index 0, has the focus at start";

  // Tab indices 0 to 19; txtNumG (6) and txtK (13) are disabled.
  const std::vector<std::string> expected = {"Button2", "Button3", "Button4", "Button5", "Button6",
                                             "txtGS",   "txtMig",  "txtMu",   "txtB",    "txtML",
                                             "txtMW",   "txtBS",   "txtIA",   "txtIP",   "txtT",
                                             "txtC",    "txtBase", "Button1"};
  std::vector<std::string> visited;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Each Tab goes to the widget that the previous one reached, so the walk follows the real
    // focus chain.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  // Compares the whole walk at once, so a failure shows the complete order and not just the first
  // wrong stop.
  EXPECT_EQ(visited, expected);
}

// Outer sizes include the window's borders and title: 8 more than the client area in width and 27
// more in height. Form3 at 703 x 175 thus has a client area of 695 x 148.
struct WindowDesign {
  const char* name;
  int left, top, outerWidth, outerHeight;
  const char* caption;
  bool white;  // the highlight colour, white in the standard scheme; else the button face
  bool shownAtStart;
};

// The rows are matched by position with the forms array in the test below, so Form3 has to stay
// ahead of Form2 in both.
const WindowDesign windowDesigns[] = {
    {"Form1", 0, 15, 660, 186, "parochial altruism", false, true},
    {"Form3", 251, 201, 703, 175, "population frequencies (blue for A's; red for P's; grey for PA's)", true, false},
    {"Form2", 304, 363, 703, 182, "Form2", false, false},
    {"Form4", 1, 201, 253, 277, "population frequencies", false, false},
    {"Form5", 304, 544, 705, 172, "Form5", true, false},
};

TEST_F(MainWindowTest, FiveWindowsHaveTheirDesignedPlaceSizeCaptionAndColour) {
  toolkit::Form* forms[] = {&windows->Form1.Form, &windows->Form3.Form, &windows->Form2.Form, &windows->Form4.Form,
                            &windows->Form5.Form};
  // Taken from the running application's palette, so the expected colour follows the platform's
  // style instead of being fixed.
  const QColor buttonFace = QApplication::palette().color(QPalette::Window);
  for (std::size_t i = 0; i < std::size(windowDesigns); ++i) {
    const WindowDesign& design = windowDesigns[i];
    toolkit::Form& form = *forms[i];
    SCOPED_TRACE(design.name);
    EXPECT_EQ(form.Widget().objectName(), design.name);
    EXPECT_EQ(form.Widget().pos(), QPoint(design.left, design.top));
    EXPECT_EQ(form.OuterWidth(), design.outerWidth);
    EXPECT_EQ(form.OuterHeight(), design.outerHeight);
    EXPECT_EQ(form.Widget().windowTitle(), QString::fromUtf8(design.caption));
    EXPECT_EQ(form.Widget().palette().color(QPalette::Window), design.white ? QColor(Qt::white) : buttonFace);
    EXPECT_EQ(form.Widget().font().pixelSize(), 11);
    EXPECT_EQ(form.Visible(), design.shownAtStart);
  }
  // The plot windows show their colour until something is drawn.
  EXPECT_EQ(windows->Form3.Canvas.Image().pixel(300, 100), qRgb(255, 255, 255));
  // Nothing has been drawn yet, so the image still has the window's own colour; Setup is what
  // turns it white.
  EXPECT_EQ(windows->Form4.Canvas.Image().pixel(100, 100), buttonFace.rgb());
}

TEST_F(MainWindowTest, PhaseDiagramCarriesItsAxisLetters) {
  struct AxisLetter {
    const char* text;
    QPoint place;
  };
  // Places are measured within Form4, whose client area is 245 x 250: one letter lies near the
  // bottom edge, the other at the left edge.
  for (const AxisLetter& letter : {AxisLetter{"a", {96, 216}}, AxisLetter{"p", {0, 72}}}) {
    SCOPED_TRACE(letter.text);
    QLabel* found = nullptr;
    // Looks for the letters by text among the labels of Form4; if none matches, found stays null
    // and the assertion below ends the test.
    for (QLabel* label : windows->Form4.Form.Widget().findChildren<QLabel*>())
      if (label->text() == letter.text) found = label;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pos(), letter.place);
    EXPECT_EQ(found->height(), 24);
    EXPECT_EQ(found->font().pixelSize(), 19);
  }
}

// A window the user makes larger draws at the new scale: its outer size
// follows, and what was drawn stays where it was.
TEST_F(MainWindowTest, ResizedPlotWindowKeepsItsDrawingAndReportsTheNewOuterSize) {
  toolkit::Canvas& canvas = windows->Form3.Canvas;
  // Draws a short horizontal line on row 20 before the resize, to have something that could move,
  // stretch or vanish.
  canvas.SetPenColor(Blue);
  canvas.MoveTo(10, 20);
  canvas.LineTo(30, 20);
  // Sets the client area, not the outer size. The frame comes on top: 800 + 8 = 808 wide and 200 +
  // 19 + 8 = 227 high.
  windows->Form3.Form.Widget().resize(800, 200);

  EXPECT_EQ(windows->Form3.Form.OuterWidth(), 800 + 2 * 4);
  EXPECT_EQ(windows->Form3.Form.OuterHeight(), 200 + 19 + 2 * 4);
  const QImage& image = canvas.Image();
  EXPECT_EQ(image.size(), QSize(800, 200));
  // Column 20 is the middle of the old line. Blue at the same pixel means the drawing was neither
  // lost nor shifted by the resize.
  EXPECT_EQ(image.pixel(20, 20), ToRgb(Blue));
  // This pixel lies outside the old 695 x 148 client area, so it checks that the added part is
  // filled with the window's white.
  EXPECT_EQ(image.pixel(750, 180), qRgb(255, 255, 255));
}

}  // namespace
