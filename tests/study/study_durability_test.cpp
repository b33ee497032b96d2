// How the commands make their files durable, seen through the calls they
// make (a library preloaded into them records fsync, rename and fork,
// tests/common/syscall_shim.cpp): every file renamed into place was flushed
// to the disk before the rename and its folder after it; no process forks
// (the series writer is a program started anew); and where a file system
// cannot flush folders, every file is written all the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "study_support.h"

namespace {

using namespace study_test;
using Outcome = ProgramOutcome;

// One recorded call: "fsync" or "fsync-folder" with its path, "rename"
// with both, or "fork".
struct Call {
  std::string kind;
  fs::path path, to;
};

std::vector<Call> Calls(const fs::path& log) {
  std::vector<Call> calls;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    Call call;
    call.kind = fields.at(0);
    if (fields.size() > 1) call.path = fs::path(fields[1]).lexically_normal();
    if (fields.size() > 2) call.to = fs::path(fields[2]).lexically_normal();
    calls.push_back(call);
  }
  return calls;
}

class StudyDurabilityTest : public ::testing::Test {
 protected:
  // `program` with `args` in the scratch folder, the library preloaded and
  // these settings of its in the environment.
  Outcome Traced(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& settings = {}) {
    // The sanitizers' runtime must otherwise come first in the program's libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> all = {"LD_PRELOAD=" PA_SYSCALL_SHIM, "PA_SHIM_LOG=" + log_.string(),
                                    "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
    all.insert(all.end(), settings.begin(), settings.end());
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return RunProgramIn(folder_, "/usr/bin/env", all);
  }

  ScratchFolder scratch_{"study-durability-test"};
  const fs::path folder_ = fs::canonical(scratch_.Path());
  const fs::path log_ = folder_ / "calls.log";
};

// A study run, a record set aside and its run done again, the tables, the
// figures and the batch command's series file: each file renamed from its
// temporary name was flushed before, and its folder after the rename; and
// not a single fork.
TEST_F(StudyDurabilityTest, EveryFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
  WriteText(folder_ / "small.toml", SmallStudy);
  Outcome outcome = Traced(PA_STUDY_COMMAND, {"run", "small.toml", "--out", "out", "--jobs", "2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  WriteText(RunFile(folder_ / "out", 1, ".csv"), "damaged");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "small.toml", "--out", "out"}, {"tables", "out"}, {"plot", "out"}}) {
    outcome = Traced(PA_STUDY_COMMAND, args);
    ASSERT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
  }
  outcome = Traced(PA_BATCH_COMMAND, {"--generations", "30", "--runs", "2", "--series", "batch.nc"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  const std::vector<Call> calls = Calls(log_);
  std::set<std::string> renamed;  // the extensions of the files put in place, and series.nc by name
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    EXPECT_NE(call.kind, "fork") << "call " << i;
    if (call.kind != "rename" || call.path.filename().string().find(".tmp-") == std::string::npos) continue;
    SCOPED_TRACE("the rename of " + call.path.string() + " to " + call.to.string());
    renamed.insert(call.to.filename() == "series.nc" ? "series.nc" : call.to.extension().string());
    bool flushed = false, folderFlushed = false;
    for (std::size_t j = 0; j < i; ++j) flushed |= calls[j].kind == "fsync" && calls[j].path == call.path;
    for (std::size_t j = i + 1; j < calls.size(); ++j)
      folderFlushed |= calls[j].kind == "fsync-folder" && calls[j].path == call.to.parent_path();
    EXPECT_TRUE(flushed) << "renamed without being flushed to the disk";
    EXPECT_TRUE(folderFlushed) << "its folder was never flushed after the rename";
  }
  // Records, logs, series files, study.toml, the tables, series.nc, the
  // figures and the batch command's file.
  EXPECT_EQ(renamed, (std::set<std::string>{".csv", ".log", ".series", ".toml", "series.nc", ".svg", ".png", ".nc"}));
}

// Where a folder's fsync fails with EINVAL or ENOTSUP (file systems that
// cannot flush folders), a study, its tables with series.nc, and the batch
// command's series file are written, and every command ends with status 0.
TEST_F(StudyDurabilityTest, FoldersThatCannotBeFlushedTakeEveryFile) {
  WriteText(folder_ / "small.toml", SmallStudy);
  for (const char* error : {"EINVAL", "ENOTSUP"}) {
    SCOPED_TRACE(error);
    const std::vector<std::string> settings = {std::string("PA_SHIM_FOLDER_FSYNC=") + error};
    const fs::path study = folder_ / error;
    const Outcome run = Traced(PA_STUDY_COMMAND, {"run", "small.toml", "--out", error, "--jobs", "2"}, settings);
    EXPECT_EQ(run.status, 0) << run.err;
    const Outcome tables = Traced(PA_STUDY_COMMAND, {"tables", error}, settings);
    EXPECT_EQ(tables.status, 0) << tables.err;
    EXPECT_EQ(SeriesRuns(study / "series.nc").size(), 6u);
    EXPECT_EQ(CsvRows(study / "runs.csv").size(), 7u);
    EXPECT_TRUE(fs::exists(study / "figures" / "means-by-migration.svg"));
    const std::string batch = std::string(error) + ".nc";
    const Outcome series = Traced(PA_BATCH_COMMAND, {"--generations", "30", "--series", batch}, settings);
    EXPECT_EQ(series.status, 0) << series.err;
    EXPECT_EQ(SeriesRuns(folder_ / batch).size(), 1u);
    EXPECT_EQ(TemporaryFiles(study), std::vector<std::string>{});
  }
  std::size_t folderFlushes = 0;
  for (const Call& call : Calls(log_)) folderFlushes += call.kind == "fsync-folder";
  EXPECT_GT(folderFlushes, 20u) << "the folders' flushes were not made to fail";
}

}  // namespace
