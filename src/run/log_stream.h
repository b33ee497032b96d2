// The log: a header line per run and one line per generation, each line
// ended by a line feed and handed to the system at once, so the file on
// disk always ends with the last complete line.
//
// Numbers are written as a standard output stream writes them by default:
// integers in plain decimal, doubles as printf's "%g" (six significant
// digits, trailing zeros dropped).
//
// A log file has one writer: it is locked (platform/log_file.h) before it is
// emptied, and a file that another run holds is left as it is and counts as
// a log that cannot be opened. Devices and pipes are neither locked nor
// emptied.
//
// A log that cannot be opened or written falls silent: later writes do
// nothing, and the first failure is kept, with the file's name and the
// system's reason, for the program to report. A line that was written only
// in part (a full disk, the file-size limit) is cut off again, so that even
// then the file ends with its last complete line.
#pragma once

#include <string>

inline constexpr const char* LogFileName = "logout.txt";
inline constexpr const char* LogHeader = "generation   fA   fP  fPA   num_of_groups_having_a_war";
// The reason given for a log file that another run holds.
inline constexpr const char* LogInUseReason = "in use by another run";

class LogStream {
 public:
  LogStream() = default;
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  ~LogStream() { Close(); }

  // Opens the file for writing, locks it and empties it; false (and
  // failure()) if not. Before it is locked, nothing in the file is changed.
  bool Open(const std::string& path);
  // Writes to the process's standard output instead of a file.
  void OpenStandardOutput();
  void Close();

  void WriteHeader();
  void WriteGeneration(int generation, double fA, double fP, double fPA, int wars);

  bool failed() const { return !failure_.empty(); }
  // "name: reason" of the first failure; empty while there is none.
  const std::string& failure() const { return failure_; }

 private:
  void WriteLine(const char* text, std::size_t length);
  void CutBack(std::size_t partLength);
  void Fail(int error);
  void Fail(const char* reason);

  int fd_ = -1;
  bool ownsFd_ = false;
  std::string name_;
  std::string failure_;
};

// One generation's line, without the line feed; returns its length.
// `out` must hold at least GenerationLineCapacity characters.
inline constexpr std::size_t GenerationLineCapacity = 128;
std::size_t FormatGenerationLine(char* out, int generation, double fA, double fP, double fPA, int wars);
