// parochial-altruism-study: parameter studies of the simulation. A study
// file names the parameters to sweep and the replicates per point; the
// runs go to a folder, are spread over every core (or over the tasks of a
// cluster job), and end in tables and figures.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/progress_bar.h"
#include "cli/stop_signals.h"
#include "platform/process_start.h"
#include "run/text_conversion.h"
#include "study/folder_lock.h"
#include "study/study_session.h"
#include "study/number_text.h"
#include "study/slurm.h"
#include "study/study_plots.h"
#include "study/study_runner.h"

namespace fs = std::filesystem;

namespace {
// The status codes that the usage text promises to scripts, so the numbers must stay as they are.
// An interruption has no entry here: its status comes from StopSignals::ExitStatus.
enum ExitStatus { Done = 0, OutputFailed = 1, BadInput = 2, RunsFailed = 3 };

constexpr const char* Program = "parochial-altruism-study";

const char* const Usage =
    "Usage:\n"
    "  parochial-altruism-study run STUDY.toml --out DIR [--jobs N] [--task I --tasks N]\n"
    "  parochial-altruism-study status DIR\n"
    "  parochial-altruism-study tables DIR\n"
    "  parochial-altruism-study plot DIR\n"
    "  parochial-altruism-study command DIR RUN\n"
    "  parochial-altruism-study submit STUDY.toml --out DIR --tasks N [-- SBATCH-OPTIONS...]\n"
    "\n"
    "run      runs every run of the study that DIR does not hold yet, on N workers\n"
    "         (default: every core), then writes DIR/runs.csv, DIR/points.csv,\n"
    "         DIR/overlaps.csv and the figures in DIR/figures. Run it again to go\n"
    "         on after an interruption, or with a larger study (more replicates,\n"
    "         more values of a swept parameter) to grow the study in DIR. With\n"
    "         --task I --tasks N (or in a task of a Slurm array job) it does share\n"
    "         I of N of the runs and writes no tables. A second run on DIR waits\n"
    "         for the first.\n"
    "status   shows the runs done against the total, the runs that failed, and\n"
    "         the records that are damaged or do not belong to the study.\n"
    "tables   writes the tables and figures from the runs done so far.\n"
    "plot     writes the figures from DIR/points.csv.\n"
    "command  prints the batch command that does run RUN (the run column of\n"
    "         runs.csv) again, writing the same log.\n"
    "submit   submits the study to a Slurm cluster: an array job of N tasks, each\n"
    "         running a share of the runs on the CPUs it is given, and a job that\n"
    "         writes the tables and figures once every task has ended. DIR must\n"
    "         lie on a file system that every node sees. Submitting again redoes\n"
    "         only the runs not done.\n"
    "\n"
    "Exit status: 0 done; 1 an output could not be written, or a worker could not\n"
    "start; 2 a bad study or bad options (nothing written); 3 runs ended with an\n"
    "arithmetic error (listed; every other run still ran); 130 or 143 interrupted.\n";

// Leaves through std::exit, which does not run the destructors of the callers' local objects. Run
// therefore makes all its calls to this before it builds the plan and opens the folder.
[[noreturn]] void Refuse(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", Program, message.c_str(), Program);
  std::exit(BadInput);
}

// Set by SIGINT and SIGTERM: the workers stop at the end of their current
// generation, and the runs they leave unfinished leave nothing behind.
std::atomic<bool> interrupted{false};

// Reads a whole number of at least `smallest`, which may be 0 despite the name. The value is held
// in 32 bits, so callers can cast the result to int without loss. `option` serves the message
// alone, which is why the Slurm code can pass the name of an environment variable.
std::uint64_t PositiveNumber(const std::string& option, const std::string& text, std::uint64_t smallest) {
  std::int32_t value = 0;
  try {
    value = StrToInt(text);
  } catch (const ConversionError& e) {
    Refuse(option + ": " + e.what());
  }
  // Compared as signed numbers: with `smallest` 0, a value of -1 is refused here, whereas after
  // the cast below it would be a huge unsigned number that passes as a count.
  if (value < static_cast<std::int64_t>(smallest))
    Refuse(option + ": '" + text + "' must be at least " + std::to_string(smallest));
  return static_cast<std::uint64_t>(value);
}

// The progress of the runs on the progress bar.
void ShowProgress(ProgressBar& progress, std::uint64_t done, std::uint64_t total) {
  // A total of 0 must not get further, since the fraction at the end divides by it.
  if (!progress.shown() || total == 0) return;
  // With 30 of 120 runs done after 2 minutes, the rate is 15 runs a minute, the 90 others need 6
  // minutes, and `left` is 360 seconds, shown as "6:00 left". Before the first run is done the
  // rate is 0, and the time left shows as 0:00 instead of dividing by zero. `done` must not exceed
  // `total`, because their difference is unsigned.
  const double minutes = progress.Seconds() / 60;
  const double perMinute = minutes > 0 ? static_cast<double>(done) / minutes : 0;
  const double left = perMinute > 0 ? static_cast<double>(total - done) / perMinute * 60 : 0;
  char text[128];
  std::snprintf(text, sizeof text, "%llu of %llu runs, %.1f runs/min, %d:%02d left",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), perMinute,
                static_cast<int>(left) / 60, static_cast<int>(left) % 60);
  progress.Draw(static_cast<double>(done) / static_cast<double>(total), text);
}

