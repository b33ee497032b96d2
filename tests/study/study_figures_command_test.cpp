// The study command's figures against what can go wrong around them: a
// points table damaged in every way a file can be, a folder standing where
// a figure goes, a file-size limit and too little memory. Each ends in a
// message and status 1, never a signal, and the figures there were stay
// as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "program.h"
#include "study/csv.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = ReadFile(entry.path());
  return files;
}

// How a program ended when run with a limit on one of its resources.
struct Ending {
  int signal = 0;   // the signal that ended it, if one did
  int status = -1;  // its exit status otherwise
  std::string err;
};

// Runs the study command in `folder` with `resource` limited to `limit`
// (no limit for a negative resource), its standard output discarded.
Ending RunLimited(const fs::path& folder, const std::vector<std::string>& args, int resource = -1, rlim_t limit = 0) {
  const fs::path errFile = folder / ".stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    if (!std::freopen(".stderr", "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    if (resource >= 0) {
      const rlimit l{limit, limit};
      ::setrlimit(resource, &l);
    }
    std::vector<char*> argv = {const_cast<char*>(PA_STUDY_COMMAND)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PA_STUDY_COMMAND, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Ending ending;
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
  ending.err = ReadFile(errFile);
  fs::remove(errFile);
  return ending;
}

bool HasTemporaryFiles(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

class StudyFiguresCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder("study-figures-test");
    // The programs run here find the fonts through a cache of their own.
    // Under a memory limit fontconfig may fail to read a cache, scan the
    // fonts anew, fail at that too, and write a cache that lists no font;
    // as root, that would be the machine's cache, for every program.
    WriteText(Folder() / "fonts.conf",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
              "  <dir>/usr/share/fonts</dir>\n  <dir>/usr/local/share/fonts</dir>\n"
              "  <cachedir>" + (Folder() / "font-cache").string() + "</cachedir>\n"
              "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n");
    ::setenv("FONTCONFIG_FILE", (Folder() / "fonts.conf").c_str(), 1);
    WriteText(Folder() / "grid.toml",
              "name = \"grid\"\ngenerations = 60\nreplicates = 2\nlogs = \"none\"\n"
              "[parameters]\nmigration = [0.1, 0.2, 0.3, 0.4]\n");
    WriteText(Folder() / "sampled.toml",
              "name = \"sampled\"\ngenerations = 60\nreplicates = 1\nlogs = \"none\"\n"
              "[sampling]\nmethod = \"latin-hypercube\"\npoints = 40\nseed = 5\n"
              "[parameters]\nmigration = { from = 0.05, to = 0.5 }\ndelta-c = { from = 1.0, to = 4.0 }\n");
    for (const char* study : {"grid", "sampled"}) {
      const ProgramOutcome run =
          RunProgramIn(Folder(), PA_STUDY_COMMAND, {"run", std::string(study) + ".toml", "--out", study});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  static void TearDownTestSuite() {
    ::unsetenv("FONTCONFIG_FILE");
    delete scratch_;
    scratch_ = nullptr;
  }
  static fs::path Folder() { return scratch_->Path(); }

  static ScratchFolder* scratch_;
};
ScratchFolder* StudyFiguresCommandTest::scratch_ = nullptr;

// Garbage: bytes of every value, line feeds and quotes among them.
std::string Garbage(std::size_t size) {
  std::mt19937 random(99);
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(random() % 256);
  return bytes;
}

TEST_F(StudyFiguresCommandTest, DamagedPointsTablesAreRefusedAndTheFiguresKept) {
  const fs::path study = Folder() / "grid";
  const fs::path table = study / "points.csv";
  const std::string good = ReadFile(table);
  const std::map<std::string, std::string> figures = Files(study / "figures");
  ASSERT_EQ(figures.size(), 2u);
  const std::vector<std::vector<std::string>> rows = ReadCsv(good);
  ASSERT_EQ(rows.size(), 5u);
  const std::size_t lineEnd = good.find('\n') + 1;
  const std::string header = good.substr(0, lineEnd);
  // The table with one field changed, or one column taken out.
  auto changed = [&](std::size_t row, const std::string& column, const std::string& value) {
    std::vector<std::vector<std::string>> copy = rows;
    const auto at = std::find(rows[0].begin(), rows[0].end(), column) - rows[0].begin();
    copy[row][static_cast<std::size_t>(at)] = value;
    CsvWriter csv;
    for (const auto& r : copy) csv.Row(r);
    return csv.text();
  };
  auto without = [&](const std::string& column) {
    const auto at = static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), column) - rows[0].begin());
    CsvWriter csv;
    for (std::vector<std::string> r : rows) {
      r.erase(r.begin() + static_cast<std::ptrdiff_t>(at));
      csv.Row(r);
    }
    return csv.text();
  };
  const std::size_t secondRowEnd = good.find('\n', good.find('\n', lineEnd) + 1) + 1;
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* message;
  };
  const Case cases[] = {
      {"empty", [&] { WriteText(table, ""); }, "is empty"},
      {"header only", [&] { WriteText(table, header); }, "ends after 0 of the study's 4 points"},
      {"cut after two points", [&] { WriteText(table, good.substr(0, secondRowEnd)); }, "ends after 2 of"},
      {"cut in the middle of a row", [&] { WriteText(table, good.substr(0, secondRowEnd + 30)); },
       "line 4: the row is cut short"},
      {"garbage bytes", [&] { WriteText(table, header + Garbage(5000)); }, "line 2"},
      {"garbage from the start", [&] { WriteText(table, Garbage(300000)); }, "points.csv"},
      {"a huge line", [&] { WriteText(table, header + std::string(20 << 20, '7') + "\n"); },
       "line 2: a row longer than 65536 bytes"},
      {"a point beyond the study's", [&] { WriteText(table, changed(4, "point", "99")); },
       "line 5: point '99' where point 3 was expected"},
      {"a row more than the study has", [&] { WriteText(table, good + good.substr(secondRowEnd)); },
       "line 6: a row beyond the study's 4 points"},
      {"a point twice", [&] { WriteText(table, changed(2, "point", "0")); }, "line 3: point '0' where point 1"},
      {"a swept value that is not a number", [&] { WriteText(table, changed(3, "migration", "0,3")); },
       "line 4: migration is '0,3', not a number"},
      {"a swept value not the point's", [&] { WriteText(table, changed(3, "migration", "0.35")); },
       "line 4: migration is '0.35', but the study's point 2 has 0.3"},
      {"a missing column", [&] { WriteText(table, without("mean_fPA_se")); }, "no column 'mean_fPA_se'"},
      {"a row of too few fields", [&] { WriteText(table, header + "0,1,2\n"); },
       "line 2: 3 fields where the header has"},
      {"more replicates than the study runs", [&] { WriteText(table, changed(1, "replicates_done", "3")); },
       "line 2: replicates_done is '3', not a number from 0 to 2"},
      {"a mean that is not a number", [&] { WriteText(table, changed(2, "mean_wars", "inf")); },
       "line 3: mean_wars is 'inf', not a number"},
      {"a quote left open", [&] { WriteText(table, header + "\"0,1\n"); }, "quoted field not closed"},
      {"a folder", [&] { fs::remove(table), fs::create_directory(table); }, "cannot read: Is a directory"},
      {"no file", [&] { fs::remove(table); }, "cannot read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const Ending ending = RunLimited(Folder(), {"plot", "grid"});
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 1);
    EXPECT_NE(ending.err.find("points.csv"), std::string::npos) << ending.err;
    EXPECT_NE(ending.err.find(c.message), std::string::npos) << ending.err;
    EXPECT_LT(ending.err.size(), 400u) << "a message of a line";
    EXPECT_EQ(Files(study / "figures"), figures);
    EXPECT_FALSE(HasTemporaryFiles(study));
    fs::remove_all(table);
    WriteText(table, good);
  }
  const Ending again = RunLimited(Folder(), {"plot", "grid"});
  EXPECT_EQ(again.status, 0) << again.err;
}

