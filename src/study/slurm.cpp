/*
 * Submits a study to Slurm as two jobs by writing two bash scripts and running sbatch twice.
 * SubmitStudy finds sbatch, takes the lock on the folder's tables, writes the study and the
 * scripts under slurm/, prepares the folder, then submits an array job and a second job that
 * depends on the id read from the first one's output. The helpers search the PATH, run a program
 * while collecting its output, and escape text for bash or for sbatch's file patterns. What the
 * folder held is noted before each step that may add to it, so that a refusal can be undone.
 */
#include "study/slurm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "study/folder_lock.h"

namespace fs = std::filesystem;

// Passed to the child, which thus runs in this process's environment. POSIX leaves the declaration
// to the program.
extern char** environ;

namespace {
// A program found on the PATH, or an empty path.
fs::path FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    // An empty PATH entry stands for the current folder, as POSIX has it: "/a::/b" tries /a, then
    // ".", then /b. An unset PATH counts as one empty entry.
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Tested after the lookup, so that the last entry, which no colon follows, is tried too.
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

struct ProgramOutcome {
  int status = -1;
  std::string out;  // standard output and standard error, in the order written
};

// Runs a program with these arguments, without a shell, and collects what it
// prints.
ProgramOutcome RunProgram(const fs::path& program, const std::vector<std::string>& args) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) throw SubmitError(std::string("cannot start ") + program.string() + ": " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams share one pipe, which keeps errors and normal output in the order written.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // posix_spawn wants char* but leaves the strings alone. The pointers borrow from `program` and
  // `args`, which outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // The error number is the return value; errno is not set, hence strerror(spawned) below.
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  ProgramOutcome outcome;
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    throw SubmitError("cannot start " + program.string() + ": " + std::strerror(spawned));
  }
  char buffer[4096];
  // End of file comes once no write end is open, so the parent has closed its own before this
  // loop. Reading must come before waitpid: a child that fills the pipe would block, and waiting
  // for it first would never end.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    outcome.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal gives 128 plus the signal, as in a shell: signal 9 becomes 137, never
  // mistaken for success.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// The job id that `sbatch --parsable` prints: "ID" or "ID;CLUSTER".
std::string JobId(const std::string& printed) {
  // "123;main" gives "123"; text that starts with no digit gives an empty id, which SubmitStudy
  // takes as a refusal.
  std::size_t end = 0;
  while (end < printed.size() && printed[end] >= '0' && printed[end] <= '9') ++end;
  return printed.substr(0, end);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}
}  // namespace

