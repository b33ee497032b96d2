// A parameter study, as read from its TOML file:
//
//   name = "migration"          # required; letters, digits, '-', '_', '.'
//   generations = 50000         # per run; default 50000
//   replicates = 5              # runs per point; default 1
//   summary-from = 40000        # first generation the run summaries average;
//                               # default generations / 2
//   logs = "all"                # or "none"; default "all"
//   series-every = 1            # keep generations 0, K, 2K, ... and the
//                               # last of each run's series; 0 keeps none;
//                               # default 1
//
//   [sampling]                  # optional
//   method = "grid"             # default; or "latin-hypercube" with
//                               # points = N and seed = S (default 0)
//
//   [parameters]                # the batch command's model options
//   migration = [0.05, 0.1, 0.2]                    # a list: swept
//   delta-c = { from = 1.0, to = 4.0, step = 0.5 }  # a range: swept
//   group-size = 26                                 # a value: fixed
//
// A grid study runs every combination of the swept values, the parameter
// given last varying fastest. A Latin hypercube study samples `points`
// points over ranges { from, to } (without a step): each range is cut into
// `points` equal strata, each stratum gives one value, drawn uniformly
// inside it, and the strata are matched at random across parameters.
//
// Every fault in a file is a StudyError whose message reads
// "FILE:LINE:COLUMN: what was expected", pointing at the offending value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/parameter_table.h"

class StudyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Options as the batch command takes them: name without "--", value as text.
using BatchOptionList = std::vector<std::pair<std::string, std::string>>;
// The batch command's checks: its message when it refuses the options,
// nullopt when it accepts them. Options left out take the batch command's
// defaults.
using BatchCheck = std::function<std::optional<std::string>(const BatchOptionList& options)>;

struct StudyParameterInfo {
  std::string_view name;  // the batch command's option, without "--"
  ParameterKind kind;
  bool probability;  // must lie from 0 to 1
};
// The model options a study may set, in the batch command's order.
std::span<const StudyParameterInfo> StudyParameters();
// The generations of a run: the batch command's default.
std::int64_t DefaultStudyGenerations();

enum class StudyLogs { All, None };
enum class StudySampling { Grid, LatinHypercube };

struct FixedParameter {
  std::string name{};
  ParameterKind kind = ParameterKind::Floating;
  double value = 0;  // an integer parameter's value is a whole number
  friend bool operator==(const FixedParameter&, const FixedParameter&) = default;
};

struct SweptParameter {
  std::string name{};
  ParameterKind kind = ParameterKind::Floating;
  // A grid's values for this parameter, in order, all distinct (a range
  // given in the file is expanded here). A Latin hypercube's value at each
  // point.
  std::vector<double> values{};
  // The range a Latin hypercube samples; 0 for a grid.
  double from = 0, to = 0;
  friend bool operator==(const SweptParameter&, const SweptParameter&) = default;
};

struct Study {
  std::string name{};
  std::int64_t generations = DefaultStudyGenerations();
  std::int64_t replicates = 1;
  std::int64_t summaryFrom = DefaultStudyGenerations() / 2;
  StudyLogs logs = StudyLogs::All;
  // The spacing of the generations kept in each run's series (SeriesGrid);
  // 0 keeps no series.
  std::int64_t seriesEvery = 1;
  StudySampling sampling = StudySampling::Grid;
  std::uint64_t samplePoints = 0;       // Latin hypercube only
  std::int64_t sampleSeed = 0;          // Latin hypercube only
  std::vector<FixedParameter> fixed{};  // in the batch command's order
  std::vector<SweptParameter> swept{};  // in the file's order

  // Points of the study: the grid's size (1 without swept parameters), or
  // the number of points sampled.
  std::uint64_t PointCount() const;
  // The swept parameters' names, in order: the columns that tell points apart.
  std::vector<std::string> SweptNames() const;
  // The swept parameters' values at a point, in the order of SweptNames().
  // A grid's point i is read as a mixed-radix number, the last parameter's
  // index its lowest digit.
  std::vector<double> SweptValues(std::uint64_t point) const;
  // The options of every parameter the study sets, fixed or swept, at a
  // point, in the batch command's order.
  BatchOptionList PointOptions(std::uint64_t point) const;
  // PointOptions followed by "generations": everything a run of the point
  // passes to the batch command, and what the batch check is given.
  BatchOptionList RunOptions(std::uint64_t point) const;

  friend bool operator==(const Study&, const Study&) = default;
};

// A parameter's value as the batch command reads it: an integer plainly, a
// floating value in the shortest text that reads back exactly.
std::string ParameterText(ParameterKind kind, double value);

// Reads a study from TOML text; `fileName` names it in messages. The batch
// check is called with RunOptions() after every other check has passed: for
// every distinct point when there are at most MaxCheckedPoints, otherwise
// (a large grid) for the first point and for the points that differ from it
// in one parameter only. When it refuses a point, each of the point's
// options is checked alone to find the value to point at; an empty check
// accepts everything.
Study ParseStudy(std::string_view text, std::string_view fileName, const BatchCheck& check);
// The same, for a file; the file's path as given names it in messages.
Study ReadStudyFile(const std::filesystem::path& file, const BatchCheck& check);

inline constexpr std::uint64_t MaxCheckedPoints = 100000;
// The most runs (points x replicates) a study may have: each run leaves a
// few files in the study's runs folder.
inline constexpr std::uint64_t MaxRuns = 100000000;
// The largest study file read.
inline constexpr std::uint64_t MaxStudyFileBytes = 16 << 20;
// Limits that keep a study's values in memory small: values of one range,
// and points of a Latin hypercube (all of which are checked).
inline constexpr std::uint64_t MaxRangeValues = 100000;
inline constexpr std::uint64_t MaxSamplePoints = MaxCheckedPoints;

// The study as it runs, in TOML: every setting explicit, ranges of a grid
// expanded to their values, fixed parameters in the batch command's order
// and swept ones in the study's order. Two files that describe the same
// points and settings give the same text, and the text reads back as the
// same study. Its first line is a comment with the SHA-256 digest of the
// lines after it, by which a study folder's copy shows whether it was
// edited.
std::string NormalisedStudyToml(const Study& study);

// Whether a study folder's study.toml is as the study command wrote it.
enum class StudyTextCheck { Intact, Edited, NoDigest };
StudyTextCheck CheckStudyText(std::string_view text);

// 16 hexadecimal digits that name the study a run belongs to: a digest of
// everything in the study but what it may grow by in its folder (its
// replicates and the values of a grid's swept parameters).
std::string StudyIdentity(const Study& study);

// How a study asked for compares with the one a folder holds: the same, a
// larger one that keeps every run of it (more replicates, more values of a
// grid's swept parameters), or another study, with the first field that
// differs described ("generations is 50000 there and 60000 here").
struct StudyChange {
  bool same = false;
  bool grows = false;
  std::string difference;  // when neither
};
StudyChange CompareStudies(const Study& existing, const Study& requested);
