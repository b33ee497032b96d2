// A run's series: which generations the grid keeps, what the recorder
// refuses, the counts taken from a real run's fractions, and the per-run
// file, which reads back what was written and refuses any damage.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "run/parameter_table.h"
#include "model/random.h"
#include "run/log_stream.h"
#include "run/run_driver.h"
#include "series/run_series.h"

namespace {

// The counts a test records at generation g, different at every
// generation, so that kept values show which generations were kept.
int ATestCount(std::int64_t g) { return static_cast<int>(g % 97); }

// Records generations 0 to ran - 1 of a run of `planned`, keeping every
// `every`-th.
RunSeries Recorded(std::int64_t planned, std::int64_t every, std::int64_t ran) {
  SeriesRecorder recorder(SeriesGrid(planned, every), 200);
  for (std::int64_t g = 0; g < ran; ++g) recorder.Record(g, ATestCount(g), 100, ATestCount(g) / 2, 2);
  return recorder.Take();
}

struct ThinningCase {
  std::int64_t planned, every, ran;
  std::vector<std::int64_t> kept;
};

TEST(SeriesGrid, KeepsEveryKthGenerationAndTheLastPlannedOne) {
  const ThinningCase cases[] = {
      {6, 1, 6, {0, 1, 2, 3, 4, 5}},
      {20, 7, 20, {0, 7, 14, 19}},  // 19 is no multiple of 7, and still kept
      {15, 7, 15, {0, 7, 14}},      // the last one falls on the grid: kept once
      {22, 7, 22, {0, 7, 14, 21}},
      {10, 0, 10, {}},              // 0 keeps none
      {5, 12, 5, {0, 4}},           // a spacing longer than the run
      {1, 12, 1, {0}},
      {0, 3, 0, {}},                // a run of no generations
      // Runs that ended early keep the grid's generations they completed.
      {20, 7, 15, {0, 7, 14}},
      {20, 7, 14, {0, 7}},
      {20, 7, 19, {0, 7, 14}},  // 18 ran but lies off the grid; 19 never ran
      {20, 7, 0, {}},
      {6, 1, 3, {0, 1, 2}},
  };
  for (const ThinningCase& c : cases) {
    SCOPED_TRACE("planned " + std::to_string(c.planned) + ", every " + std::to_string(c.every) + ", ran " +
                 std::to_string(c.ran));
    const SeriesGrid grid(c.planned, c.every);
    const RunSeries series = Recorded(c.planned, c.every, c.ran);
    EXPECT_EQ(series.generationsRun, c.ran);
    ASSERT_EQ(series.Kept(), static_cast<std::int64_t>(c.kept.size()));
    EXPECT_EQ(grid.KeptOf(c.ran), series.Kept());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(series.a[i], ATestCount(c.kept[i])) << "kept value " << i;
      EXPECT_EQ(grid.Generation(static_cast<std::int64_t>(i)), c.kept[i]);
      EXPECT_TRUE(grid.Keeps(c.kept[i]));
    }
    // A complete run's grid lists the generations it keeps.
    if (c.ran == c.planned) {
      EXPECT_EQ(grid.Generations(), c.kept);
    }
  }
  // The default run's grid when every 1000th generation is kept.
  const SeriesGrid grid(50000, 1000);
  EXPECT_EQ(grid.size(), 51);
  EXPECT_EQ(grid.Generation(49), 49000);
  EXPECT_EQ(grid.Generation(50), 49999);
  EXPECT_FALSE(grid.Keeps(49998));
  EXPECT_THROW(SeriesGrid(10, -1), std::invalid_argument);
  EXPECT_THROW(SeriesGrid(-1, 1), std::invalid_argument);
}

TEST(SeriesRecorder, RefusesGenerationsOutOfOrderAndImpossibleCounts) {
  SeriesRecorder recorder(SeriesGrid(10, 2), 50);
  recorder.Record(0, 10, 20, 5, 0);
  EXPECT_THROW(recorder.Record(2, 10, 20, 5, 0), std::logic_error);  // 1 was skipped
  EXPECT_THROW(recorder.Record(0, 10, 20, 5, 0), std::logic_error);  // again
  struct Counts {
    int a, p, pa, wars;
  };
  const Counts impossible[] = {{-1, 0, 0, 0}, {51, 0, 0, 0}, {0, 51, 0, 0},  {10, 20, 11, 0},
                               {10, 5, 6, 0}, {40, 40, 20, 0}, {0, 0, 0, -1}, {0, 0, 0, 128}};
  for (const Counts& c : impossible) {
    EXPECT_THROW(recorder.Record(1, c.a, c.p, c.pa, c.wars), std::invalid_argument)
        << c.a << " " << c.p << " " << c.pa << " " << c.wars;
  }
  // A refused generation is not counted as run.
  recorder.Record(1, 50, 50, 50, 20);
  for (int g = 2; g < 10; ++g) recorder.Record(g, 0, 0, 0, 0);
  EXPECT_THROW(recorder.Record(10, 0, 0, 0, 0), std::logic_error);  // beyond the planned generations
  EXPECT_EQ(recorder.series().Kept(), 6);
  EXPECT_THROW(SeriesRecorder(SeriesGrid(10, 1), 0), std::invalid_argument);
  EXPECT_THROW(SeriesRecorder(SeriesGrid(10, 1), 40000), std::invalid_argument);
}

