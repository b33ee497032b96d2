// A fixture with the program's five windows, the main window on the
// (offscreen) screen, the log in a fresh folder, messages recorded instead
// of shown, file dialogs answered by the test, and actions that run from
// inside a run's event pump at a chosen generation.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/log_stream.h"
#include "run/plots.h"
#include "run/run_driver.h"
#include "ui/forms.h"
#include "ui/toolkit.h"

class RecordedMessages final : public toolkit::MessageSink {
 public:
  void ShowMessage(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// Answers the file dialogs in the user's place, in the order the answers
// were given; nothing is a cancelled dialog. A dialog that finds no answer
// fails the test and is cancelled.
class FileDialogAnswers final : public toolkit::FileDialogSink {
 public:
  std::optional<std::string> ChooseFileToSave(const toolkit::SaveFileRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) {
      ADD_FAILURE() << "a file dialog \"" << request.caption << "\" that the test does not answer";
      return std::nullopt;
    }
    std::optional<std::string> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }

  std::deque<std::optional<std::string>> answers;
  std::vector<toolkit::SaveFileRequest> requests;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(log.Open(LogPath()));
    toolkit::SetMessageSink(&messages);
    toolkit::SetFileDialogSink(&fileDialogs);
    toolkit::SetEventPumpHook([this] { OnEventPump(); });
    windows = std::make_unique<ProgramWindows>(log);
    windows->Start();
  }

  void TearDown() override {
    toolkit::SetEventPumpHook({});
    windows.reset();
    toolkit::SetFileDialogSink(nullptr);
    toolkit::SetMessageSink(nullptr);
    log.Close();
  }

  TForm1& Main() { return windows->Form1; }

  std::string LogPath() const { return QDir(folder_.path()).filePath("logout.txt").toStdString(); }
  std::string FolderPath() const { return folder_.path().toStdString(); }

  std::vector<std::string> LogLines() const;
  // The generation numbers of the log's data lines, in order; -1 for a header.
  std::vector<int> LoggedGenerations() const;

  void Click(toolkit::Button& button) { QTest::mouseClick(&button.Widget(), Qt::LeftButton); }

  // Presses Run with the given number of generations; returns when the run ends.
  void Run(int generations) {
    Main().txtT.SetText(std::to_string(generations));
    pumps_ = 0;
    Click(Main().Button1);
  }

  // Calls the action from the event pump at the start of the generation,
  // before the run looks at its flags, as a click during the run would be.
  void AtGeneration(int generation, std::function<void()> action) {
    actions_[generation].push_back(std::move(action));
  }

  LogStream log;  // the program's log, in the test's folder
  std::unique_ptr<ProgramWindows> windows;
  RecordedMessages messages;
  FileDialogAnswers fileDialogs;

 private:
  // Run pumps events twice before the first generation, then once at the
  // start of every generation.
  void OnEventPump() {
    const auto due = actions_.find(++pumps_ - 3);
    if (due == actions_.end()) return;
    const auto actions = std::move(due->second);
    actions_.erase(due);
    for (const auto& action : actions) action();
  }

  QTemporaryDir folder_;
  int pumps_ = 0;
  std::map<int, std::vector<std::function<void()>>> actions_;
};

// Colours of the plots as they are stored in the images.
inline QRgb ToRgb(Rgb color) { return qRgb(color.red, color.green, color.blue); }