// Tells about the replicates whose random streams overlap.
void ReportOverlaps(const std::vector<ReplicateOverlap>& overlaps) {
  // Caps the listing: 13 overlapping pairs give ten lines and then "and 3 more pairs", with the
  // full list left to overlaps.csv.
  constexpr std::size_t shown = 10;
  for (std::size_t i = 0; i < overlaps.size() && i < shown; ++i)
    std::fprintf(stderr, "%s: replicates %llu and %llu share %llu draws of the generator's cycle\n", Program,
                 static_cast<unsigned long long>(overlaps[i].first), static_cast<unsigned long long>(overlaps[i].second),
                 static_cast<unsigned long long>(overlaps[i].sharedDraws));
  if (overlaps.size() > shown)
    std::fprintf(stderr, "%s: and %zu more pairs of replicates (overlaps.csv)\n", Program, overlaps.size() - shown);
}

// A command's arguments: one study file and options with a value each, given
// as "--name value" or "--name=value"; `unknownHint` follows the message
// for an option that is not among `names`.
struct CommandLine {
  std::string studyFile;
  std::map<std::string, std::string> values;  // by option name
};
// A usage error ends the process in Refuse, so a caller that gets a result back has a well-formed
// line. Whether a needed option or the study file is there is still for the caller to test.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::initializer_list<std::string_view> names,
                             const std::string& unknownHint = "") {
  CommandLine line;
  try {
    const ParsedOptions parsed = ParseOptions(args, {names, {}, "study file", unknownHint});
    line.studyFile = parsed.positional;
    for (const auto& [name, value] : parsed.values) line.values[name] = value;
  } catch (const UsageError& e) {
    Refuse(e.what());
  }
  return line;
}

// An option that was not given reads as empty text, and one given with an empty value looks the
// same. Callers test for empty() to find a missing option.
std::string ValueOf(const CommandLine& line, const std::string& name) {
  const auto found = line.values.find(name);
  return found == line.values.end() ? std::string() : found->second;
}

