// A program of the project's own started to do one piece of work for the
// process that starts it, and a stream between the two. It is started as a
// new program (never a copy of the starting process, which may run other
// threads), so that it begins with nothing of the starter's but the
// stream, its standard output, its environment and its limits.
//
// The interface holds no system's types: one implementation per system
// stands beside this header (posix/helper_process_posix.cpp: posix_spawn
// and a Unix socket).
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// The file of the program or shared library that holds the code at
// `address`: the running program's own file for code linked into it, a
// library's for code in a library loaded later (a Python extension
// module). Empty when it cannot be told.
std::filesystem::path FileOfCode(const void* address);

// A helper that could not be started, with the system's reason.
class HelperError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HelperProcess {
 public:
  // Starts `program` with these arguments, its standard input one end of
  // a stream whose other end this holds; what it writes to its standard
  // error is kept, and told with how it ended when it did not end well.
  // Interrupts (SIGINT, SIGTERM) are held back from it: it is the
  // starter's to end it, by closing the stream. Throws HelperError.
  HelperProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  // Closes the stream and waits for the helper to end.
  ~HelperProcess();

  // The whole of `size` bytes; false when the helper has gone.
  bool Send(const void* data, std::size_t size);
  // Exactly `size` bytes; false when the helper has gone or closed the stream first.
  bool Receive(void* data, std::size_t size);
  // Closes this end: the helper reads the end of its input.
  void CloseStream();
  // Waits for the helper to end (closing the stream first): "" when it
  // exited with status 0, else how it ended ("ended with signal 9
  // (Killed)", "ended with status 127: ..." and the first line it wrote to
  // its standard error).
  std::string Wait();

 private:
  int process_ = -1;  // while it is not waited for
  int stream_ = -1;
  int errors_ = -1;   // what it writes to its standard error
};

// In the helper: its standard input as the stream to its starter.
bool SendToStarter(const void* data, std::size_t size);
bool ReceiveFromStarter(void* data, std::size_t size);

}  // namespace platform
