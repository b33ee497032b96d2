/*
 * Writes files whole or not at all, and reads them with a limit on their size. A PendingFile
 * collects its text in a temporary file in the target's own folder; Commit flushes and closes it,
 * renames it over the target and then flushes the folder, so that the new name never reaches the
 * disk before its contents. An open descriptor marks a file not yet committed, which is what the
 * destructor goes by.
 */
#include "study/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {
std::string Reason(int error) { return std::strerror(error); }

// This host's name as part of a file name: the characters that are safe there.
std::string HostPart() {
  char name[256] = {};
  // One byte less than the array is offered, so the zeroed last byte still ends the name if it is
  // cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  std::string part;
  for (const char* c = name; *c != '\0'; ++c) {
    const bool safe = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
    part += safe ? *c : '_';
  }
  return part.empty() ? "host" : part;
}

// Flushes a folder's entries (a rename in it) to the disk. File systems
// that cannot flush a folder say so with EINVAL; there is nothing more to do.
int FlushFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  return error;
}
}  // namespace

// For out/runs.csv this gives a name such as out/.runs.csv.tmp-node1-4711-0. It stays in the
// target's folder because rename cannot cross file systems; the atomic counter keeps threads of
// one process apart.
fs::path TemporaryPathFor(const fs::path& path) {
  static const std::string host = HostPart();
  static std::atomic<unsigned long> counter{0};
  const std::string name = "." + path.filename().string() + std::string(TemporaryMark) + host + "-" +
                           std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

int RenameDurably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return FlushFolder(to.parent_path());
}

PendingFile::PendingFile(fs::path path) : path_(std::move(path)), temporary_(TemporaryPathFor(path_)) {
  // O_EXCL makes an existing file of that name an error instead of writing into it.
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) Fail(errno);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

void PendingFile::Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (written == 0) Fail(EIO);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PendingFile::Commit(FolderSync folderSync) {
  int error = 0;
  if (::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  // Cleared even when close failed, since the descriptor is gone either way: the destructor must
  // neither close it again nor unlink after the rename. The first error is the one reported.
  fd_ = -1;
  if (error == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary_.c_str());
    Fail(error);
  }
  // The file is in place; a folder that cannot be flushed is still reported.
  if (folderSync == FolderSync::Later) return;
  if (const int folderError = FlushFolder(path_.parent_path()); folderError != 0) Fail(folderError);
}

void PendingFile::Fail(int error) { throw OutputError("cannot write " + path_.string() + ": " + Reason(error)); }

void WriteFileAtomically(const fs::path& path, std::string_view text) {
  PendingFile file(path);
  file.Write(text);
  file.Commit();
}

std::string ReadFileBounded(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the type check below
  // then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OutputError("cannot read " + path.string() + ": " + Reason(errno));
  auto fail = [&](const std::string& why) {
    ::close(fd);
    throw OutputError("cannot read " + path.string() + ": " + why);
  };
  struct stat status;
  if (::fstat(fd, &status) != 0) fail(Reason(errno));
  if (S_ISDIR(status.st_mode)) fail("it is a folder, not a file");
  if (!S_ISREG(status.st_mode)) fail("it is not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > limit)
    fail("it holds " + std::to_string(status.st_size) + " bytes, more than the " + std::to_string(limit) +
         " such a file may hold");
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(Reason(errno));
    }
    if (n == 0) break;
    // The file may grow after fstat, so the limit is applied again to the bytes that really
    // arrive.
    if (text.size() + static_cast<std::size_t>(n) > limit)
      fail("it holds more than the " + std::to_string(limit) + " bytes such a file may hold");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void RemoveTemporaryFiles(const fs::path& folder, std::string_view prefix) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Both marks of TemporaryPathFor are required, so an ordinary hidden file stays. The prefix is
    // compared from the second character, after the dot: "runs" matches
    // .runs.csv.tmp-node1-4711-0.
    if (name.rfind('.', 0) != 0 || name.find(TemporaryMark) == std::string::npos) continue;
    if (name.compare(1, prefix.size(), prefix) != 0) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}