// Writes the tables and figures; lists the failed runs and the records
// left out. Returns the exit status. `runsLocked`: the caller holds the
// runs lock, so no runs go on.
int Finish(const StudyPlan& plan, bool runsLocked = false, const std::atomic<bool>* stop = nullptr) {
  // The tables and figures are made before anything is reported, so the messages below describe
  // what the finished tables hold.
  const FinishedStudy finished = FinishStudy(plan, runsLocked, stop);
  const TablesOutcome& tables = finished.tables;
  ReportOverlaps(tables.overlaps);
  // failedRuns and failedMessages run in parallel: entry i of one belongs to entry i of the other.
  for (std::size_t i = 0; i < tables.failedRuns.size(); ++i)
    std::fprintf(stderr, "%s: run %llu (point %llu, replicate %llu): %s\n", Program,
                 static_cast<unsigned long long>(tables.failedRuns[i]),
                 static_cast<unsigned long long>(plan.PointOf(tables.failedRuns[i])),
                 static_cast<unsigned long long>(plan.ReplicateOf(tables.failedRuns[i])), tables.failedMessages[i].c_str());
  for (const std::string& problem : tables.unsound)
    std::fprintf(stderr, "%s: left out of the tables: %s\n", Program, problem.c_str());
  // Fewer records than runs is normal while a study is under way, for instance when `tables` is
  // called between two runs, so this is a notice and leaves the exit status alone.
  if (tables.recorded < plan.Runs())
    std::fprintf(stderr, "%s: the tables hold %llu of the study's %llu runs%s\n", Program,
                 static_cast<unsigned long long>(tables.recorded), static_cast<unsigned long long>(plan.Runs()),
                 finished.runsGoingOn ? ("; runs are still going on in " + plan.folder().string()).c_str() : "");
  // Failed runs alone raise the status to 3. Records that are absent or were left out are reported
  // above, and the status stays 0.
  return tables.failedRuns.empty() ? Done : RunsFailed;
}

// The position of this process in a Slurm array job, from Slurm's
// environment: its index among the array's tasks, from the task's id, the
// array's lowest id and its step, and the number of tasks. Any array that
// Slurm accepts numbers its tasks so; an id that cannot be placed is refused.
std::optional<std::pair<std::string, std::string>> SlurmArrayPosition() {
  const char* id = std::getenv("SLURM_ARRAY_TASK_ID");
  const char* count = std::getenv("SLURM_ARRAY_TASK_COUNT");
  // Without both variables the process is not taken for an array task, and Run then treats the
  // study as one undivided whole.
  if (id == nullptr || count == nullptr) return std::nullopt;
  const char* min = std::getenv("SLURM_ARRAY_TASK_MIN");
  const char* step = std::getenv("SLURM_ARRAY_TASK_STEP");
  const std::int64_t idValue = static_cast<std::int64_t>(PositiveNumber("SLURM_ARRAY_TASK_ID", id, 0));
  // A missing lowest id counts as 0 and a missing step as 1, the plain numbering 0, 1, 2 and so
  // on. The step must be at least 1 because the check below divides by it.
  const std::int64_t minValue = min ? static_cast<std::int64_t>(PositiveNumber("SLURM_ARRAY_TASK_MIN", min, 0)) : 0;
  const std::int64_t stepValue = step ? static_cast<std::int64_t>(PositiveNumber("SLURM_ARRAY_TASK_STEP", step, 1)) : 1;
  const std::int64_t countValue = static_cast<std::int64_t>(PositiveNumber("SLURM_ARRAY_TASK_COUNT", count, 1));
  const std::int64_t offset = idValue - minValue;
  // For an array with ids 10, 15, 20, 25 and 30, task 20 has offset 10, which the step 5 divides,
  // and gets index 2 of 5. An id of 22 leaves a remainder of 2, and an id of 35 gives index 5,
  // which is past the end; both are refused.
  if (offset < 0 || offset % stepValue != 0 || offset / stepValue >= countValue)
    Refuse("the Slurm array task " + std::string(id) + " has no place in an array of " + count + " tasks from " +
           (min ? min : "0") + " in steps of " + (step ? step : "1"));
  // Handed back as text because Run puts the pair in place of --task and --tasks and checks both
  // the same way.
  return std::pair{std::to_string(offset / stepValue), std::string(count)};
}

