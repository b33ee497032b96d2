#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/stop_signals.h"

namespace platform {
namespace {
std::atomic<void (*)(int)> stopHandler{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  void (*handler)(int) = stopHandler.load();
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      handler(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      handler(SIGTERM);
      // Returning would end the process at once: this thread waits while
      // the main thread ends the generation and the process.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

void HandleStopRequests(void (*handler)(int signal)) {
  stopHandler = handler;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace platform
