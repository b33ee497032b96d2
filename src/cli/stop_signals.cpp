/*
 * Passes a stopping signal from the handler to ordinary code through two process-wide atomics: a
 * pointer to the caller's flag and the number of the first signal. As there is one pointer, a
 * second StopSignals object would take over from the first.
 */
#include "cli/stop_signals.h"

#include <signal.h>

namespace {
// Written by the handler; only lock-free atomics may be.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<std::atomic<bool>*>::is_always_lock_free);
std::atomic<std::atomic<bool>*> stopFlag{nullptr};
std::atomic<int> received{0};

void OnStopSignal(int signal) {
  int none = 0;
  // Succeeds only while received is 0, so SIGINT followed by SIGTERM still reads as SIGINT.
  received.compare_exchange_strong(none, signal);
  if (std::atomic<bool>* stop = stopFlag.load()) *stop = true;
}

void Handle(int signal) {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Writes go on after the handler rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}
}  // namespace

StopSignals::StopSignals(std::atomic<bool>& stop) {
  // Set before the handlers are installed, so that the first signal they catch finds the flag.
  stopFlag = &stop;
  Handle(SIGINT);
  Handle(SIGTERM);
}

StopSignals::~StopSignals() { stopFlag = nullptr; }

int StopSignals::Received() { return received.load(); }

const char* StopSignals::Name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}