// Goes from options to plan, to signal handling, to opening the folder, to the runs, and last to
// the check of this share or to the tables. Each stage can end the command, so bad options are
// refused before the folder is touched, and an interrupted or failed session never reaches the
// tables.
int Run(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args, {"--out", "--jobs", "--task", "--tasks"});
  const std::string& studyFile = line.studyFile;
  const std::string folder = ValueOf(line, "--out"), jobsText = ValueOf(line, "--jobs");
  std::string taskText = ValueOf(line, "--task"), tasksText = ValueOf(line, "--tasks");
  if (studyFile.empty()) Refuse("run needs a study file");
  if (folder.empty()) Refuse("run needs --out DIR, the study's folder");

  RunnerSettings settings;
  // hardware_concurrency returns 0 when the number of cores is unknown; the maximum keeps at least
  // one worker.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  settings.jobs = static_cast<int>(jobsText.empty() ? cores : PositiveNumber("--jobs", jobsText, 1));
  // A task of a cluster job: from the options, or from Slurm's environment.
  if (taskText.empty() != tasksText.empty()) Refuse("--task and --tasks go together");
  // The options win over Slurm's environment, so a share can be chosen by hand even inside an
  // array task.
  if (taskText.empty()) {
    if (const auto position = SlurmArrayPosition()) std::tie(taskText, tasksText) = *position;
  }
  // Being a share depends on the options being given, not on the number of tasks: "--task 0
  // --tasks 1" covers all the runs and still writes no tables.
  const bool sharded = !taskText.empty();
  // Share 0 of 1 is the whole study, so the unsharded case goes through the same Shard call below.
  std::uint64_t task = 0, tasks = 1;
  if (sharded) {
    tasks = PositiveNumber("--tasks", tasksText, 1);
    task = PositiveNumber("--task", taskText, 0);
    // Tasks count from 0: with --tasks 4 the valid values are 0 to 3.
    if (task >= tasks) Refuse("--task " + taskText + " is not below --tasks " + tasksText);
  }

  // An optional lets the plan be built inside the try block and still be used after it.
  std::optional<StudyPlan> plan;
  try {
    plan.emplace(ReadStudy(studyFile), folder);
  } catch (const StudyError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return BadInput;
  }
  // From here Ctrl-C stops the wait for the folder's locks as well as the
  // runs.
  const StopSignals stopSignals(interrupted);
  std::optional<StudyRuns> runs;
  try {
    runs.emplace(*plan, sharded, &interrupted);
  } catch (const StudyError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return BadInput;
  }
  for (const std::string& stray : runs->setAside()) std::fprintf(stderr, "%s: set aside %s\n", Program, stray.c_str());
  // Just the range is taken over from Shard's result. Assigning the whole of it to `settings`
  // would lose the number of jobs chosen above.
  const RunnerSettings shard = Shard(plan->Runs(), task, tasks);
  settings.first = shard.first;
  settings.end = shard.end;

  ProgressBar progress;
  const RunnerOutcome outcome = runs->Run(settings, interrupted, [&](std::uint64_t done, std::uint64_t toDo) {
    ShowProgress(progress, done, toDo);
  });
  // The bar is ended ahead of all the messages below, whichever way the session came out.
  progress.End();
  // The order of these three checks decides the status when several things happened: a worker that
  // could not start or a failed output gives 1 even if the user also interrupted the runs.
  if (!outcome.threadError.empty()) {
    std::fprintf(stderr, "%s: %s; %llu runs were recorded, and the same command goes on from there\n", Program,
                 outcome.threadError.c_str(), static_cast<unsigned long long>(outcome.completed));
    return OutputFailed;
  }
  if (!outcome.outputError.empty()) {
    std::fprintf(stderr, "%s: %s\n", Program, outcome.outputError.c_str());
    return OutputFailed;
  }
  if (outcome.interrupted) {
    std::fprintf(stderr, "%s: interrupted; %llu runs of %llu recorded; the same command goes on from there\n", Program,
                 static_cast<unsigned long long>(outcome.completed), static_cast<unsigned long long>(outcome.toDo));
    // The signal that arrived picks between 130 and 143. If none is on record, the stop counts as
    // a SIGINT.
    return StopSignals::ExitStatus(StopSignals::Received() != 0 ? StopSignals::Received() : SIGINT);
  }
  if (sharded) {
    int status = Done;
    // The share is judged by the records in the folder and not by the outcome of this session, so
    // runs recorded by an earlier attempt at the same share count too. The range includes `first`
    // and excludes `end`.
    for (std::uint64_t run = settings.first; run < settings.end; ++run) {
      const RecordState state = ReadRecord(*plan, run);
      if (state.kind == RecordState::Sound && state.record.Done()) continue;
      std::fprintf(stderr, "%s: run %llu: %s\n", Program, static_cast<unsigned long long>(run),
                   state.kind == RecordState::Sound ? state.record.status.c_str()
                   : state.kind == RecordState::Unsound ? state.problem.c_str()
                                                        : "no record");
      // A sound record of a run that is not Done tells of a run that ended badly, status 3. A
      // damaged or absent record means the output is not there, status 1.
      status = state.kind == RecordState::Sound ? RunsFailed : OutputFailed;
    }
    return status;
  }
  // `runs` is still alive at this point and holds the runs lock, which is what the `true` tells
  // Finish.
  return Finish(*plan, true, &interrupted);
}