// The counts are the fractions times the population, rounded: divided by
// the population again they print exactly as the log prints the fractions,
// in real runs of two group sizes and two numbers of groups.
class CheckingObserver final : public RunObserver {
 public:
  CheckingObserver(SeriesGrid grid, std::int32_t members) : recorder(grid, members), members_(members) {}
  void LogHeader() override {}
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    recorder.Record(generation, f, wars);
    const RunSeries& s = recorder.series();
    const double m = members_;
    char fromLog[GenerationLineCapacity], fromCounts[GenerationLineCapacity];
    const std::size_t a = FormatGenerationLine(fromLog, generation, f.fA, f.fP, f.fPA, wars);
    const std::size_t b = FormatGenerationLine(fromCounts, generation, s.a.back() / m, s.p.back() / m,
                                               s.pa.back() / m, s.wars.back());
    if (std::string(fromLog, a) != std::string(fromCounts, b)) mismatches.push_back(std::string(fromLog, a));
  }
  SeriesRecorder recorder;
  std::vector<std::string> mismatches;

 private:
  std::int32_t members_;
};

TEST(SeriesRecorder, CountsFromARunsFractionsPrintAsTheLog) {
  struct Shape {
    const char *groups, *groupSize;
  };
  for (const Shape shape : {Shape{"20", "7"}, Shape{"20", "26"}, Shape{"6", "50"}}) {
    FieldTexts texts = DefaultFieldTexts();
    SetOptionText(texts, "groups", shape.groups);
    SetOptionText(texts, "group-size", shape.groupSize);
    SetOptionText(texts, "generations", "3000");
    const RunParameters parameters = CheckedParameters(texts);
    const std::int32_t members = parameters.numGroups * parameters.groupSize;
    CheckingObserver observer(SeriesGrid(3000, 1), members);
    RandomSource random(1);
    RunControl control;
    ASSERT_EQ(RunSimulation(parameters, random, observer, control), 3000);
    EXPECT_TRUE(observer.mismatches.empty())
        << members << " members: " << observer.mismatches.size() << " lines differ, as " << observer.mismatches[0];
    // The run did move: the counts are not all the same.
    const RunSeries& s = observer.recorder.series();
    EXPECT_NE(*std::min_element(s.a.begin(), s.a.end()), *std::max_element(s.a.begin(), s.a.end()));
  }
}

// ---------------------------------------------------------------------------
// The per-run file.

// A series that wanders over the whole population, with jumps as large as
// the population (a difference that takes more than one byte).
RunSeries Wandering(std::int64_t planned, std::int64_t every, std::int64_t ran, std::int32_t members,
                    unsigned seed) {
  std::mt19937 generator(seed);
  SeriesRecorder recorder(SeriesGrid(planned, every), members);
  int a = members / 3, p = members / 2;
  for (std::int64_t g = 0; g < ran; ++g) {
    if (g % 1000 == 999) {
      a = a > members / 2 ? 0 : members;
    } else {
      a = std::clamp(a + static_cast<int>(generator() % 21) - 10, 0, members);
    }
    p = std::clamp(p + static_cast<int>(generator() % 21) - 10, 0, members);
    const int low = std::max(0, a + p - members), high = std::min(a, p);
    const int pa = low + static_cast<int>(generator() % static_cast<unsigned>(high - low + 1));
    recorder.Record(g, a, p, pa, static_cast<int>(generator() % 11) * 2);
  }
  return recorder.Take();
}

TEST(RunSeriesFile, ReadsBackWhatWasWritten) {
  const RunSeries cases[] = {
      Wandering(50000, 1, 50000, 1000, 1),  // a default-length run in the largest population
      Wandering(5000, 7, 5000, 140, 2),
      Wandering(5000, 7, 3210, 140, 3),     // ended early
      Wandering(5000, 0, 5000, 520, 4),     // keeps nothing
      Wandering(5000, 1, 0, 1, 5),          // ran nothing
      Wandering(1, 1, 1, 32767, 6),         // the largest population a count holds
  };
  for (const RunSeries& series : cases) {
    SCOPED_TRACE(std::to_string(series.Kept()) + " kept of " + std::to_string(series.generationsRun));
    const std::string bytes = EncodeRunSeries(series, "run-000042");
    EXPECT_EQ(DecodeRunSeries(bytes, "run-000042"), series);
    EXPECT_EQ(EncodeRunSeries(series, "run-000042"), bytes);
  }
  // A series of 50,000 generations that moves by up to ten agents at a
  // time takes well under the 7 bytes of its raw counts per generation.
  EXPECT_LT(EncodeRunSeries(cases[0], "run-000042").size(), 50000u * 3);
}

