// A program started in a process of its own, as a shell or a script would
// start it, with what the tests vary: descriptors closed, a file-size limit,
// standard output on a pipe. Standard output and standard error are kept
// in anonymous temporary files (or a pipe), never in the folder it runs in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string folder;           // the working directory
  std::vector<int> closed;      // standard descriptors closed in the child
  std::optional<long> fileSizeLimit;  // RLIMIT_FSIZE, in bytes
  bool stdoutToPipe = false;    // standard output on a pipe the test reads
};

struct Outcome {
  // As a shell reports it: the exit status, or 128 + the signal that ended it.
  int status = -1;
  bool signalled = false;
  std::string out, err;
};

class ChildProcess {
 public:
  // Starts the program. The child starts with SIGPIPE, SIGXFSZ, SIGINT and
  // SIGTERM at their default actions and no signal blocked, whatever the
  // test process has, and with no descriptor but the standard ones.
  explicit ChildProcess(const Launch& launch);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the standard output pipe (with stdoutToPipe).
  int stdoutPipe() const { return pipe_; }
  void ClosePipe();
  void Signal(int signal) const;

  // Waits until the process ends; after `allowed` it is killed, and the
  // outcome says it was killed. Standard output is empty with stdoutToPipe.
  Outcome Wait(std::chrono::seconds allowed = std::chrono::seconds(120));

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, pipe_ = -1;
  bool waited_ = false;
};

// Runs the program to its end.
Outcome RunToEnd(const Launch& launch);

// Waits until the file holds at least `bytes` bytes, or the time allowed
// has passed; true in the first case.
bool WaitForFileSize(const std::string& path, long bytes, std::chrono::seconds allowed = std::chrono::seconds(120));