// Checks the study and the folder before anything is queued, so a bad study is reported at once
// and not by each task of the array later.
int Submit(const std::vector<std::string>& all) {
  std::vector<std::string> args, sbatchOptions;
  // The first "--" divides the line: "s.toml --out d --tasks 4 -- --mem=4G" parses the first five
  // words here and passes "--mem=4G" on for sbatch. Without a "--" the search returns end() and
  // sbatchOptions stays empty.
  const auto dashes = std::find(all.begin(), all.end(), "--");
  args.assign(all.begin(), dashes);
  if (dashes != all.end()) sbatchOptions.assign(dashes + 1, all.end());
  const CommandLine line = ParseCommandLine(args, {"--out", "--tasks"}, " (options for sbatch go after --)");
  const std::string& studyFile = line.studyFile;
  const std::string folder = ValueOf(line, "--out"), tasksText = ValueOf(line, "--tasks");
  if (studyFile.empty()) Refuse("submit needs a study file");
  if (folder.empty()) Refuse("submit needs --out DIR, the study's folder on a file system the nodes share");
  if (tasksText.empty()) Refuse("submit needs --tasks N, the tasks of the array job");
  const int tasks = static_cast<int>(PositiveNumber("--tasks", tasksText, 1));

  std::optional<StudyPlan> plan;
  try {
    plan.emplace(ReadStudy(studyFile), folder);
    // A folder that already holds a study is accepted if that study is the same or if the new one
    // grows it, which is how a second submission goes on with the runs not done.
    if (fs::exists(plan->StudyFile())) {
      const StudyChange change = CompareStudies(OpenFolder(folder).study(), plan->study());
      // Thrown inside the try block on purpose of the flow: the catch below prints it and returns
      // 2, as for a study file that cannot be read.
      if (!change.same && !change.grows)
        throw StudyError(folder + " holds another study: " + change.difference +
                         "; submit this study into a folder of its own");
    }
  } catch (const StudyError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return BadInput;
  }
  try {
    // /proc/self/exe is Linux's link to the running program. Its canonical form is an absolute
    // path, which does not depend on the working directory or on PATH.
    const Submission submission = SubmitStudy(*plan, fs::canonical("/proc/self/exe"), tasks, sbatchOptions);
    // The folder is shell-quoted so that the status command can be pasted as printed, even if the
    // path has blanks.
    std::printf("submitted the study's %llu runs as job %s (%d tasks), and its tables and figures as job %s,\n"
                "which starts once every task has ended.\n"
                "progress: %s status %s\n",
                static_cast<unsigned long long>(plan->Runs()), submission.arrayJob.c_str(), tasks,
                submission.summaryJob.c_str(), Program, ShellQuoted(folder).c_str());
    return Done;
  } catch (const SubmitError& e) {
    std::fprintf(stderr, "%s: %s\n", Program, e.what());
    return OutputFailed;
  } catch (const StudyError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return BadInput;
  }
}