std::string SlurmPattern(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
  // it again: it's becomes 'it'\''s'. Empty text still gives the word ''.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `tasks` must be at least 1, since the last array index is tasks - 1.
Submission SubmitStudy(const StudyPlan& plan, const fs::path& program, int tasks,
                       const std::vector<std::string>& sbatchOptions) {
  const fs::path sbatch = FindOnPath("sbatch");
  if (sbatch.empty())
    throw SubmitError("sbatch was not found on the PATH: submit needs the client commands of a Slurm cluster");

  // The scripts hold absolute paths, so they do not depend on the folder a job starts in.
  const fs::path folder = fs::absolute(plan.folder()).lexically_normal();
  const fs::path slurm = folder / "slurm";
  std::error_code error;
  // Asked before the lock is taken, so that takeBack can tell an older lock file from a new one.
  const bool hadLockFile = fs::exists(TablesLockFile(folder), error);
  fs::create_directories(slurm, error);
  if (error) throw OutputError("cannot make " + slurm.string() + ": " + error.message());
  // The job scripts and the study file are the folder's shared files.
  const FolderLock tablesLock(TablesLockFile(folder), LockMode::Exclusive,
                              "parochial-altruism-study: waiting for another command that writes the tables in " +
                                  folder.string());

  // The tasks read the study from here: the file given may move once the
  // job waits in the queue.
  WriteFileAtomically(slurm / "study.toml", NormalisedStudyToml(plan.study()));
  const std::string tasksText = std::to_string(tasks);
  // `exec` puts the program in the shell's place, so its exit status is the task's. The CPU count
  // is left for bash to expand on the node, with 1 where Slurm sets none.
  WriteFileAtomically(slurm / "study.sbatch",
                      "#!/bin/bash\n"
                      "# A task of the study's array job: its share of the runs, on the CPUs\n"
                      "# that Slurm gives it; the share follows from the task's place in the\n"
                      "# array (Slurm's SLURM_ARRAY_TASK_* variables). Runs already recorded\n"
                      "# are skipped.\n"
                      "exec " + ShellQuoted(program.string()) + " run " + ShellQuoted((slurm / "study.toml").string()) +
                          " --out " + ShellQuoted(folder.string()) + " --jobs \"${SLURM_CPUS_PER_TASK:-1}\"\n");
  WriteFileAtomically(slurm / "tables.sbatch",
                      "#!/bin/bash\n"
                      "# The study's tables and figures, from the runs done, once every task has ended.\n"
                      "exec " + ShellQuoted(program.string()) + " tables " + ShellQuoted(folder.string()) + "\n");

  // The study's folder, made ready now; taken back if the cluster refuses.
  const bool hadStudyFile = fs::exists(plan.StudyFile());
  const bool hadRuns = fs::exists(plan.RunsFolder());
  PrepareFolder(plan);
  auto takeBack = [&] {
    std::error_code ignored;
    if (!hadStudyFile) fs::remove(plan.StudyFile(), ignored);
    if (!hadRuns) fs::remove(plan.RunsFolder(), ignored);  // only when empty
    // Nobody else waits on the lock of a folder that had none.
    if (!hadLockFile) fs::remove(TablesLockFile(folder), ignored);
  };

  const std::string name = plan.study().name;
  // JobId relies on --parsable. Four tasks give --array=0-3. The %a stays outside SlurmPattern
  // because Slurm must replace it with the task's index.
  std::vector<std::string> arrayArgs = {"--parsable", "--job-name=" + name, "--array=0-" + std::to_string(tasks - 1),
                                        "--output=" + SlurmPattern(slurm.string()) + "/task-%a.out"};
  arrayArgs.insert(arrayArgs.end(), sbatchOptions.begin(), sbatchOptions.end());
  // The script goes last: sbatch hands whatever follows it to the script as arguments.
  arrayArgs.push_back((slurm / "study.sbatch").string());
  const ProgramOutcome array = RunProgram(sbatch, arrayArgs);
  Submission submission;
  submission.arrayJob = JobId(array.out);
  if (array.status != 0 || submission.arrayJob.empty()) {
    takeBack();
    throw SubmitError("sbatch refused the study's runs (status " + std::to_string(array.status) + "): " + Trimmed(array.out));
  }

  // With afterany the tables' job starts once every task has ended, failed ones included, so one
  // bad run does not hold back the tables.
  std::vector<std::string> tablesArgs = {"--parsable", "--job-name=" + name + "-tables",
                                         "--dependency=afterany:" + submission.arrayJob,
                                         "--output=" + SlurmPattern((slurm / "tables.out").string())};
  tablesArgs.insert(tablesArgs.end(), sbatchOptions.begin(), sbatchOptions.end());
  tablesArgs.push_back((slurm / "tables.sbatch").string());
  const ProgramOutcome tables = RunProgram(sbatch, tablesArgs);
  submission.summaryJob = JobId(tables.out);
  if (tables.status != 0 || submission.summaryJob.empty()) {
    // Without the tables' job the runs are not worth their place in the queue.
    if (const fs::path scancel = FindOnPath("scancel"); !scancel.empty()) RunProgram(scancel, {submission.arrayJob});
    takeBack();
    throw SubmitError("sbatch refused the study's tables (status " + std::to_string(tables.status) +
                      "), and the runs' job " + submission.arrayJob + " was cancelled: " + Trimmed(tables.out));
  }
  return submission;
}
