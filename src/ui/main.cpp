// parochial-altruism: the desktop program. The user types the model's
// parameters into the main window and presses Run; the run is logged to
// "logout.txt" in the working directory and drawn live in two plot windows.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <stdexcept>

#include "model/kernels/kernel_set.h"
#include "run/log_stream.h"
#include "platform/process_start.h"
#include "ui/display_start.h"
#include "ui/forms.h"
#include "ui/script.h"

namespace {
// Set to anything but 0 or empty, it turns the vector kernels off.
constexpr const char* PortableVariable = "PAROCHIAL_ALTRUISM_PORTABLE";
}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken
  // by a file, the log for one, and Qt's warnings would end up in it.
  if (!platform::OpenStandardDescriptors()) return 1;
  platform::IgnoreWriteSignals();

  // The portable mode: the model's plain code without its vector kernels,
  // with the same results.
  KernelSet kernels = RunnableKernels();
  if (const char* portable = std::getenv(PortableVariable); portable != nullptr && *portable != '\0' &&
      std::string_view(portable) != "0")
    kernels = NoKernels;

  // A run lets the window system's events through once per generation.
  // Qt's own event dispatcher does that in a fraction of the time of the
  // GLib one, and the program needs nothing that only GLib's offers.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");

  int status = 0;
  LogStream logStream;
  {
    // Without a display the program ends here, with a line that says so.
    DisplayStartGuard displayStart;
    QApplication application(argc, argv);
    displayStart.Release();
    QApplication::setApplicationName("parochial-altruism");

    // The log is opened, and emptied, once the program is sure to run, and
    // before the windows. A log that cannot be opened, or that another run
    // holds, is reported once the main window is up, and the program runs
    // without it.
    logStream.Open(LogFileName);
    // Only the main window ends the program, whatever other window is open.
    QApplication::setQuitOnLastWindowClosed(false);

    ProgramWindows windows(logStream);
    windows.Form1.kernels = kernels;
    std::unique_ptr<DesktopScript> script;
    try {
      script = DesktopScript::FromEnvironment(windows);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "%s: %s\n", ScriptVariable, e.what());
      return 2;
    }
    windows.Start();
    if (script) script->Start();
    status = QApplication::exec();
  }
  logStream.Close();
  return status;
}
