#include "batch/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace {
// Written by the handler; only lock-free atomics may be.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<RunControl*>::is_always_lock_free);
std::atomic<RunControl*> controlled{nullptr};
std::atomic<int> received{0};

void OnStopSignal(int signal) {
  int none = 0;
  received.compare_exchange_strong(none, signal);
  if (RunControl* control = controlled.load()) control->stopRequested = true;
}

void Handle(int signal) {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The log's writes go on after the handler rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}
}  // namespace

StopSignals::StopSignals(RunControl& control) {
  controlled = &control;
  Handle(SIGINT);
  Handle(SIGTERM);
}

StopSignals::~StopSignals() { controlled = nullptr; }

int StopSignals::Received() { return received.load(); }

const char* StopSignals::Name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}
