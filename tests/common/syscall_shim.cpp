// A library that tests preload into the programs they start
// (LD_PRELOAD), to see the order of the calls by which the programs make
// files durable and to make folders that cannot be flushed:
//
//   PA_SHIM_LOG=FILE           appends a line to FILE for every call of
//                              fsync ("fsync PATH" or "fsync-folder PATH"),
//                              rename ("rename FROM TO"), and fork ("fork"),
//                              fields apart by tabs, paths absolute
//   PA_SHIM_FOLDER_FSYNC=NAME  makes fsync of a folder fail with EINVAL or
//                              ENOTSUP, as on a file system that cannot
//                              flush folders
//
// Each line is written with one write on a file open for appending, so the
// lines of many threads and processes never mix.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void Log(const std::string& line) {
  const char* file = std::getenv("PA_SHIM_LOG");
  if (file == nullptr || file[0] == '\0') return;
  const int saved = errno;
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
  }
  errno = saved;
}

std::string Absolute(const char* path) {
  if (path == nullptr) return "";
  if (path[0] == '/') return path;
  char folder[PATH_MAX];
  if (::getcwd(folder, sizeof folder) == nullptr) return path;
  return std::string(folder) + "/" + path;
}

std::string PathOf(int fd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n < 0 ? std::string("?") : std::string(path, static_cast<std::size_t>(n));
}
}  // namespace

extern "C" {

int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  struct stat status;
  const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  Log(std::string(folder ? "fsync-folder\t" : "fsync\t") + PathOf(fd));
  if (folder) {
    const char* failure = std::getenv("PA_SHIM_FOLDER_FSYNC");
    if (failure != nullptr && std::strcmp(failure, "EINVAL") == 0) {
      errno = EINVAL;
      return -1;
    }
    if (failure != nullptr && std::strcmp(failure, "ENOTSUP") == 0) {
      errno = ENOTSUP;
      return -1;
    }
  }
  return real(fd);
}

int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  Log("rename\t" + Absolute(from) + "\t" + Absolute(to));
  return real(from, to);
}

pid_t fork() {
  static const auto real = Next<pid_t (*)()>("fork");
  Log("fork");
  return real();
}

}  // extern "C"
