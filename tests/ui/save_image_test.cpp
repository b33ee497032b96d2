// Save image… on the plot windows' context menus: the menu a right click
// opens, the file dialog's request and answers, the PNG file written, a file
// that cannot be written, and a save in the middle of a run.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace {

const QString SaveImage = QStringLiteral("Save image\u2026");

struct PlotWindow {
  const char* name;
  toolkit::Form& (*form)(ProgramWindows&);
  toolkit::Canvas& (*canvas)(ProgramWindows&);
  const char* suggestedName;
};
void PrintTo(const PlotWindow& value, std::ostream* out) { *out << value.name; }

const PlotWindow Strip{"Strip", [](ProgramWindows& w) -> toolkit::Form& { return w.Form3.Form; },
                       [](ProgramWindows& w) -> toolkit::Canvas& { return w.Form3.Canvas; },
                       "population-frequencies.png"};
const PlotWindow Phase{"Phase", [](ProgramWindows& w) -> toolkit::Form& { return w.Form4.Form; },
                       [](ProgramWindows& w) -> toolkit::Canvas& { return w.Form4.Canvas; }, "phase-diagram.png"};

class SaveImageTest : public DesktopTest {
 protected:
  // Generations whose frequencies wander over the whole of both plots.
  void DrawPlots(int first, int last) {
    for (int g = first; g <= last; ++g) {
      const double fA = 0.5 + 0.45 * std::sin(g / 7.0), fP = 0.5 + 0.45 * std::cos(g / 11.0);
      Main().PlotGeneration(g, {fA, fP, fA * fP});
    }
  }

  // A right click as the mouse makes it, through the window system: the
  // context menu that opened, or nullptr.
  static QMenu* RightClick(toolkit::Form& form, QPoint at) {
    QWindow* window = form.Widget().windowHandle();
    if (window == nullptr) {
      ADD_FAILURE() << "the window is not shown";
      return nullptr;
    }
    QTest::mouseClick(window, Qt::RightButton, {}, at);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }

  static std::vector<QString> Commands(const QMenu& menu) {
    std::vector<QString> texts;
    for (const QAction* action : menu.actions()) texts.push_back(action->text());
    return texts;
  }

  // Clicks the menu's command with that text; false if there is none.
  static bool Choose(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
      if (action->text() != text) continue;
      QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
      return true;
    }
    return false;
  }

  QDir Folder() const { return QDir(QString::fromStdString(FolderPath())); }
  std::string InFolder(const char* name) const { return Folder().filePath(QString::fromUtf8(name)).toStdString(); }

  // What the test's folder holds besides the log.
  QStringList FilesInFolder() const {
    QStringList files = Folder().entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    files.removeAll(QStringLiteral("logout.txt"));
    return files;
  }
};

class PlotWindowSaveTest : public SaveImageTest, public ::testing::WithParamInterface<PlotWindow> {
 protected:
  void SetUp() override {
    SaveImageTest::SetUp();
    Click(Main().Button2);  // shows the plot windows
    DrawPlots(0, 300);
  }

  toolkit::Form& Form() { return GetParam().form(*windows); }
  toolkit::Canvas& Canvas() { return GetParam().canvas(*windows); }
  QPoint Middle() { return Form().Widget().rect().center(); }

