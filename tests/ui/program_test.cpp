// The two programs as a user starts them, each in a process of its own: a
// run from the window logs the same bytes as the batch command, the log is
// emptied at start, and closing the main window ends the program. And the
// process around the desktop program: closed standard descriptors, a
// file-size limit, a log that another run holds, and no display.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Finished {
  bool ended;
  int status;
  QByteArray standardError;
  bool crashed = false;  // ended by a signal
};

// How the desktop program is started, beyond its folder and script.
struct Start {
  QStringList unset;                       // environment variables removed
  QList<QPair<QString, QString>> set;      // and set (after QT_QPA_PLATFORM=offscreen)
  std::vector<int> closed;                 // standard descriptors closed
  long fileSizeLimit = -1;                 // RLIMIT_FSIZE in bytes; -1 for none
};

// The desktop program, started in the folder with the script.
void StartDesktop(QProcess& process, const QString& folder, const QString& script, const Start& start = {}) {
  process.setWorkingDirectory(folder);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("PA_DESKTOP_SCRIPT", script);
  for (const QString& name : start.unset) environment.remove(name);
  for (const auto& [name, value] : start.set) environment.insert(name, value);
  process.setProcessEnvironment(environment);
  // In the child, once its standard descriptors are set up, just before
  // the program starts.
  process.setChildProcessModifier([closed = start.closed, limit = start.fileSizeLimit] {
    for (const int fd : closed) ::close(fd);
    ::signal(SIGXFSZ, SIG_DFL);
    if (limit >= 0) {
      const rlimit fileSize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      ::setrlimit(RLIMIT_FSIZE, &fileSize);
    }
  });
  process.start(DESKTOP_PROGRAM, {});
}

// Starts the desktop program; waits until it ends, or kills it after the
// time allowed.
Finished RunDesktop(const QString& folder, const QString& script, const Start& start = {},
                    int allowedMilliseconds = 60000) {
  QProcess process;
  StartDesktop(process, folder, script, start);
  const bool ended = process.waitForFinished(allowedMilliseconds);
  if (!ended) {
    process.kill();
    process.waitForFinished();
  }
  return {ended, process.exitCode(), process.readAllStandardError(), process.exitStatus() == QProcess::CrashExit};
}

