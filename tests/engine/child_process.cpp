/*
 * Runs a program in a forked child and gathers how it ended and what it wrote. The constructor
 * prepares the output files, the optional pipe and the argument vector before the fork; the child
 * then sets up its descriptors, signals and limit and execs. Wait reaps the process and reads the
 * files back, so call it once; without it, the destructor kills and reaps the child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {
// An anonymous file for one of the child's outputs.
int AnonymousFile() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("no temporary file");
  // The duplicate outlives fclose, and the unnamed file lasts until its last descriptor closes.
  const int fd = ::dup(fileno(file));
  std::fclose(file);
  return fd;
}

// The child shares this descriptor's file offset, which its writes leave at the end, hence the
// rewind.
std::string ReadAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}
}  // namespace

ChildProcess::ChildProcess(const Launch& launch) {
  out_ = AnonymousFile();
  err_ = AnonymousFile();
  int pipeEnds[2] = {-1, -1};
  if (launch.stdoutToPipe && ::pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");

  std::vector<std::string> words{launch.program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  // argv points into words, so words must not change before exec; building both here keeps
  // allocation out of the child.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    if (::chdir(launch.folder.c_str()) != 0) ::_exit(127);
    ::dup2(launch.stdoutToPipe ? pipeEnds[1] : out_, STDOUT_FILENO);
    ::dup2(err_, STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    // After the dup2 calls, or they would open these descriptors again.
    for (const int fd : launch.closed) ::close(fd);
    // An ignored signal stays ignored across exec, so it is reset here.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (const int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM}) ::sigaction(s, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.fileSizeLimit) {
      const rlimit limit{static_cast<rlim_t>(*launch.fileSizeLimit), static_cast<rlim_t>(*launch.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // While the parent held a write end, a reader of the pipe would never see end of file.
  if (launch.stdoutToPipe) {
    ::close(pipeEnds[1]);
    pipe_ = pipeEnds[0];
  }
}

ChildProcess::~ChildProcess() {
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ClosePipe();
  ::close(out_);
  ::close(err_);
}

void ChildProcess::ClosePipe() {
  if (pipe_ >= 0) ::close(pipe_);
  pipe_ = -1;
}

void ChildProcess::Signal(int signal) const { ::kill(pid_, signal); }

Outcome ChildProcess::Wait(std::chrono::seconds allowed) {
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Keeps the destructor from signalling a reaped pid, which the system may reuse.
  waited_ = true;
  Outcome outcome;
  outcome.signalled = WIFSIGNALED(status);
  // SIGKILL, number 9, gives 137.
  outcome.status = outcome.signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  outcome.out = ReadAll(out_);
  outcome.err = ReadAll(err_);
  return outcome;
}

Outcome RunToEnd(const Launch& launch) { return ChildProcess(launch).Wait(); }

bool WaitForFileSize(const std::string& path, long bytes, std::chrono::seconds allowed) {
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  struct stat status;
  // A file that does not exist yet counts as too short.
  while (::stat(path.c_str(), &status) != 0 || status.st_size < bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
