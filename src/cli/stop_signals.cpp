/*
 * Passes a stop signal on through two atomics: the caller's flag, reachable while the StopSignals
 * object lives, and the signal's number, which outlasts it.
 */
#include "cli/stop_signals.h"

#include <csignal>

#include "platform/stop_signals.h"

namespace {
// Written by the handler; only lock-free atomics may be.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<std::atomic<bool>*>::is_always_lock_free);
std::atomic<std::atomic<bool>*> stopFlag{nullptr};
std::atomic<int> received{0};

void OnStopSignal(int signal) {
  int none = 0;
  // Succeeds only while received is 0, so a SIGTERM after a SIGINT leaves SIGINT recorded.
  received.compare_exchange_strong(none, signal);
  if (std::atomic<bool>* stop = stopFlag.load()) *stop = true;
}
}  // namespace

StopSignals::StopSignals(std::atomic<bool>& stop) {
  // Set before the handler is installed, so that the first signal finds the flag.
  stopFlag = &stop;
  platform::HandleStopRequests(OnStopSignal);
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