Finished RunDesktop(const QString& folder, const QString& script, int allowedMilliseconds) {
  return RunDesktop(folder, script, Start{}, allowedMilliseconds);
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

// ---------------------------------------------------------------- the process

// The batch command's log of that many generations (of one run, or of two
// in a row), written in the batch folder.
QByteArray BatchLog(const QString& folder, int generations, int runs = 1) {
  EXPECT_EQ(RunBatch(folder, {"--generations", QString::number(generations), "--runs", QString::number(runs)}), 0);
  return Contents(folder + "/logout.txt");
}

// A file with some text, held locked as a running program holds its log.
class HeldFile {
 public:
  HeldFile(const QString& path, const QByteArray& text) {
    fd_ = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ok_ = fd_ >= 0 && ::write(fd_, text.constData(), text.size()) == text.size() &&
          ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Started with standard descriptors closed, the program opens /dev/null on
// them before anything else: what it writes on standard error (here the
// script's messages) does not end up in the log.
TEST_F(ProgramTest, ClosedStandardDescriptors) {
  const QByteArray expected = BatchLog(Batch(), 5);
  for (const std::vector<int>& closed : {std::vector<int>{2}, {0, 2}, {1, 2}, {0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    Start start;
    start.closed = closed;
    const Finished desktop = RunDesktop(Window(), "set txtT 5; run; set txtGS 51; run; exit", start);
    ASSERT_TRUE(desktop.ended);
    EXPECT_EQ(desktop.status, 0);
    EXPECT_EQ(WindowLog().toStdString(), expected.toStdString());
  }
}

// A file-size limit: the log is cut back to its last complete line, the
// program says once that it cannot write it, and goes on running.
TEST_F(ProgramTest, FileSizeLimit) {
  const QByteArray full = BatchLog(Batch(), 3000, 2);
  constexpr long limit = 20001;
  Start start;
  start.fileSizeLimit = limit;
  const Finished desktop = RunDesktop(Window(), "set txtT 3000; run; run; exit", start);
  ASSERT_TRUE(desktop.ended);
  EXPECT_FALSE(desktop.crashed);
  EXPECT_EQ(desktop.status, 0);
  EXPECT_EQ(desktop.standardError.count("message: Cannot write the log logout.txt: File too large\n"), 1)
      << desktop.standardError.toStdString();
  const QByteArray log = WindowLog();
  EXPECT_TRUE(log.endsWith('\n'));
  EXPECT_LE(log.size(), limit);
  EXPECT_GT(log.size() + 64, limit) << "only the last line is cut";
  EXPECT_TRUE(full.startsWith(log)) << "the log is the run's beginning";
}

// A log that another process holds is left as it is; the program says so
// in its message and runs without a log.
TEST_F(ProgramTest, LogHeldByAnotherProcess) {
  const QByteArray other = "the log of a run that goes on\n";
  HeldFile held(folder_.filePath("window/logout.txt"), other);
  ASSERT_TRUE(held.ok());
  const Finished desktop = RunDesktop(Window(), "set txtT 5; run; run; exit");
  ASSERT_TRUE(desktop.ended);
  EXPECT_EQ(desktop.status, 0);
  EXPECT_EQ(desktop.standardError.count("message: Cannot write the log logout.txt: in use by another run\n"), 1)
      << desktop.standardError.toStdString();
  EXPECT_EQ(WindowLog().toStdString(), other.toStdString());
}

// Two desktop programs in one folder: the second leaves the first one's log
// alone.
TEST_F(ProgramTest, TwoProgramsInOneFolder) {
  QProcess first;
  StartDesktop(first, Window(), "set txtT 100000000; run");
  ASSERT_TRUE(first.waitForStarted());
  for (int waited = 0; WindowLog().size() < 20000 && waited < 120000; waited += 10) QThread::msleep(10);
  ASSERT_GE(WindowLog().size(), 20000) << "the first run does not start";

  const Finished second = RunDesktop(Window(), "set txtT 5; run; exit");
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.standardError.count("message: Cannot write the log logout.txt: in use by another run\n"), 1)
      << second.standardError.toStdString();

  first.kill();
  first.waitForFinished();
  // One line per write: what the first program wrote is a run's beginning.
  const QByteArray log = WindowLog();
  EXPECT_TRUE(log.endsWith('\n'));
  const QByteArray expected = BatchLog(Batch(), log.count('\n') - 1);
  EXPECT_TRUE(log == expected) << "not one run's complete lines";
}

// Without a display the program says in one line that it needs one and
// what to use instead, ends with a failure, and leaves the log of an
// earlier start as it was.
TEST_F(ProgramTest, NoDisplay) {
  // A display number that no server answers.
  int free = 90;
  while (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(free)) || QFile::exists(QString("/tmp/.X%1-lock").arg(free)))
    ++free;
  struct Case {
    const char* name;
    QList<QPair<QString, QString>> display;
  };
  const Case cases[] = {
      {"DISPLAY not set", {}},
      {"DISPLAY unreachable", {{"DISPLAY", QString(":%1").arg(free)}}},
  };
  const QByteArray earlier = "the log of an earlier start\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile old(folder_.filePath("window/logout.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write(earlier);
    old.close();

    Start start;
    start.unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    start.set = c.display;
    start.set.append(qMakePair(QString("QT_QPA_PLATFORM"), QString("xcb")));
    const Finished desktop = RunDesktop(Window(), "set txtT 5; run; exit", start);
    ASSERT_TRUE(desktop.ended);
    EXPECT_FALSE(desktop.crashed) << "aborted";
    EXPECT_NE(desktop.status, 0);
    const QByteArray message = desktop.standardError;
    EXPECT_EQ(message.count('\n'), 1) << message.toStdString();
    EXPECT_TRUE(message.endsWith('\n'));
    EXPECT_TRUE(message.contains("needs a display")) << message.toStdString();
    EXPECT_TRUE(message.contains("parochial-altruism-batch")) << message.toStdString();
    EXPECT_EQ(WindowLog().toStdString(), earlier.toStdString());
  }
}

}  // namespace