// A figure that cannot be written leaves every figure as it was: the
// figures are all written under temporary names before any is renamed.
TEST_F(StudyFiguresCommandTest, AFigureThatCannotBeWrittenKeepsTheEarlierFigures) {
  const fs::path study = Folder() / "sampled";
  const std::map<std::string, std::string> figures = Files(study / "figures");
  ASSERT_EQ(figures.size(), 4u);
  struct Case {
    const char* name;
    int resource;
    rlim_t limit;
    std::function<void()> prepare, undo;
    const char* message;
  };
  const fs::path last = study / "figures" / "wars-by-migration-and-delta-c.svg";
  const Case cases[] = {
      {"a file-size limit", RLIMIT_FSIZE, 4096, [] {}, [] {}, "File too large"},
      {"a folder at the last figure's name", -1, 0,
       [&] { fs::rename(last, study / "saved.svg"), fs::create_directory(last); },
       [&] { fs::remove(last), fs::rename(study / "saved.svg", last); }, "it is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::map<std::string, std::string> before = Files(study / "figures");
    const Ending ending = RunLimited(Folder(), {"plot", "sampled"}, c.resource, c.limit);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 1);
    EXPECT_NE(ending.err.find("figures/"), std::string::npos) << ending.err;
    EXPECT_NE(ending.err.find(c.message), std::string::npos) << ending.err;
    EXPECT_EQ(Files(study / "figures"), before);
    EXPECT_FALSE(HasTemporaryFiles(study));
    c.undo();
  }
  EXPECT_EQ(Files(study / "figures"), figures);
}

