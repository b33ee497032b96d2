// What the study command's tests share: running the command, a study
// folder's contents, and a run's files.
#pragma once

#include <fcntl.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program.h"
#include "study/csv.h"

namespace study_test {

namespace fs = std::filesystem;

// Two points, three replicates each: six short runs, of 240 agents.
inline constexpr const char* SmallStudy = R"(name = "small"
generations = 300
replicates = 3
summary-from = 100

[parameters]
migration = [0.1, 0.4]
group-size = 12
)";

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline ProgramOutcome StudyCommand(const fs::path& folder, const std::vector<std::string>& args) {
  return RunProgramIn(folder, PA_STUDY_COMMAND, args);
}

// Starts the study command in `folder` without waiting for it, its standard
// error into `errors` (or /dev/null); `prepare` runs in the child first
// (a resource limit, say). Returns its process id.
inline pid_t StartStudy(const fs::path& folder, const std::vector<std::string>& args,
                        const fs::path& errors = "/dev/null", const std::function<void()>& prepare = {}) {
  std::vector<std::string> all = {PA_STUDY_COMMAND};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::chdir(folder.c_str()) != 0) ::_exit(126);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int out = ::open("/dev/null", O_WRONLY);
  if (err < 0 || out < 0 || ::dup2(err, 2) < 0 || ::dup2(out, 1) < 0) ::_exit(126);
  if (prepare) prepare();
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// The exit status of a child, or 128 + the signal that ended it.
inline int Wait(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every file of a study's folder, its path relative to the folder and its
// text; the seconds column of the tables and records is left out, as the
// one thing that may differ between two runs of a study, and so are the
// records set aside.
inline std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), folder).string();
    if (name.rfind("runs/set-aside/", 0) == 0) continue;
    std::string text = ReadFile(entry.path());
    if (entry.path().extension() == ".csv") {
      std::string withoutSeconds;
      for (const std::vector<std::string>& row : ReadCsv(text)) {
        const bool hasSeconds = !row.empty() && (row.back() == "seconds" || name.rfind("runs", 0) == 0);
        for (std::size_t i = 0; i + (hasSeconds ? 1 : 0) < row.size(); ++i) withoutSeconds += row[i] + ",";
        withoutSeconds += "\n";
      }
      text = withoutSeconds;
    }
    files[name] = text;
  }
  return files;
}

// The rows of a CSV file; a header-less table when it cannot be read.
inline std::vector<std::vector<std::string>> CsvRows(const fs::path& file) { return ReadCsv(ReadFile(file)); }

// A column of a table by its header.
inline std::size_t Column(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
  const auto& header = rows.at(0);
  return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
}

// A run's file in a study's folder, found by the run's key in runs.csv:
// runs/run-KEY.EXTENSION.
inline fs::path RunFile(const fs::path& study, std::size_t run, const std::string& extension) {
  const auto rows = CsvRows(study / "runs.csv");
  const std::size_t key = Column(rows, "key");
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].at(0) == std::to_string(run)) return study / "runs" / ("run-" + rows[i].at(key) + extension);
  return study / "runs" / "no-such-run";
}

// The numbers of the runs a series file holds (its `run` variable), read
// with the netCDF library; empty when it cannot be read.
inline std::vector<long long> SeriesRuns(const fs::path& file) {
  int ncid = -1, var = -1, dim = -1;
  if (nc_open(file.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return {};
  std::size_t runs = 0;
  std::vector<long long> numbers;
  if (nc_inq_dimid(ncid, "run", &dim) == NC_NOERR && nc_inq_dimlen(ncid, dim, &runs) == NC_NOERR &&
      nc_inq_varid(ncid, "run", &var) == NC_NOERR) {
    numbers.resize(runs);
    if (runs > 0 && nc_get_var_longlong(ncid, var, numbers.data()) != NC_NOERR) numbers.clear();
  }
  nc_close(ncid);
  return numbers;
}

// The temporary files left anywhere in a folder.
inline std::vector<std::string> TemporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) names.push_back(entry.path().string());
  return names;
}

}  // namespace study_test
