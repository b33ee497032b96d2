// Helpers started with posix_spawn, connected by a Unix stream socket.
#include "platform/helper_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

// Starts a program with one end of a socket pair as its standard input and talks to it over the
// other end. Send and Receive move exact byte counts, and Wait closes the stream, collects the
// process and tells how it ended. The three descriptors and numbers a HelperProcess holds become
// -1 when given up, so CloseStream and Wait may be called again. On the helper's side the same
// loops run on standard input, which as a socket carries bytes both ways.
extern char** environ;

namespace fs = std::filesystem;

namespace platform {

namespace {
bool SendAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL: a helper that has gone makes this fail, not end the process.
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t received = ::recv(fd, bytes, size, 0);
    if (received < 0 && errno == EINTR) continue;
    // Zero is the end of the stream. When it comes early, `data` may already hold the first part
    // of the bytes.
    if (received <= 0) return false;
    bytes += received;
    size -= static_cast<std::size_t>(received);
  }
  return true;
}

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// The first line a helper wrote to its standard error (a loader's message
// when it could not start, say), cut short; empty when it wrote nothing.
std::string FirstLine(int fd) {
  if (fd < 0) return "";
  char text[512];
  // Reads from offset 0 whatever the file's own offset, which the helper shares and has moved to
  // the end of its output.
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "";
  std::string line(text, static_cast<std::size_t>(n));
  line = line.substr(0, line.find('\n'));
  if (line.size() > 300) line = line.substr(0, 300) + "...";
  return line;
}
}  // namespace

fs::path FileOfCode(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  std::error_code error;
  // The program itself has no name in the loader's list.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self;
  }
  fs::path file = fs::absolute(map->l_name, error);
  return error ? fs::path() : file;
}

HelperProcess::HelperProcess(const fs::path& program, const std::vector<std::string>& arguments) {
  int ends[2];
  // Close-on-exec keeps the starter's end out of the helper, which would otherwise hold its own
  // stream open and never read the end of its input.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw HelperError("cannot make a stream to " + program.string() + ": " + Reason(errno));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The helper's end becomes its standard input, without close-on-exec;
  // its standard error goes to a file without a name, read if it fails.
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  if (std::FILE* errors = std::tmpfile()) {
    // A number of at least 3 keeps this descriptor clear of the standard ones: at 0, the dup2 onto
    // standard input would overwrite it before it was used. The copy also outlives the fclose
    // below.
    errors_ = ::fcntl(::fileno(errors), F_DUPFD_CLOEXEC, 3);
    std::fclose(errors);
  }
  if (errors_ >= 0) posix_spawn_file_actions_adddup2(&actions, errors_, STDERR_FILENO);
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &held);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must neither change nor go before
  // posix_spawn returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  // The starter's copy of the helper's end is closed below whether or not the start succeeded;
  // left open, it would keep Receive waiting after the helper had gone.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  // The destructor does not run when a constructor throws, so the descriptors are closed by hand
  // here. The reason is in the returned value, not in errno.
  if (spawned != 0) {
    ::close(ends[0]);
    if (errors_ >= 0) ::close(errors_);
    throw HelperError("cannot start " + program.string() + ": " + Reason(spawned));
  }
  process_ = child;
  stream_ = ends[0];
}

HelperProcess::~HelperProcess() { Wait(); }

bool HelperProcess::Send(const void* data, std::size_t size) { return stream_ >= 0 && SendAll(stream_, data, size); }

bool HelperProcess::Receive(void* data, std::size_t size) { return stream_ >= 0 && ReceiveAll(stream_, data, size); }

void HelperProcess::CloseStream() {
  if (stream_ >= 0) ::close(stream_);
  stream_ = -1;
}

std::string HelperProcess::Wait() {
  // Closing comes before waiting: a helper that reads until its input ends would otherwise wait
  // for the starter while the starter waits for it.
  CloseStream();
  if (process_ < 0) return "";
  int status = 0;
  while (::waitpid(process_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once collected, the number may be given to another process, so it must not be waited for
  // again.
  process_ = -1;
  const std::string said = FirstLine(errors_);
  if (errors_ >= 0) ::close(errors_);
  errors_ = -1;
  std::string ending;
  if (WIFSIGNALED(status)) {
    ending = "ended with signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return "";
  } else {
    ending = "ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return said.empty() ? ending : ending + ": " + said;
}

bool SendToStarter(const void* data, std::size_t size) { return SendAll(STDIN_FILENO, data, size); }
bool ReceiveFromStarter(void* data, std::size_t size) { return ReceiveAll(STDIN_FILENO, data, size); }

}  // namespace platform