// Under any limit on its memory, from the least the program starts with up
// to more than it needs, plot and tables end with status 0, or with 1 and
// a message; never with a signal.
TEST_F(StudyFiguresCommandTest, TooLittleMemoryEndsInAMessage) {
#ifdef PA_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
  constexpr rlim_t MB = 1 << 20;
  rlim_t least = 4 * MB;
  while (least < 256 * MB && RunLimited(Folder(), {"--help"}, RLIMIT_AS, least).status != 0) least += MB;
  ASSERT_LT(least, 256 * MB) << "the program does not start under any limit";
  struct Sweep {
    const char* command;
    const char* study;
    rlim_t step;  // fine enough to meet every allocation that can fail
    rlim_t span;  // from the least to enough
  };
  // tables writes series.nc in a process that loads the netCDF library,
  // which takes some 50 MB of address space more.
  for (const Sweep& sweep : {Sweep{"plot", "grid", MB, 48 * MB}, Sweep{"plot", "sampled", MB, 48 * MB},
                             Sweep{"tables", "grid", 4 * MB, 96 * MB}}) {
    const char* command = sweep.command;
    const char* study = sweep.study;
    {
      int refused = 0;
      for (rlim_t limit = least; limit <= least + sweep.span; limit += sweep.step) {
        SCOPED_TRACE(::testing::Message() << command << " " << study << " under " << limit / MB << " MB");
        const Ending ending = RunLimited(Folder(), {command, study}, RLIMIT_AS, limit);
        EXPECT_EQ(ending.signal, 0) << ending.err;
        if (ending.status == 1) {
          ++refused;
          EXPECT_EQ(ending.err.rfind("parochial-altruism-study: ", 0), 0u) << ending.err;
        } else {
          EXPECT_EQ(ending.status, 0) << ending.err;
        }
      }
      EXPECT_GT(refused, 0) << "no limit was too low: the range tests nothing";
      const Ending enough = RunLimited(Folder(), {command, study}, RLIMIT_AS, least + sweep.span);
      EXPECT_EQ(enough.status, 0) << enough.err;
      EXPECT_FALSE(HasTemporaryFiles(Folder() / study));
    }
  }
}

}  // namespace
