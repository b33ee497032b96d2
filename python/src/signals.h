// Ctrl-C during long calls. The engine runs with the interpreter lock
// released; Python runs its signal handlers (SIGINT's raises
// KeyboardInterrupt) only when the main thread asks with the lock held. So
// every 50 ms the caller's thread takes the lock and asks; when a handler
// raises, the runs are told to stop at the end of their generation, waited
// for, and the exception goes on to Python.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace py = pybind11;

// How often the handlers run during a long call.
inline constexpr std::chrono::milliseconds SignalInterval{50};

// For a thread that runs the engine itself with the lock released: Raised()
// is asked once per generation, and runs Python's signal handlers at most
// every SignalInterval.
class SignalWatch {
 public:
  SignalWatch() = default;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

  // Whether a handler has raised; the exception is kept for Throw().
  bool Raised() {
    if (raised_) return true;
    if (++calls_ % 16 != 0) return false;
    return Check();
  }
  bool raised() const { return raised_; }
  // With the lock held: raises the kept exception.
  [[noreturn]] void Throw();

 private:
  bool Check();

  bool raised_ = false;
  unsigned calls_ = 0;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + SignalInterval;
  PyObject *type_ = nullptr, *value_ = nullptr, *trace_ = nullptr;
};

// Runs `work` on `threads` threads of their own while the calling thread,
// which holds the lock, waits for them: every SignalInterval it runs
// Python's signal handlers and then `tick` (a progress bar, with the lock
// held). When a handler or `tick` raises, `stop` is set and the threads are
// waited for before the exception goes on; so is the first exception that
// `work` throws, once every thread has ended. A thread that cannot start
// stops the others as well (RuntimeError).
void RunOnThreads(int threads, const std::function<void()>& work, std::atomic<bool>& stop,
                  const std::function<void()>& tick);