// Makes one pass over the records and takes no lock, so it can be called while runs go on. Failed
// runs are printed as they are met; damaged and stray records follow, and the totals come last.
int Status(const StudyPlan& plan) {
  std::uint64_t done = 0, failed = 0;
  std::set<std::string> reported;
  std::vector<std::string> unsound;
  for (std::uint64_t run = 0; run < plan.Runs(); ++run) {
    const RecordState state = ReadRecord(plan, run);
    if (state.kind == RecordState::Unsound) {
      unsound.push_back(state.problem);
      // Keeps the part of the message before its first colon, the name of the record, and hands
      // the set to StrayRecords with the plan. Messages of damaged records must therefore go on
      // starting with that name and a colon.
      reported.insert(state.problem.substr(0, state.problem.find(':')));
    }
    // A run without a record is neither listed nor counted; it shows up as the gap between the two
    // totals.
    if (state.kind != RecordState::Sound) continue;
    // Failed runs are counted as done as well: 98 sound records with 3 failures among them print
    // "98 of 100 runs done, 3 of them failed".
    ++done;
    const RunRecord& r = state.record;
    if (r.Done()) continue;
    ++failed;
    std::printf("run %llu (point %llu, replicate %llu): %s\n", static_cast<unsigned long long>(run),
                static_cast<unsigned long long>(r.point), static_cast<unsigned long long>(r.replicate), r.status.c_str());
  }
  for (const std::string& problem : unsound)
    std::printf("%s; the next run does its run again and sets the file aside\n", problem.c_str());
  for (const std::string& stray : StrayRecords(plan, reported))
    std::printf("%s; it is left out, and the next run sets it aside\n", stray.c_str());
  std::printf("%s: %llu of %llu runs done", plan.study().name.c_str(), static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(plan.Runs()));
  if (failed > 0) std::printf(", %llu of them failed", static_cast<unsigned long long>(failed));
  if (LockHeld(RunLockFile(plan.folder()))) std::printf("; runs are going on");
  std::printf("\n");
  return failed > 0 ? RunsFailed : Done;
}