// A valid file whose header field at `offset` is set to `value`, with the
// checksum made to match: damage that only the checks of the contents see.
template <typename T>
std::string Patched(std::string bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);  // little-endian, as the file
  const std::size_t body = bytes.size() - 4;
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), body));
  std::memcpy(bytes.data() + body, &crc, 4);
  return bytes;
}

TEST(RunSeriesFile, RefusesDamageWithItsReason) {
  const std::string identity = "run-000007";
  const RunSeries series = Wandering(3000, 3, 3000, 520, 7);
  const std::string good = EncodeRunSeries(series, identity);
  const std::size_t header = 8 + 4 + 4 + identity.size();  // where the population starts
  const std::size_t payload = header + 4 + 4 * 8 + 2 * 8;
  std::uint64_t payloadLength = 0;
  std::memcpy(&payloadLength, good.data() + header + 4 + 32, 8);

  // Impossible counts, written as they are by the encoder, which does not check them.
  RunSeries impossible = series;
  impossible.pa[500] = static_cast<SeriesCount>(impossible.a[500] + 1);

  struct Damage {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Damage cases[] = {
      {"empty", "", "empty"},
      {"cut inside the start", good.substr(0, 5), "truncated"},
      {"cut inside the version", good.substr(0, 10), "truncated"},
      {"cut inside the identity", good.substr(0, 20), "truncated: its identity"},
      {"cut inside the header", good.substr(0, header + 10), "truncated"},
      {"cut inside the payload", good.substr(0, payload + 100), "truncated: its compressed payload"},
      {"cut before the checksum", good.substr(0, good.size() - 4), "truncated: its checksum"},
      {"one byte short", good.substr(0, good.size() - 1), "truncated"},
      {"a byte added", good + "x", "extended"},
      {"a payload byte flipped", [&] { std::string b = good; b[payload + 50] ^= 0x10; return b; }(), "damaged"},
      {"the population flipped", [&] { std::string b = good; b[header] ^= 0x01; return b; }(), "damaged"},
      {"the identity flipped", [&] { std::string b = good; b[17] ^= 0x20; return b; }(), "damaged"},
      {"the checksum flipped", [&] { std::string b = good; b.back() ^= 0x80; return b; }(), "damaged"},
      {"a log instead", "generation   fA   fP  fPA   num_of_groups_having_a_war\n0   0   0    0    0\n",
       "not a run's series file"},
      {"garbage", std::string(4096, '\xa5'), "not a run's series file"},
      {"another run's", EncodeRunSeries(series, "run-000008"), "another run's series"},
      {"a future version", Patched<std::uint32_t>(good, 8, 2), "format version 2"},
      {"impossible counts", EncodeRunSeries(impossible, identity), "generation 1500 is impossible"},
      {"a negative spacing", Patched<std::int64_t>(good, header + 4 + 8, -3), "impossible header"},
      {"more kept than the grid has", Patched<std::int64_t>(good, header + 4 + 24, 1002), "impossible header"},
      {"a population of 0", Patched<std::int32_t>(good, header, 0), "impossible header"},
      {"a payload said to be longer", Patched<std::uint64_t>(good, header + 4 + 32, payloadLength + 10), "damaged"},
      {"a payload said to be shorter", Patched<std::uint64_t>(good, header + 4 + 32, payloadLength - 10), "damaged"},
  };
  for (const Damage& d : cases) {
    try {
      DecodeRunSeries(d.bytes, identity);
      ADD_FAILURE() << d.what << ": read without complaint";
    } catch (const SeriesFileError& e) {
      EXPECT_NE(std::string(e.what()).find(d.reason), std::string::npos) << d.what << ": " << e.what();
    }
  }
}

// Every prefix of a file, and every file with one byte changed, is refused.
TEST(RunSeriesFile, RefusesEveryTruncationAndEveryChangedByte) {
  const std::string identity = "run-000001";
  const std::string good = EncodeRunSeries(Wandering(400, 1, 400, 60, 9), identity);
  for (std::size_t length = 0; length < good.size(); ++length)
    EXPECT_THROW(DecodeRunSeries(std::string_view(good).substr(0, length), identity), SeriesFileError) << length;
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(bytes[at] ^ flip);
      EXPECT_THROW(DecodeRunSeries(bytes, identity), SeriesFileError) << "byte " << at << " ^ " << int(flip);
    }
  }
}

}  // namespace
