/*
 * Queues Qt's messages in a list, then restores the earlier handler and replays the list through
 * it. A fatal message instead prints one line built from the environment and ends the process at
 * once. The list and the saved handler are shared file-wide, so a second guard made while one is
 * active would save HoldBack itself as the earlier handler.
 */
#include "ui/display_start.h"

#include <QMessageLogContext>
#include <QMessageLogger>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
// A message held back, with copies of its context's texts.
struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};

std::mutex heldMutex;
std::vector<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;

// Turns the empty string that HoldBack stored for a null pointer back into null.
const char* Text(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void HoldBack(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // The platform plugin could not be started: the program cannot run.
    // Nothing has been opened yet, and the half-made application object
    // is left as it is.
    std::fprintf(stderr, "%s\n", DisplayStartGuard::NoDisplayMessage().c_str());
    // std::_Exit need not flush open streams, so the line is pushed out first.
    std::fflush(stderr);
    std::_Exit(NoDisplayStatus);
  }
  std::lock_guard lock(heldMutex);
  held.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                  context.category ? context.category : "", context.line, text});
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace

DisplayStartGuard::DisplayStartGuard() { previousHandler = qInstallMessageHandler(HoldBack); }

void DisplayStartGuard::Release() {
  // The destructor calls this again after an explicit release.
  if (!active_) return;
  active_ = false;
  // Must precede the replay, or HoldBack would queue the same messages again.
  qInstallMessageHandler(previousHandler);
  std::vector<HeldMessage> messages;
  {
    std::lock_guard lock(heldMutex);
    messages.swap(held);
  }
  for (const HeldMessage& m : messages) {
    const QMessageLogger logger(Text(m.file), m.line, Text(m.function), Text(m.category));
    switch (m.type) {
      case QtDebugMsg: logger.debug("%s", qUtf8Printable(m.text)); break;
      case QtInfoMsg: logger.info("%s", qUtf8Printable(m.text)); break;
      case QtWarningMsg: logger.warning("%s", qUtf8Printable(m.text)); break;
      case QtCriticalMsg: logger.critical("%s", qUtf8Printable(m.text)); break;
      // Not reached, as HoldBack exits before queuing a fatal message.
      case QtFatalMsg: break;
    }
  }
}

std::string DisplayStartGuard::NoDisplayMessage() {
  // With QT_QPA_PLATFORM=xcb and no DISPLAY, this becomes "QT_QPA_PLATFORM=xcb, DISPLAY is not
  // set".
  std::string where;
  if (const std::string platform = Variable("QT_QPA_PLATFORM"); !platform.empty())
    where = "QT_QPA_PLATFORM=" + platform + ", ";
  const std::string display = Variable("DISPLAY");
  where += display.empty() ? "DISPLAY is not set" : "DISPLAY=" + display;
  return "parochial-altruism: needs a display for its windows, and none could be opened (" + where +
         "). Without a display, run the simulation with the batch command parochial-altruism-batch "
         "(parochial-altruism-batch --help lists its options).";
}
