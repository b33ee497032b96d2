/*
 * Reads the log file afresh on each call and turns each data line into the number before its first
 * space; a missing file gives no lines.
 */
#include "desktop_fixture.h"

#include <fstream>

std::vector<std::string> DesktopTest::LogLines() const {
  std::ifstream in(LogPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<int> DesktopTest::LoggedGenerations() const {
  std::vector<int> generations;
  for (const std::string& line : LogLines())
    generations.push_back(line == LogHeader ? -1 : std::stoi(line.substr(0, line.find(' '))));
  return generations;
}
