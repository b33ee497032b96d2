#include <signal.h>

#include "platform/stop_signals.h"

namespace platform {

void HandleStopRequests(void (*handler)(int signal)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Writes go on after the handler rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
