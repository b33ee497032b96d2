#include "run/log_stream.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/decimal.h"
#include "platform/log_file.h"

bool LogStream::Open(const std::string& path) {
  Close();
  name_ = path;
  failure_.clear();
  // Not emptied on opening: the file may be another run's, which it stays
  // unless the lock is ours.
  fd_ = platform::OpenLogFile(path);
  if (fd_ < 0) {
    Fail(errno);
    return false;
  }
  ownsFd_ = true;
  int error = 0;
  if (!platform::IsRegularFile(fd_, error)) {
    if (error == 0) return true;
    Fail(error);
    return false;
  }
  if (const int locked = platform::TryLockExclusively(fd_); locked != 0) {
    if (locked == platform::LockIsTaken) Fail(LogInUseReason);
    else Fail(locked);
    return false;
  }
  if (const int resized = platform::ResizeFile(fd_, 0); resized != 0) {
    Fail(resized);
    return false;
  }
  return true;
}

void LogStream::OpenStandardOutput() {
  Close();
  name_ = "standard output";
  failure_.clear();
  fd_ = platform::StandardOutputDescriptor();
  ownsFd_ = false;
}

void LogStream::Close() {
  if (fd_ >= 0 && ownsFd_) {
    const int closed = platform::CloseFile(fd_);
    if (closed != 0 && !failed()) Fail(closed);
  }
  fd_ = -1;
  ownsFd_ = false;
}

void LogStream::Fail(int error) { Fail(std::strerror(error)); }

void LogStream::Fail(const char* reason) {
  if (failure_.empty()) failure_ = name_ + ": " + reason;
  if (fd_ >= 0 && ownsFd_) platform::CloseFile(fd_);
  fd_ = -1;
  ownsFd_ = false;
}

// The first partLength bytes of a line reached the file before a write
// failed: they are cut off again. The file's offset stands just after
// them, wherever the file began for this log (standard output may have
// been opened for appending, and may be shared with standard error).
void LogStream::CutBack(std::size_t partLength) {
  if (partLength == 0) return;
  int error = 0;
  if (!platform::IsRegularFile(fd_, error)) return;
  const std::int64_t end = platform::CurrentOffset(fd_);
  if (end < static_cast<std::int64_t>(partLength)) return;
  platform::ResizeFile(fd_, end - static_cast<std::int64_t>(partLength));
}

void LogStream::WriteLine(const char* text, std::size_t length) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t written = platform::WriteSome(fd_, text + done, length - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // Nothing written with no error would be tried again forever.
    const int error = written < 0 ? errno : EIO;
    CutBack(done);
    Fail(error);
    return;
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
char* AppendDouble(char* out, double value) { return platform::WriteGeneral(out, value, 6); }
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
