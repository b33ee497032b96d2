// The two programs as a user starts them, each in a process of its own: a
// run from the window logs the same bytes as the batch command, the log is
// emptied at start, and closing the main window ends the program.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <string>

namespace {

struct Finished {
  bool ended;
  int status;
  QByteArray standardError;
};

// Starts the desktop program in the folder with the script; waits until it
// ends, or kills it after the time allowed.
Finished RunDesktop(const QString& folder, const QString& script, int allowedMilliseconds = 60000) {
  QProcess process;
  process.setWorkingDirectory(folder);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("PA_DESKTOP_SCRIPT", script);
  process.setProcessEnvironment(environment);
  process.start(DESKTOP_PROGRAM, {});
  const bool ended = process.waitForFinished(allowedMilliseconds);
  if (!ended) {
    process.kill();
    process.waitForFinished();
  }
  return {ended, process.exitCode(), process.readAllStandardError()};
}

int RunBatch(const QString& folder, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(BATCH_PROGRAM, arguments);
  if (!process.waitForFinished(60000)) return -1;
  return process.exitCode();
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(cannot be read)";
  return file.readAll();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(QDir(folder_.path()).mkpath("window"));
    ASSERT_TRUE(QDir(folder_.path()).mkpath("batch"));
  }
  QString Window() const { return folder_.filePath("window"); }
  QString Batch() const { return folder_.filePath("batch"); }
  QByteArray WindowLog() const { return Contents(folder_.filePath("window/logout.txt")); }

  QTemporaryDir folder_;
};

struct SameRun {
  const char* name;
  const char* script;
  QStringList batchArguments;
};
void PrintTo(const SameRun& value, std::ostream* out) { *out << value.name; }

class SameLogTest : public ProgramTest, public ::testing::WithParamInterface<SameRun> {};

TEST_P(SameLogTest, RunFromTheWindowLogsTheSameBytesAsTheBatchCommand) {
  const Finished desktop = RunDesktop(Window(), GetParam().script);
  ASSERT_TRUE(desktop.ended);
  EXPECT_EQ(desktop.status, 0) << desktop.standardError.toStdString();
  ASSERT_EQ(RunBatch(Batch(), GetParam().batchArguments), 0);

  const QByteArray log = WindowLog();
  EXPECT_GT(log.count('\n'), 300);
  EXPECT_TRUE(log == Contents(folder_.filePath("batch/logout.txt"))) << "the logs differ";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SameLogTest,
    ::testing::Values(
        // Two runs in a row: the second goes on from the first one's draws.
        SameRun{"TwoDefaultRuns", "setup; set txtT 300; run; run; exit", {"--generations", "300", "--runs", "2"}},
        SameRun{"OtherParameters",
                "set txtT 400; set txtGS 12; set txtMig 0.1; set txtB 0.05; set txtMW 0.3; set txtML 1; "
                "set txtIA 0.7; run; exit",
                {"--generations", "400", "--group-size", "12", "--migration", "0.1", "--benefit", "0.05",
                 "--delta-f", "0.3", "--delta-c", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, StartEmptiesTheLog) {
  QFile old(folder_.filePath("window/logout.txt"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("the log of an earlier start\n");
  old.close();

  const Finished desktop = RunDesktop(Window(), "exit");
  ASSERT_TRUE(desktop.ended);
  EXPECT_EQ(desktop.status, 0);
  EXPECT_EQ(WindowLog(), QByteArray());
}

class EndDuringRunTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

// A run of ten million generations would take many minutes: the program
// must end at the generation where its main window is closed.
TEST_P(EndDuringRunTest, ProgramEndsAtTheNextGeneration) {
  const Finished desktop =
      RunDesktop(Window(), QString("set txtT 10000000; generation 40 %1; run").arg(GetParam()), 30000);
  ASSERT_TRUE(desktop.ended) << "still running";
  EXPECT_EQ(desktop.status, 0);
  const QByteArray log = WindowLog();
  EXPECT_EQ(log.count('\n'), 1 + 40);
  EXPECT_TRUE(log.endsWith("\n39   ") || log.contains("\n39   ")) << "generations 0 to 39 are logged";
}

INSTANTIATE_TEST_SUITE_P(Closes, EndDuringRunTest, ::testing::Values("exit", "close"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(ProgramTest, LogThatCannotBeOpenedIsReportedAndTheProgramRuns) {
  ASSERT_TRUE(QDir(Window()).mkdir("logout.txt"));
  const Finished desktop = RunDesktop(Window(), "set txtT 5; run; run; exit");
  ASSERT_TRUE(desktop.ended);
  EXPECT_EQ(desktop.status, 0);
  const QByteArray expected = "message: Cannot write the log logout.txt: Is a directory\n";
  EXPECT_EQ(desktop.standardError.count(expected), 1) << desktop.standardError.toStdString();
}

}  // namespace