  // A saved image is what the window shows: its drawing, and over it the
  // window's labels (the phase diagram's axis letters), whose places hold
  // some pixels the drawing has not.
  void ExpectWhatTheWindowShows(const QImage& saved) {
    const QImage image = saved.convertToFormat(QImage::Format_RGB32);
    const QImage& drawing = Canvas().Image();
    ASSERT_EQ(image.size(), drawing.size());
    std::vector<QRect> labels;
    for (const QLabel* label : Form().Widget().findChildren<QLabel*>()) labels.push_back(label->geometry());
    std::vector<int> letterPixels(labels.size(), 0);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const auto label = std::find_if(labels.begin(), labels.end(), [&](const QRect& r) { return r.contains(x, y); });
        if (label == labels.end()) {
          ASSERT_EQ(image.pixel(x, y), drawing.pixel(x, y)) << x << ", " << y;
        } else {
          letterPixels[label - labels.begin()] += image.pixel(x, y) != drawing.pixel(x, y);
        }
      }
    }
    for (int pixels : letterPixels) EXPECT_GT(pixels, 0) << "a label is missing from the image";
  }

  // Right-clicks the window and chooses Save image…, with the answer given
  // for the file dialog.
  void SaveWithAnswer(std::optional<std::string> answer) {
    fileDialogs.answers.push_back(std::move(answer));
    QMenu* menu = RightClick(Form(), Middle());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Choose(*menu, SaveImage));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(fileDialogs.answers.empty()) << "the dialog was not asked";
  }
};

TEST_P(PlotWindowSaveTest, RightClickOpensAMenuWithSaveImageOnly) {
  QMenu* menu = RightClick(Form(), Middle());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->parentWidget(), &Form().Widget());
  EXPECT_EQ(Commands(*menu), std::vector<QString>{SaveImage});
  menu->close();

  // The window keeps its design: nothing shown but the plot and the phase
  // diagram's axis letters, and the client area as before.
  for (const QWidget* child : Form().Widget().findChildren<QWidget*>())
    EXPECT_TRUE(!child->isVisible() || qobject_cast<const QLabel*>(child) != nullptr)
        << child->metaObject()->className();
  EXPECT_EQ(Canvas().Image().size(), Form().Widget().size());
  EXPECT_TRUE(fileDialogs.requests.empty());
  EXPECT_TRUE(messages.texts.empty());
}

TEST_P(PlotWindowSaveTest, SaveImageWritesWhatTheWindowShowsAndReplacesAnEarlierFile) {
  const std::string path = InFolder("plot.png");
  SaveWithAnswer(path);

  ASSERT_EQ(fileDialogs.requests.size(), 1u);
  const toolkit::SaveFileRequest& request = fileDialogs.requests[0];
  EXPECT_EQ(request.caption, "Save image");
  EXPECT_EQ(request.suggestedName, GetParam().suggestedName);
  EXPECT_EQ(request.filter, "PNG images (*.png)");
  EXPECT_EQ(request.suffix, "png");

  const QSize client(Form().OuterWidth() - toolkit::FrameWidth, Form().OuterHeight() - toolkit::FrameHeight);
  QImage saved(QString::fromStdString(path), "png");
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), client);
  ExpectWhatTheWindowShows(saved);
  EXPECT_TRUE(messages.texts.empty());

  // More generations, and a second save over the first file.
  DrawPlots(301, 700);
  const QImage before = saved;
  SaveWithAnswer(path);
  saved = QImage(QString::fromStdString(path), "png");
  ExpectWhatTheWindowShows(saved);
  EXPECT_NE(saved, before);
  EXPECT_EQ(FilesInFolder(), QStringList{"plot.png"}) << "no temporary file is left behind";
}

TEST_P(PlotWindowSaveTest, NameWithoutExtensionGetsPng) {
  SaveWithAnswer(InFolder("plot"));
  EXPECT_EQ(FilesInFolder(), QStringList{"plot.png"});
  ExpectWhatTheWindowShows(QImage(QString::fromStdString(InFolder("plot.png")), "png"));
  EXPECT_TRUE(messages.texts.empty());
}

TEST_P(PlotWindowSaveTest, CancellingTheDialogWritesNothing) {
  SaveWithAnswer(std::nullopt);
  EXPECT_EQ(fileDialogs.requests.size(), 1u);
  EXPECT_TRUE(FilesInFolder().isEmpty());
  EXPECT_TRUE(messages.texts.empty());
}

