// Running one of the project's programs from a test, as a user or a script
// would: in a folder, with its output collected.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"

struct ProgramOutcome {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out, err;
};

// Text quoted for the shell: one word, nothing expanded.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `program` with these arguments in `folder`, its standard output and
// error kept apart.
inline ProgramOutcome RunProgramIn(const std::filesystem::path& folder, const std::string& program,
                                   const std::vector<std::string>& args) {
  std::string command = "cd " + ShellQuoted(folder.string()) + " && " + ShellQuoted(program);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  command += " > .stdout 2> .stderr";
  const int status = std::system(command.c_str());
  ProgramOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadFile(folder / ".stdout");
  outcome.err = ReadFile(folder / ".stderr");
  std::filesystem::remove(folder / ".stdout");
  std::filesystem::remove(folder / ".stderr");
  return outcome;
}
