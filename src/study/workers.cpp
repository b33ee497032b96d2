/*
 * Runs one function on several threads and carries the first exception out to the caller.
 */
#include "study/workers.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

std::string RunWorkers(int jobs, const std::function<void()>& work, std::atomic<bool>& stop) {
  std::mutex lock;
  std::exception_ptr failure;
  const auto guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard<std::mutex> guard(lock);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };
  std::string threadError;
  std::vector<std::thread> workers;
  for (int j = 1; j < jobs && !stop.load(); ++j) {
    try {
      workers.emplace_back(guarded);
    } catch (const std::system_error& e) {
      threadError = "cannot start worker " + std::to_string(j + 1) + " of " + std::to_string(jobs) + ": " +
                    e.code().message();
      stop = true;
      break;
    }
  }
  // The calling thread is worker 1, so the work is called even when no thread could start.
  guarded();
  // Joining comes before the rethrow because the threads use this function's locals by reference.
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  return threadError;
}