// The batch command beside this program (installed together, or in the
// build's folders), or its name alone.
std::string BatchCommand() {
  std::error_code error;
  // The overload with an error code does not throw. If the link cannot be resolved, the function
  // falls through to the bare name.
  const fs::path self = fs::canonical("/proc/self/exe", error);
  if (!error) {
    // The first candidate is a sibling in the same folder. The second suits a build tree: a
    // program in build/study looks for build/batch/parochial-altruism-batch.
    for (const fs::path& candidate :
         {self.parent_path() / "parochial-altruism-batch", self.parent_path().parent_path() / "batch" / "parochial-altruism-batch"}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  // The bare name leaves the search to the PATH of the shell that runs the printed command.
  return "parochial-altruism-batch";
}

// Prints the batch command that does a run of the study again.
int Command(const std::vector<std::string>& args) {
  // rfind with position 0 tests for a prefix, so an option typed where the folder belongs is
  // refused and not taken for a path.
  if (args.size() != 2 || args[0].rfind("--", 0) == 0) Refuse("command needs the study's folder and a run's number");
  // The lambda lets the plan be initialised in one step: it either returns a plan or ends the
  // process, so no empty state has to be handled.
  StudyPlan plan = [&] {
    try {
      return OpenFolder(args[0]);
    } catch (const StudyError& e) {
      std::fprintf(stderr, "%s: %s\n", Program, e.what());
      std::exit(BadInput);
    }
  }();
  const std::optional<std::int64_t> run = ParseInteger(args[1]);
  // The sign is tested before the cast to unsigned, and text such as "12x" has already come back
  // as nullopt. A study of 40 runs takes 0 to 39.
  if (!run || *run < 0 || static_cast<std::uint64_t>(*run) >= plan.Runs())
    Refuse("'" + args[1] + "' is not a run of the study: its runs are 0 to " + std::to_string(plan.Runs() - 1));
  const auto number = static_cast<std::uint64_t>(*run);
  const std::uint64_t replicate = plan.ReplicateOf(number);
  std::string command = ShellQuoted(BatchCommand());
  // The run's number is split in two: its point gives the parameter options here, and its
  // replicate gives the seed below.
  for (const auto& [name, value] : plan.study().RunOptions(plan.PointOf(number)))
    command += " --" + name + " " + ShellQuoted(value);
  // The seed is the start state of the replicate, not its number. It depends on the replicate
  // alone, so runs at different points with the same replicate get the same seed.
  command += " --seed " + std::to_string(ReplicateStartState(replicate));
  // A relative name: run 12 writes run-12.log in the directory where the command is started, not
  // in the study's folder.
  command += " --log " + ShellQuoted("run-" + std::to_string(number) + ".log");
  std::printf("%s\n", command.c_str());
  return Done;
}

// The study of a folder for the commands that only read it.
StudyPlan Folder(const std::vector<std::string>& args, const char* command) {
  // `command` is used for the message alone. A failure ends the process, so main can pass the
  // result straight to Status, Finish or PlotStudy.
  if (args.size() != 1 || args[0].rfind("--", 0) == 0) Refuse(std::string(command) + " needs the study's folder, and nothing else");
  try {
    return OpenFolder(args[0]);
  } catch (const StudyError& e) {
    std::fprintf(stderr, "%s: %s\n", Program, e.what());
    std::exit(BadInput);
  }
}
}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken
  // by a run's file, and messages would end up in it.
  if (!platform::OpenStandardDescriptors()) return OutputFailed;
  platform::IgnoreWriteSignals();
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty()) Refuse("no command");
  if (all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
    std::fputs(Usage, stdout);
    return Done;
  }
  const std::string command = all[0];
  const std::vector<std::string> args(all.begin() + 1, all.end());
  // The commands handle bad studies themselves; what reaches the handlers below are failed
  // outputs, a stopped wait for a lock, and a lack of memory, which can arise in any command.
  try {
    if (command == "run") return Run(args);
    if (command == "submit") return Submit(args);
    if (command == "status") return Status(Folder(args, "status"));
    // runsLocked keeps its default of false, since this command holds no lock; other processes may
    // still be adding runs, and Finish mentions that when the tables are incomplete.
    if (command == "tables") return Finish(Folder(args, "tables"));
    if (command == "command") return Command(args);
    if (command == "plot") {
      for (const std::string& file : PlotStudy(Folder(args, "plot"))) std::printf("%s\n", file.c_str());
      return Done;
    }
  } catch (const OutputError& e) {
    std::fprintf(stderr, "%s: %s\n", Program, e.what());
    return OutputFailed;
  } catch (const LockWaitStopped& e) {
    std::fprintf(stderr, "%s: interrupted: %s\n", Program, e.what());
    return StopSignals::ExitStatus(StopSignals::Received() != 0 ? StopSignals::Received() : SIGINT);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", Program);
    return OutputFailed;
  }
  // Each known command returns inside the try block, so coming here means that no name matched.
  Refuse("unknown command '" + command + "'");
}