TEST_P(PlotWindowSaveTest, ImageThatCannotBeSavedIsReportedAndNothingIsWritten) {
  ASSERT_TRUE(Folder().mkdir("taken.png"));
  const std::string missingFolder = InFolder("no-such-folder/plot.png");
  const std::string folder = InFolder("taken.png");
  SaveWithAnswer(missingFolder);
  SaveWithAnswer(folder);

  EXPECT_EQ(messages.texts,
            (std::vector<std::string>{"Cannot save the image " + missingFolder + ": No such file or directory",
                                      "Cannot save the image " + folder + ": Filename refers to a directory"}));
  EXPECT_EQ(FilesInFolder(), QStringList{"taken.png"});
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
}

INSTANTIATE_TEST_SUITE_P(PlotWindows, PlotWindowSaveTest, ::testing::Values(Strip, Phase),
                         [](const auto& info) { return std::string(info.param.name); });

// A right click on the phase diagram's axis letters, which lie over the
// plot, opens the window's menu as well.
TEST_F(SaveImageTest, RightClickOnAnAxisLetterOpensThePhaseDiagramsMenu) {
  Click(Main().Button2);
  for (QPoint letter : {QPoint(100, 225), QPoint(4, 80)}) {
    SCOPED_TRACE(std::to_string(letter.x()) + ", " + std::to_string(letter.y()));
    ASSERT_NE(windows->Form4.Form.Widget().childAt(letter), nullptr);
    QMenu* menu = RightClick(windows->Form4.Form, letter);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Commands(*menu), std::vector<QString>{SaveImage});
    menu->close();
  }
}

TEST_F(SaveImageTest, MainWindowHasNoContextMenu) {
  QWidget& window = Main().Form.Widget();
  // An empty place, and a label.
  for (QPoint at : {QPoint(300, 160), Main().Label2.Widget().geometry().center()}) {
    EXPECT_EQ(RightClick(Main().Form, at), nullptr) << at.x() << ", " << at.y();
  }
  EXPECT_TRUE(window.findChildren<QMenu*>().isEmpty());
  EXPECT_TRUE(fileDialogs.requests.empty());
}

// A save at generation 20 of a run: the file holds the plot as it was then,
// and the run goes on as it would have without the save. The reference is
// the same first run of a fresh program with no save.
TEST_F(SaveImageTest, SaveDuringARunLeavesTheRunAsItWas) {
  constexpr int Generations = 40;
  const std::string path = InFolder("during.png");
  QImage atSave;
  AtGeneration(20, [&] {
    fileDialogs.answers.push_back(path);
    QMenu* menu = RightClick(windows->Form3.Form, QPoint(300, 80));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Choose(*menu, SaveImage));
    atSave = windows->Form3.Canvas.Image().copy();
  });
  Click(Main().Button2);
  Run(Generations);
  const std::vector<std::string> logWithSave = LogLines();
  const QImage stripAfter = windows->Form3.Canvas.Image().copy();
  const QImage phaseAfter = windows->Form4.Canvas.Image().copy();

  ASSERT_EQ(fileDialogs.requests.size(), 1u);
  EXPECT_EQ(QImage(QString::fromStdString(path), "png").convertToFormat(QImage::Format_RGB32), atSave);
  EXPECT_NE(atSave, stripAfter) << "the run drew on after the save";
  EXPECT_TRUE(messages.texts.empty());

  windows.reset();
  ASSERT_TRUE(log.Open(LogPath()));
  windows = std::make_unique<ProgramWindows>(log);
  windows->Start();
  Click(Main().Button2);
  Run(Generations);
  EXPECT_EQ(logWithSave, LogLines());
  EXPECT_EQ(stripAfter, windows->Form3.Canvas.Image());
  EXPECT_EQ(phaseAfter, windows->Form4.Canvas.Image());
  EXPECT_EQ(fileDialogs.requests.size(), 1u);
}

}  // namespace
