#include "run/log_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

bool LogStream::Open(const std::string& path) {
  Close();
  name_ = path;
  failure_.clear();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    Fail(errno);
    return false;
  }
  ownsFd_ = true;
  return true;
}

void LogStream::OpenStandardOutput() {
  Close();
  name_ = "standard output";
  failure_.clear();
  fd_ = STDOUT_FILENO;
  ownsFd_ = false;
}

void LogStream::Close() {
  if (fd_ >= 0 && ownsFd_ && ::close(fd_) != 0 && !failed()) Fail(errno);
  fd_ = -1;
  ownsFd_ = false;
}

void LogStream::Fail(int error) {
  if (failure_.empty()) failure_ = name_ + ": " + std::strerror(error);
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
  ownsFd_ = false;
}

void LogStream::WriteLine(const char* text, std::size_t length) {
  if (fd_ < 0) return;
  while (length > 0) {
    const ssize_t written = ::write(fd_, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void LogStream::WriteHeader() {
  char line[GenerationLineCapacity];
  const std::size_t length = std::strlen(LogHeader);
  std::memcpy(line, LogHeader, length);
  line[length] = '\n';
  WriteLine(line, length + 1);
}

void LogStream::WriteGeneration(int generation, double fA, double fP, double fPA, int wars) {
  char line[GenerationLineCapacity];
  const std::size_t length = FormatGenerationLine(line, generation, fA, fP, fPA, wars);
  line[length] = '\n';
  WriteLine(line, length + 1);
}

namespace {
char* Append(char* out, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}
char* AppendInt(char* out, int value) {
  return std::to_chars(out, out + 12, value).ptr;
}
// "%g": general notation, six significant digits.
char* AppendDouble(char* out, double value) {
  return std::to_chars(out, out + 32, value, std::chars_format::general, 6).ptr;
}
}  // namespace

std::size_t FormatGenerationLine(char* out, int generation, double fA, double fP, double fPA, int wars) {
  char* p = out;
  p = AppendInt(p, generation);
  p = Append(p, "   ");
  p = AppendDouble(p, fA);
  p = Append(p, "   ");
  p = AppendDouble(p, fP);
  p = Append(p, "    ");
  p = AppendDouble(p, fPA);
  p = Append(p, "    ");
  p = AppendInt(p, wars);
  return static_cast<std::size_t>(p - out);
}
