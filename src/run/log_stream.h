// The log: a header line per run and one line per generation, each line
// ended by a line feed and handed to the system at once, so the file on
// disk always ends with the last complete line.
//
// Numbers are written as a standard output stream writes them by default:
// integers in plain decimal, doubles as printf's "%g" (six significant
// digits, trailing zeros dropped).
//
// A log that cannot be opened or written falls silent: later writes do
// nothing, and the first failure is kept, with the file's name and the
// system's reason, for the program to report.
#pragma once

#include <string>

inline constexpr const char* LogFileName = "logout.txt";
inline constexpr const char* LogHeader = "generation   fA   fP  fPA   num_of_groups_having_a_war";

class LogStream {
 public:
  LogStream() = default;
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  ~LogStream() { Close(); }

  // Opens the file for writing, emptying it; false (and failure()) if not.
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
  void Fail(int error);

  int fd_ = -1;
  bool ownsFd_ = false;
  std::string name_;
  std::string failure_;
};

// One generation's line, without the line feed; returns its length.
// `out` must hold at least GenerationLineCapacity characters.
inline constexpr std::size_t GenerationLineCapacity = 128;
std::size_t FormatGenerationLine(char* out, int generation, double fA, double fP, double fPA, int wars);
