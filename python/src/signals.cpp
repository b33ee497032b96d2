/*
 * Lets long engine calls answer to Python's signals, in two ways. A thread that runs the engine
 * itself polls a SignalWatch, which keeps a raised exception until the lock is held again.
 * RunOnThreads instead starts a Crew, waits in short intervals without the lock, and asks for
 * signals between them. In both, the exception is set aside while the work stops, and raised only
 * on the calling thread.
 */
#include "signals.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Only an exception kept but never thrown is left to release, and its references need the lock.
SignalWatch::~SignalWatch() {
  if (type_ != nullptr || value_ != nullptr || trace_ != nullptr) {
    const py::gil_scoped_acquire gil;
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(trace_);
  }
}

bool SignalWatch::Check() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  next_ = now + SignalInterval;
  const py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return false;
  // Takes the exception out of the interpreter, so that none is pending while the engine finishes
  // its generation.
  PyErr_Fetch(&type_, &value_, &trace_);
  raised_ = true;
  return true;
}

void SignalWatch::Throw() {
  PyErr_Restore(type_, value_, trace_);
  // PyErr_Restore took over the references, so the destructor must not release them again.
  type_ = value_ = trace_ = nullptr;
  throw py::error_already_set();
}

namespace {
// The threads of one call, and what they report.
class Crew {
 public:
  // Keeps only a reference, so the function must outlive the crew.
  explicit Crew(const std::function<void()>& work) : work_(work) {}
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  // Waits for the threads without the lock, should anything leave early.
  ~Crew() {
    const py::gil_scoped_release released;
    Join();
  }

  void Start() {
    threads_.emplace_back([this] {
      try {
        work_();
      } catch (...) {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      const std::lock_guard<std::mutex> guard(mutex_);
      // Counted under the mutex, so that Wait cannot miss the last thread between its test and its
      // sleep.
      ++ended_;
      ended_signal_.notify_all();
    });
  }
  // Without the lock: true when every thread has ended, false after the interval.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_signal_.wait_for(lock, SignalInterval, [&] { return ended_ == threads_.size(); });
  }
  void Join() {
    // A second call does nothing, which the destructor relies on after a normal end.
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  std::exception_ptr failure() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return failure_;
  }

 private:
  const std::function<void()>& work_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ended_signal_;
  std::size_t ended_ = 0;
  std::exception_ptr failure_;
};

// Stops the threads and waits for them, keeping the Python exception that
// is set meanwhile; then raises it.
[[noreturn]] void StopAndRaise(Crew& crew, std::atomic<bool>& stop) {
  stop = true;
  PyObject *type, *value, *trace;
  // Fetched before the lock is released, as the error indicator belongs to this Python thread.
  PyErr_Fetch(&type, &value, &trace);
  {
    const py::gil_scoped_release released;
    crew.Join();
  }
  PyErr_Restore(type, value, trace);
  throw py::error_already_set();
}
}  // namespace

void RunOnThreads(int threads, const std::function<void()>& work, std::atomic<bool>& stop,
                  const std::function<void()>& tick) {
  Crew crew(work);
  for (int t = 0; t < threads; ++t) {
    try {
      crew.Start();
    } catch (const std::system_error& e) {
      // Set before joining, or the threads already started would first finish all their work.
      stop = true;
      {
        const py::gil_scoped_release released;
        crew.Join();
      }
      throw std::runtime_error("cannot start thread " + std::to_string(t + 1) + " of " + std::to_string(threads) +
                               ": " + e.code().message() + "; try fewer jobs");
    }
  }
  for (;;) {
    bool ended;
    {
      const py::gil_scoped_release released;
      ended = crew.Wait();
    }
    // Asked before the loop can end, so a signal during the last interval still counts.
    if (PyErr_CheckSignals() != 0) StopAndRaise(crew, stop);
    if (tick) {
      try {
        tick();
      } catch (py::error_already_set& e) {
        e.restore();
        StopAndRaise(crew, stop);
      } catch (...) {
        stop = true;
        {
          const py::gil_scoped_release released;
          crew.Join();
        }
        throw;
      }
    }
    if (ended) break;
  }
  {
    const py::gil_scoped_release released;
    crew.Join();
  }
  if (const std::exception_ptr failure = crew.failure()) std::rethrow_exception(failure);
}
