/*
 * Turns the text of a study's TOML file into a checked Study, and turns a Study back into text, a
 * digest and options for the batch command. ParseStudy hands the text to a StudyReader, which
 * collects settings and parameters in file order, draws the sample if there is one, and then
 * checks the run count, the points and the series length. A problem found on the way ends the
 * reading with a StudyError that carries a place in the file. The Study methods map a point's
 * number to its values and options, and the checks use that same mapping. The functions at the end
 * write the normalised text, whose digest shows later edits, and decide whether one study may take
 * over another's folder.
 */
#include "study/study_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <set>

#include "platform/durable_file.h"
#include "run/text_conversion.h"
#include "series/run_series.h"
#include "study/digest.h"
#include "study/number_text.h"

namespace {

// The batch command's model options but generations, which a study sets
// for all its runs.
std::vector<StudyParameterInfo> ParameterInfos() {
  std::vector<StudyParameterInfo> infos;
  for (const Parameter& p : ParameterTable())
    if (p.IsOption() && p.field != Field::TotalGenerations) infos.push_back({p.name, p.kind, p.IsChance()});
  return infos;
}
// Parsed parameters keep pointers to these elements and Read compares those pointers, so the
// vector must not change once it is built.
const std::vector<StudyParameterInfo> parameterInfos = ParameterInfos();

// Only the wording of the message for an unknown key; the test itself uses the `known` array in
// Read, so a new key has to be added to both.
constexpr const char* topLevelKeys =
    "name, generations, replicates, summary-from, logs, series-every, sampling, parameters";
constexpr std::int64_t MaxReplicates = std::int64_t{1} << 30;    // beyond, start positions repeat
constexpr std::int64_t MaxExactInteger = std::int64_t{1} << 53;  // integers a double holds exactly

using Position = toml::source_position;
// Where a message points when its subject does not stand in the file, such as a missing key or a
// default value.
constexpr Position FileStart{1, 1};

bool Before(const Position& a, const Position& b) { return a.line != b.line ? a.line < b.line : a.column < b.column; }

// Builds the messages of one file.
class Reporter {
 public:
  explicit Reporter(std::string_view file) : file_(file) {}
  // Since this never returns, callers use a pointer or value right after the test that calls it,
  // with no else branch. A message reads like "study.toml:4:9: ...", with line and column counted
  // from 1.
  [[noreturn]] void Fail(const Position& at, const std::string& what) const {
    throw StudyError(file_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + what);
  }

 private:
  std::string file_;
};

// How a value shows in a message.
std::string Describe(const toml::node& node) {
  // An integer is tested before a floating-point number, so 3 and 3.0 are each shown by their own
  // TOML type. What is left after all the tests is a date with a time.
  if (const auto* v = node.as_integer()) return std::to_string(v->get());
  if (const auto* v = node.as_floating_point()) return DoubleText(v->get());
  if (const auto* v = node.as_string()) return "\"" + v->get() + "\"";
  if (const auto* v = node.as_boolean()) return v->get() ? "true" : "false";
  if (const auto* v = node.as_array()) return v->empty() ? "an empty list" : "a list";
  if (node.is_table()) return "a table";
  if (node.is_date()) return "a date";
  if (node.is_time()) return "a time";
  return "a date and time";
}

std::string Quoted(std::string_view key) { return "'" + std::string(key) + "'"; }

std::string ParameterNames() {
  std::string names;
  for (const StudyParameterInfo& info : parameterInfos) names += (names.empty() ? "" : ", ") + std::string(info.name);
  return names;
}

// The keys of a table in the order they stand in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
  // A toml++ table iterates by key, not by place. Sorting by position makes the first mistake in
  // the file the one reported, and it fixes the order of the swept parameters, on which the
  // numbering of the points rests. The entries point into the table, which must outlive them.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return Before(a.first->source().begin, b.first->source().begin); });
  return entries;
}

// The high 64 bits of the 128-bit product a * b.
std::uint64_t MultiplyHigh(std::uint64_t a, std::uint64_t b) {
  // For a 64-bit draw a, this maps a onto [0, b) without a modulo: the result is always below b.
  // With a = 2^63 and b = 10 it gives 5.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b >> 64);
}

// A parameter as the file gives it, with where its values stand.
struct ParsedParameter {
  // Points into parameterInfos; null only until ReadParameter has matched the key.
  const StudyParameterInfo* info = nullptr;
  bool swept = false;
  Position position;                     // of its value in the file
  double value = 0;                      // fixed
  std::vector<double> values;            // swept: a grid's values, or a sample's
  // For a grid it runs parallel to `values`, so that a refused value can be traced to its own
  // place. Sample leaves a single entry.
  std::vector<Position> valuePositions;  // a grid's: each list element, or the range
  double from = 0, to = 0;               // a sample's range
};

// Reads one study and is then spent, because Read moves the result out. Each step relies on fields
// set by earlier ones, so the order of calls in Read matters.
class StudyReader {
 public:
  StudyReader(std::string_view fileName, const BatchCheck& check) : report_(fileName), check_(check) {}

  Study Read(std::string_view text);

 private:
  const toml::node* Find(const toml::table& table, std::string_view key) const { return table.get(key); }

  std::int64_t ReadInteger(const toml::node& node, std::string_view key, std::int64_t min, std::int64_t max,
                           const std::string& range) const;
  void ReadSampling(const toml::node& node);
  void ReadParameters(const toml::node& node);
  ParsedParameter ReadParameter(const toml::key& key, const toml::node& node);
  double ReadValue(const toml::node& node, const StudyParameterInfo& info, std::string_view what) const;
  void ReadList(const toml::array& list, ParsedParameter& parameter) const;
  void ReadRange(const toml::table& range, ParsedParameter& parameter) const;
  void Sample();
  void CheckRunCount() const;
  void CheckSeriesLength() const;
  void CheckWithBatch() const;
  void CheckPoint(std::uint64_t point) const;

  Reporter report_;
  // A reference, not a copy: the check passed in must outlive the reader.
  const BatchCheck& check_;
  Study study_;
  // These three stay at the start of the file when their key is absent, so a complaint about a
  // default value still has a place to point to.
  Position generationsPosition_ = FileStart;
  Position replicatesPosition_ = FileStart;
  Position samplingPosition_ = FileStart;
  // Empty when the key is absent, which lets CheckSeriesLength tell a spacing the file asked for
  // from the default one.
  std::optional<Position> seriesEveryPosition_;
  std::vector<ParsedParameter> parameters_;  // in file order
};

std::int64_t StudyReader::ReadInteger(const toml::node& node, std::string_view key, std::int64_t min, std::int64_t max,
                                      const std::string& range) const {
  // as_integer gives null for any other TOML type, so 10.0 is refused where 10 is accepted. Both
  // bounds are inclusive.
  const auto* value = node.as_integer();
  if (value == nullptr || value->get() < min || value->get() > max) {
    report_.Fail(node.source().begin, std::string(key) + ": expected " + range + ", found " + Describe(node));
  }
  return value->get();
}

Study StudyReader::Read(std::string_view text) {
  // Only positions and values are copied out of this tree, so nothing refers to it once Read
  // returns.
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    report_.Fail(error.source().begin, std::string(error.description()));
  }

  // Unknown keys are refused before any value is read; otherwise a misspelt key would be passed
  // over and its default used in silence.
  for (const auto& [key, node] : InFileOrder(root)) {
    static constexpr std::string_view known[] = {"name", "generations",  "replicates", "summary-from",
                                                 "logs", "series-every", "sampling",   "parameters"};
    if (std::find(std::begin(known), std::end(known), key->str()) == std::end(known)) {
      report_.Fail(key->source().begin, "unknown key " + Quoted(key->str()) + "; the keys are: " + topLevelKeys);
    }
  }

  const toml::node* name = Find(root, "name");
  if (name == nullptr) report_.Fail(FileStart, "missing key 'name': the study's name, used in its file names");
  const auto* nameText = name->as_string();
  auto nameCharacterOk = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  };
  // "." and ".." consist of allowed characters but stand for folders, so they are excluded by
  // hand. all_of is true for an empty text, which is why emptiness has its own test.
  if (nameText == nullptr || nameText->get().empty() || nameText->get() == "." || nameText->get() == ".." ||
      !std::all_of(nameText->get().begin(), nameText->get().end(), nameCharacterOk)) {
    report_.Fail(name->source().begin,
                 "name: expected a name of letters, digits, '-', '_' and '.', found " + Describe(*name));
  }
  study_.name = nameText->get();

  // Read ahead of summary-from and series-every, whose ranges depend on it. If the key is absent,
  // the value a new Study starts with stays.
  if (const toml::node* node = Find(root, "generations")) {
    generationsPosition_ = node->source().begin;
    study_.generations = ReadInteger(*node, "generations", 1, INT64_MAX, "an integer of at least 1");
  }
  if (const toml::node* node = Find(root, "replicates")) {
    replicatesPosition_ = node->source().begin;
    study_.replicates =
        ReadInteger(*node, "replicates", 1, MaxReplicates, "an integer from 1 to " + std::to_string(MaxReplicates));
  }
  // Integer division, so 5 generations give 2 and 1 gives 0: the default is always below the
  // number of generations and leaves at least one in the window.
  study_.summaryFrom = study_.generations / 2;
  if (const toml::node* node = Find(root, "summary-from")) {
    // A window that starts at the end holds no generation, and every summary would be empty.
    study_.summaryFrom =
        ReadInteger(*node, "summary-from", 0, study_.generations - 1,
                    "an integer from 0 to generations - 1 (" + std::to_string(study_.generations - 1) + ")");
  }
  if (const toml::node* node = Find(root, "logs")) {
    const auto* logs = node->as_string();
    if (logs == nullptr || (logs->get() != "all" && logs->get() != "none")) {
      report_.Fail(node->source().begin, "logs: expected \"all\" or \"none\", found " + Describe(*node));
    }
    study_.logs = logs->get() == "all" ? StudyLogs::All : StudyLogs::None;
  }
  if (const toml::node* node = Find(root, "series-every")) {
    // Any spacing from the number of generations on keeps the first and
    // the last generation alone; a larger one is taken for a mistake.
    seriesEveryPosition_ = node->source().begin;
    study_.seriesEvery =
        ReadInteger(*node, "series-every", 0, study_.generations,
                    "an integer from 0 (no series) to generations (" + std::to_string(study_.generations) + ")");
  }
  // The sampling method must be known before the parameters are read, since it decides whether a
  // list is accepted and whether a range needs a step or must not have one.
  if (const toml::node* node = Find(root, "sampling")) ReadSampling(*node);
  if (const toml::node* node = Find(root, "parameters")) ReadParameters(*node);

  // Fills in the sampled values, so it has to come before the loop that copies the swept
  // parameters into the study.
  if (study_.sampling == StudySampling::LatinHypercube) Sample();
  // Swept parameters keep the order of the file, and that order numbers the points: the last one
  // changes fastest.
  for (const ParsedParameter& p : parameters_) {
    if (p.swept) {
      study_.swept.push_back({std::string(p.info->name), p.info->kind, p.values, p.from, p.to});
    }
  }
  // Fixed parameters are put in the order of the parameter table instead, so moving their lines in
  // the file changes neither the normalised text nor the identity.
  for (const StudyParameterInfo& info : parameterInfos) {
    for (const ParsedParameter& p : parameters_) {
      if (p.info == &info && !p.swept) study_.fixed.push_back({std::string(info.name), info.kind, p.value});
    }
  }
  if (study_.sampling == StudySampling::Grid) {
    std::uint64_t count = 1;
    for (const ParsedParameter& p : parameters_) {
      // True exactly when count * size would exceed 64 bits, tested by division so that nothing
      // overflows. No size is 0, because an empty list is refused and a range yields at least one
      // value. PointCount repeats this product without a test and relies on this one.
      if (p.swept && count > UINT64_MAX / p.values.size()) {
        report_.Fail(p.position, "the grid has more than " + std::to_string(UINT64_MAX) + " points");
      }
      if (p.swept) count *= p.values.size();
    }
  }
  // The run count comes first because the next check does work for each point, and the series
  // length comes last, after the batch check has accepted the generations.
  CheckRunCount();
  CheckWithBatch();
  CheckSeriesLength();
  // study_ is a member, so without the move it would be copied, with all its values.
  return std::move(study_);
}

void StudyReader::ReadSampling(const toml::node& node) {
  samplingPosition_ = node.source().begin;
  const toml::table* table = node.as_table();
  if (table == nullptr) report_.Fail(node.source().begin, "sampling: expected a table, found " + Describe(node));
  for (const auto& [key, value] : InFileOrder(*table)) {
    if (*key != "method" && *key != "points" && *key != "seed") {
      report_.Fail(key->source().begin,
                   "unknown key " + Quoted(key->str()) + " in [sampling]; the keys are: method, points, seed");
    }
  }
  if (const toml::node* method = Find(*table, "method")) {
    const auto* text = method->as_string();
    if (text == nullptr || (text->get() != "grid" && text->get() != "latin-hypercube")) {
      report_.Fail(method->source().begin,
                   "method: expected \"grid\" or \"latin-hypercube\", found " + Describe(*method));
    }
    // For "grid", or with no method given, the field keeps the value it started with.
    if (text->get() == "latin-hypercube") study_.sampling = StudySampling::LatinHypercube;
  }
  const toml::node* points = Find(*table, "points");
  const toml::node* seed = Find(*table, "seed");
  if (study_.sampling == StudySampling::Grid) {
    // A grid has no use for these keys. Refusing them catches a file whose author forgot to set
    // the method, instead of ignoring the points asked for.
    for (const toml::node* given : {points, seed}) {
      if (given != nullptr) {
        report_.Fail(given->source().begin,
                     std::string(given == points ? "points" : "seed") + ": only for method = \"latin-hypercube\"");
      }
    }
    return;
  }
  if (points == nullptr) {
    report_.Fail(samplingPosition_, "missing key 'points' in [sampling]: the number of points to sample");
  }
  // The range check has already ensured a value of at least 1, so the cast keeps it, and Sample
  // can count down from points - 1.
  study_.samplePoints = static_cast<std::uint64_t>(
      ReadInteger(*points, "points", 1, MaxSamplePoints, "an integer from 1 to " + std::to_string(MaxSamplePoints)));
  if (seed != nullptr) study_.sampleSeed = ReadInteger(*seed, "seed", INT64_MIN, INT64_MAX, "an integer");
}

void StudyReader::ReadParameters(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) report_.Fail(node.source().begin, "parameters: expected a table, found " + Describe(node));
  // TOML forbids a key that is defined twice, so each parameter appears here at most once.
  for (const auto& [key, value] : InFileOrder(*table)) parameters_.push_back(ReadParameter(*key, *value));
}

// The form of the value decides the role: a number fixes the parameter, a list or a range sweeps
// it. A list with one value still counts as swept, so it is named among the swept parameters and
// written as a list.
ParsedParameter StudyReader::ReadParameter(const toml::key& key, const toml::node& node) {
  ParsedParameter parameter;
  for (const StudyParameterInfo& info : parameterInfos) {
    if (info.name == key.str()) parameter.info = &info;
  }
  // generations is left out of parameterInfos, so this must come before the test for unknown names
  // to give the more helpful message.
  if (key.str() == "generations") {
    report_.Fail(key.source().begin, "'generations' is set at the top of the file, not among the parameters");
  }
  if (parameter.info == nullptr) {
    report_.Fail(key.source().begin,
                 "unknown parameter " + Quoted(key.str()) + "; the parameters are: " + ParameterNames());
  }
  const std::string name(key.str());
  parameter.position = node.source().begin;
  const bool sampled = study_.sampling == StudySampling::LatinHypercube;
  if (const toml::array* list = node.as_array()) {
    if (sampled) {
      report_.Fail(node.source().begin,
                   name + ": latin-hypercube sampling takes a range { from, to }, found " + Describe(node));
    }
    parameter.swept = true;
    ReadList(*list, parameter);
  } else if (const toml::table* range = node.as_table()) {
    parameter.swept = true;
    ReadRange(*range, parameter);
  } else if (node.is_number()) {
    parameter.value = ReadValue(node, *parameter.info, name);
  } else {
    report_.Fail(node.source().begin, name + ": expected a number, a list of numbers or a range " +
                                          (sampled ? "{ from, to }" : "{ from, to, step }") + ", found " +
                                          Describe(node));
  }
  return parameter;
}

// Reads one number under the parameter's rules; `what` names it in messages and may carry a suffix
// such as " (from)". For an integer parameter 3.0 is refused, while a floating one accepts 3.
double StudyReader::ReadValue(const toml::node& node, const StudyParameterInfo& info, std::string_view what) const {
  const std::string prefix = std::string(what) + ": expected ";
  double value = 0;
  if (info.kind == ParameterKind::Integer) {
    const auto* integer = node.as_integer();
    if (integer == nullptr) report_.Fail(node.source().begin, prefix + "an integer, found " + Describe(node));
    // Values are held as doubles. Beyond 2^53 neighbouring integers can share one double, so the
    // conversion below would lose digits without notice.
    if (integer->get() > MaxExactInteger || integer->get() < -MaxExactInteger) {
      report_.Fail(node.source().begin, prefix + "an integer of at most 2^53 in size, found " + Describe(node));
    }
    value = static_cast<double>(integer->get());
  } else {
    if (const auto* integer = node.as_integer()) {
      value = static_cast<double>(integer->get());
    } else if (const auto* floating = node.as_floating_point()) {
      value = floating->get();
    } else {
      report_.Fail(node.source().begin, prefix + "a number, found " + Describe(node));
    }
    // TOML allows inf and nan as numbers, so they have to be refused here.
    if (!std::isfinite(value)) report_.Fail(node.source().begin, prefix + "a finite number, found " + Describe(node));
  }
  if (info.probability && !(value >= 0 && value <= 1)) {
    report_.Fail(node.source().begin, prefix + "a number from 0 to 1, found " + Describe(node));
  }
  return value + 0.0;  // -0 is 0: the same value must give the same text
}

void StudyReader::ReadList(const toml::array& list, ParsedParameter& parameter) const {
  const std::string name(parameter.info->name);
  if (list.empty()) report_.Fail(list.source().begin, name + ": expected a non-empty list of values");
  // Compared as doubles, so in a floating parameter's list 1 and 1.0 are the same value. A
  // repeated value would give two points with identical options.
  std::set<double> seen;
  for (const toml::node& element : list) {
    const double value = ReadValue(element, *parameter.info, name);
    if (!seen.insert(value).second) {
      report_.Fail(element.source().begin, name + ": " + Describe(element) + " is already in the list");
    }
    parameter.values.push_back(value);
    parameter.valuePositions.push_back(element.source().begin);
  }
}

// Under latin-hypercube sampling this stores only the two ends, and Sample draws the values later.
// For a grid it writes out every value, so the rest of the code sees no difference between a range
// and a list.
void StudyReader::ReadRange(const toml::table& range, ParsedParameter& parameter) const {
  const std::string name(parameter.info->name);
  const bool sampled = study_.sampling == StudySampling::LatinHypercube;
  const std::string shape = sampled ? "{ from, to }" : "{ from, to, step }";
  for (const auto& [key, value] : InFileOrder(range)) {
    if (*key != "from" && *key != "to" && *key != "step") {
      report_.Fail(key->source().begin, name + ": unknown key " + Quoted(key->str()) + " in a range " + shape);
    }
  }
  const toml::node* fromNode = Find(range, "from");
  const toml::node* toNode = Find(range, "to");
  const toml::node* stepNode = Find(range, "step");
  for (const auto& [node, key] : {std::pair{fromNode, "from"}, std::pair{toNode, "to"}}) {
    if (node == nullptr) report_.Fail(range.source().begin, name + ": the range " + shape + " has no '" + key + "'");
  }
  const double from = ReadValue(*fromNode, *parameter.info, name + " (from)");
  const double to = ReadValue(*toNode, *parameter.info, name + " (to)");

  if (sampled) {
    if (stepNode != nullptr) {
      report_.Fail(stepNode->source().begin,
                   name + ": latin-hypercube sampling takes a range { from, to } without a step");
    }
    if (to < from) {
      report_.Fail(toNode->source().begin, name + ": expected 'to' of at least 'from' (" + Describe(*fromNode) +
                                               "), found " + Describe(*toNode));
    }
    parameter.from = from;
    parameter.to = to;
    return;
  }

  if (stepNode == nullptr) report_.Fail(range.source().begin, name + ": the range " + shape + " has no 'step'");
  // The step is read without the 0 to 1 limit even for a probability, because a falling range
  // needs a negative step, as from 1 to 0 by -0.25. For an integer parameter it must still be an
  // integer.
  const double step = ReadValue(*stepNode, {parameter.info->name, parameter.info->kind, false}, name + " (step)");
  if (step == 0) report_.Fail(stepNode->source().begin, name + ": expected a step other than 0");
  // When `from` equals `to`, a step of either sign passes and the range has one value. After this
  // test the quotient below is never negative.
  if ((to > from && step < 0) || (to < from && step > 0)) {
    report_.Fail(stepNode->source().begin, name + ": expected a " + (step < 0 ? "positive" : "negative") +
                                               " step to go from " + Describe(*fromNode) + " to " + Describe(*toNode) +
                                               ", found " + Describe(*stepNode));
  }
  // The last value may fall short of `to` by rounding alone: the count
  // allows for that, and a value that rounding carries past `to` is `to`.
  const double steps = std::floor((to - from) / step + 1e-9);
  // Written as a negation so that NaN would be refused too. A difference that overflows to
  // infinity also fails here, and the conversion to an integer below only meets values it can
  // hold.
  if (!(steps < static_cast<double>(MaxRangeValues))) {
    report_.Fail(range.source().begin,
                 name + ": expected a range of at most " + std::to_string(MaxRangeValues) + " values");
  }
  // For 0 to 0.3 by 0.1 the division gives 2.9999999999999996; the allowance lifts it past 3, so
  // steps is 3 and there are 4 values.
  const auto count = static_cast<std::size_t>(steps) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    // Computed from the index rather than by repeated addition, so rounding errors do not build up
    // along the range.
    double value = from + static_cast<double>(i) * step;
    // In the example 0 to 0.3 by 0.1, the last value comes out as 0.30000000000000004 and is set
    // back to 0.3.
    if (step > 0 ? value > to : value < to) value = to;
    // Near 1e16 doubles lie 2 apart, so a step of 1 would give 1e16 twice. The values never turn
    // back along the range, so comparing neighbours finds every repeat.
    if (i > 0 && value == parameter.values.back()) {
      report_.Fail(stepNode->source().begin,
                   name + ": the step is too small to tell the range's values apart at " + DoubleText(value));
    }
    parameter.values.push_back(value + 0.0);
    // All values of a range share the place of the range, since none of them stands in the file by
    // itself.
    parameter.valuePositions.push_back(range.source().begin);
  }
}

// The Latin hypercube, from one std::mt19937_64 seeded with the seed: for
// each swept parameter in turn, a Fisher-Yates shuffle of the strata
// (draws for k = N-1 down to 1, each mapped to [0, k] as the high half of
// draw * (k + 1)), then one draw per point for its offset inside its
// stratum (the draw's top 53 bits over 2^53). The engine's raw outputs are
// fixed by the standard; no library distribution is involved, so every
// machine draws the same sample.
void StudyReader::Sample() {
  const std::uint64_t n = study_.samplePoints;
  // A negative seed wraps to its 64-bit pattern, so different seeds stay different.
  std::mt19937_64 engine(static_cast<std::uint64_t>(study_.sampleSeed));
  std::vector<std::uint64_t> strata(n);
  // One engine serves all the swept parameters in file order, so changing their order, or adding
  // one before another, changes the values drawn for those that follow.
  for (ParsedParameter& p : parameters_) {
    if (!p.swept) continue;
    // Refilled for each parameter, so a shuffle starts from the same order every time and not from
    // the previous parameter's result.
    std::iota(strata.begin(), strata.end(), std::uint64_t{0});
    // Each k swaps with an index from 0 to k. With a single point k starts at 0 and no draw is
    // used; stopping at 1 also keeps the unsigned k from wrapping.
    for (std::uint64_t k = n - 1; k >= 1; --k) std::swap(strata[k], strata[MultiplyHigh(engine(), k + 1)]);
    p.values.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      // The shift leaves 53 bits, which a double holds exactly, so the offset lies in [0, 1) and
      // never reaches the next stratum by itself.
      const double offset = static_cast<double>(engine() >> 11) * 0x1p-53;
      // With a range from 0 to 10, 5 points, stratum 2 and offset 0.5, this is 10 * 2.5 / 5 = 5,
      // the middle of the third fifth.
      double value = p.from + (p.to - p.from) * ((static_cast<double>(strata[i]) + offset) / static_cast<double>(n));
      // Rounding in the line above could carry a value just past an end. For an integer parameter
      // both ends are integers, so the rounding that follows stays within the range.
      value = std::clamp(value, p.from, p.to);
      if (p.info->kind == ParameterKind::Integer) value = std::round(value);
      p.values[i] = value + 0.0;
    }
    p.valuePositions.assign(1, p.position);
  }
}

// Reads the point's number as digits, one for each swept parameter, the last being the lowest.
// With sizes 2 and 3, point 4 gives 4 % 3 = 1 and then 1 % 2 = 1, so the indices are {1, 1}. A
// number beyond the last point would wrap round, so callers must keep it below PointCount().
std::vector<std::size_t> GridIndices(const Study& study, std::uint64_t point) {
  std::vector<std::size_t> index(study.swept.size());
  for (std::size_t j = study.swept.size(); j-- > 0;) {
    const std::uint64_t size = study.swept[j].values.size();
    index[j] = static_cast<std::size_t>(point % size);
    point /= size;
  }
  return index;
}

std::string JoinOptions(const BatchOptionList& options) {
  std::string text;
  for (const auto& [name, value] : options) text += (text.empty() ? "" : ", ") + name + " = " + value;
  return text;
}

// A study's runs are numbered in 64 bits and each leaves files in one
// folder: points x replicates must be at most MaxRuns.
void StudyReader::CheckRunCount() const {
  const std::uint64_t points = study_.PointCount();
  const auto replicates = static_cast<std::uint64_t>(study_.replicates);
  // Two 64-bit factors always fit in 128 bits, so the product is exact even when it is far above
  // the limit. std::to_string takes no 128-bit integer, hence the separate wording for huge counts
  // below.
  const unsigned __int128 runs = static_cast<unsigned __int128>(points) * replicates;
  if (runs <= MaxRuns) return;
  const std::string count = runs > UINT64_MAX ? "more than 2^64" : std::to_string(static_cast<std::uint64_t>(runs));
  report_.Fail(replicatesPosition_, "the study has " + std::to_string(points) + " points x " +
                                        std::to_string(replicates) + " replicates = " + count +
                                        " runs, more than the " + std::to_string(MaxRuns) + " a study may have");
}

// A run's series holds at most MaxKeptGenerations generations. Checked
// once the batch check has taken the number of generations.
void StudyReader::CheckSeriesLength() const {
  if (study_.seriesEvery == 0) return;
  const std::int64_t kept = SeriesGrid(study_.generations, study_.seriesEvery).size();
  if (kept <= MaxKeptGenerations) return;
  const std::string what = "keeps " + std::to_string(kept) + " generations of each run's series, more than the " +
                           std::to_string(MaxKeptGenerations) + " a series may keep; set series-every to " +
                           std::to_string(SmallestSpacing(study_.generations)) + " or more, or to 0 to keep none";
  // Blames series-every if the file sets it, otherwise generations. The second message has the
  // spacing 1 written out, so it must be kept in step with the default in Study.
  if (seriesEveryPosition_)
    report_.Fail(*seriesEveryPosition_, "series-every = " + std::to_string(study_.seriesEvery) + " " + what);
  report_.Fail(generationsPosition_,
               "generations = " + std::to_string(study_.generations) + " with series-every = 1 " + what);
}

// Calls the batch check for every distinct point when there are at most
// MaxCheckedPoints; a larger grid is checked at its first point and at the
// points that differ from it in one parameter only, which still meets every
// value of every parameter once.
void StudyReader::CheckWithBatch() const {
  // Without a check, the file is accepted on the tests of this reader alone.
  if (!check_) return;
  const std::uint64_t count = study_.PointCount();
  if (study_.sampling == StudySampling::Grid && count > MaxCheckedPoints) {
    CheckPoint(0);
    std::uint64_t stride = 1;  // points between neighbouring values of parameter j
    for (std::size_t j = study_.swept.size(); j-- > 0;) {
      const std::uint64_t size = study_.swept[j].values.size();
      // With sizes 2 and 3 the last parameter gives points 1 and 2 with stride 1, and the first
      // gives point 3 with stride 3. Together with point 0, that is 4 checks instead of 6.
      for (std::uint64_t k = 1; k < size; ++k) CheckPoint(k * stride);
      stride *= size;
    }
    return;
  }
  // Stays false throughout for a grid: lists and ranges refuse equal values, so no two of its
  // points coincide.
  std::vector<bool> repeated(count, false);
  if (study_.sampling == StudySampling::LatinHypercube) {
    // Rounding to integers can make sampled points coincide; each is checked once.
    std::vector<std::uint64_t> order(count);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    auto values = [&](std::uint64_t i) {
      std::vector<double> v;
      for (const SweptParameter& p : study_.swept) v.push_back(p.values[i]);
      return v;
    };
    // Sorting brings equal points together, and stability keeps them in order of number, so the
    // lowest-numbered point of each group is the one left unmarked.
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return values(a) < values(b); });
    for (std::size_t k = 1; k < order.size(); ++k) repeated[order[k]] = values(order[k]) == values(order[k - 1]);
  }
  // Goes by point number rather than sorted order, so the refusal reported belongs to the
  // lowest-numbered point refused.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!repeated[i]) CheckPoint(i);
  }
}

// Returns quietly if the batch check accepts the point, and otherwise always ends in a StudyError.
// The further calls of the check only serve to find the value to blame.
void StudyReader::CheckPoint(std::uint64_t point) const {
  const BatchOptionList options = study_.RunOptions(point);
  const std::optional<std::string> refusal = check_(options);
  if (!refusal) return;

  // Which value the refusal is about: one that is refused on its own, the
  // batch command's defaults standing for the others.
  const std::pair<std::string, std::string> generations = options.back();
  // generations goes along with every check below, so it must be cleared first; otherwise a bad
  // number of generations would be blamed on the first parameter tried.
  if (const auto alone = check_({generations})) {
    report_.Fail(generationsPosition_, "generations = " + generations.second + ": " + *alone);
  }
  const std::vector<std::size_t> gridIndex =
      study_.sampling == StudySampling::Grid ? GridIndices(study_, point) : std::vector<std::size_t>();
  // j counts swept parameters in file order, the order in which Read filled study_.swept, so it
  // also indexes gridIndex. For a sample gridIndex is empty and the whole range is pointed at, as
  // a sampled value has no place of its own.
  auto positionOf = [&](const std::string& name) {
    std::size_t j = 0;  // index among the swept parameters
    for (const ParsedParameter& p : parameters_) {
      if (p.info->name == name) {
        if (!p.swept || gridIndex.empty()) return p.position;
        return p.valuePositions[gridIndex[j]];
      }
      if (p.swept) ++j;
    }
    return FileStart;
  };
  // Leaves out the last option, which is generations and has already been tried alone.
  for (std::size_t o = 0; o + 1 < options.size(); ++o) {
    if (const auto alone = check_({options[o], generations})) {
      report_.Fail(positionOf(options[o].first), options[o].first + " = " + options[o].second + ": " + *alone);
    }
  }
  // Refused only in combination: point at the first swept value, or at the
  // first fixed one.
  const auto firstSwept = std::find_if(parameters_.begin(), parameters_.end(), [](auto& p) { return p.swept; });
  // positionOf gives the place of the value in use at this point. With no parameters at all, only
  // the start of the file is left to point to.
  const Position at = firstSwept != parameters_.end() ? positionOf(std::string(firstSwept->info->name))
                      : parameters_.empty()           ? FileStart
                                                      : parameters_.front().position;
  report_.Fail(at, "at " + JoinOptions(study_.PointOptions(point)) + ": " + *refusal);
}

std::string TomlString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // An escape has 6 characters and the closing null makes 7, so 8 bytes are enough.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

// The span views a constant that lives as long as the program, so callers may keep it.
std::span<const StudyParameterInfo> StudyParameters() { return parameterInfos; }

// Parsed from the parameter table's own text, so a study and the batch command share one default.
std::int64_t DefaultStudyGenerations() { return StrToInt(ParameterOf(Field::TotalGenerations).initial); }

// The one place where a value becomes text, for options, normalised text and comparisons alike, so
// equal values always give equal text. The cast for integers is exact because ReadValue keeps them
// within 2^53.
std::string ParameterText(ParameterKind kind, double value) {
  if (kind == ParameterKind::Floating) return DoubleText(value);
  std::string text;
  AppendInteger(text, static_cast<std::int64_t>(value));
  return text;
}

std::uint64_t Study::PointCount() const {
  if (sampling == StudySampling::LatinHypercube) return samplePoints;
  // A grid with nothing swept has exactly one point, the empty product. Overflow is not tested
  // here; Read refuses such a grid beforehand.
  std::uint64_t count = 1;
  for (const SweptParameter& p : swept) count *= p.values.size();
  return count;
}

std::vector<std::string> Study::SweptNames() const {
  std::vector<std::string> names;
  for (const SweptParameter& p : swept) names.push_back(p.name);
  return names;
}

// Values come in the order of `swept`. A sample holds one value per point for each parameter, so
// the point is the index itself; a grid combines the values through GridIndices.
std::vector<double> Study::SweptValues(std::uint64_t point) const {
  if (point >= PointCount()) throw std::out_of_range("study point " + std::to_string(point) + " beyond the last");
  std::vector<double> values;
  if (sampling == StudySampling::LatinHypercube) {
    for (const SweptParameter& p : swept) values.push_back(p.values[point]);
    return values;
  }
  const std::vector<std::size_t> index = GridIndices(*this, point);
  for (std::size_t j = 0; j < swept.size(); ++j) values.push_back(swept[j].values[index[j]]);
  return values;
}

// Options follow the order of the parameter table, whatever the order in the file. A parameter the
// study does not set is left out, so the batch command's own default applies to it.
BatchOptionList Study::PointOptions(std::uint64_t point) const {
  const std::vector<double> values = SweptValues(point);
  BatchOptionList options;
  for (const StudyParameterInfo& info : parameterInfos) {
    for (const FixedParameter& p : fixed) {
      if (p.name == info.name) options.emplace_back(p.name, ParameterText(p.kind, p.value));
    }
    for (std::size_t j = 0; j < swept.size(); ++j) {
      if (swept[j].name == info.name) options.emplace_back(swept[j].name, ParameterText(swept[j].kind, values[j]));
    }
  }
  return options;
}

BatchOptionList Study::RunOptions(std::uint64_t point) const {
  BatchOptionList options = PointOptions(point);
  // Must stay the last option: CheckPoint takes generations from the back of the list.
  options.emplace_back(ParameterOf(Field::TotalGenerations).name, std::to_string(generations));
  return options;
}

Study ParseStudy(std::string_view text, std::string_view fileName, const BatchCheck& check) {
  return StudyReader(fileName, check).Read(text);
}

Study ReadStudyFile(const std::filesystem::path& file, const BatchCheck& check) {
  // Read only if it is a regular file of a sensible size, never waiting (a
  // FIFO would block): a device or a folder is refused.
  std::string text;
  // Only the reading is inside the try, so a file error becomes a StudyError without a line
  // number, while errors from parsing keep their position.
  try {
    text = platform::ReadRegularFile(file, MaxStudyFileBytes);
  } catch (const platform::FileError& e) {
    throw StudyError(file.string() + ": cannot be read: " + e.reason());
  }
  return ParseStudy(text, file.string(), check);
}

namespace {
// The study in TOML, every setting explicit. Its identity leaves out what a
// study may grow by in its folder: the replicates, and the values of a
// grid's swept parameters (which are named, in order, all the same).
std::string StudyBody(const Study& study, bool identity) {
  // Both digests are taken over this text, so any change to its wording, spacing or order gives
  // existing studies a new identity and makes their stored text count as edited.
  std::string text;
  text += "name = " + TomlString(study.name) + "\n";
  text += "generations = " + std::to_string(study.generations) + "\n";
  if (!identity) text += "replicates = " + std::to_string(study.replicates) + "\n";
  text += "summary-from = " + std::to_string(study.summaryFrom) + "\n";
  text += std::string("logs = ") + (study.logs == StudyLogs::All ? "\"all\"" : "\"none\"") + "\n";
  text += "series-every = " + std::to_string(study.seriesEvery) + "\n";
  text += "\n[sampling]\n";
  if (study.sampling == StudySampling::Grid) {
    text += "method = \"grid\"\n";
  } else {
    // These settings, and the ranges below, are also part of the identity: a different seed or
    // number of points gives a different sample, so a sampled study can grow only in replicates.
    text += "method = \"latin-hypercube\"\n";
    text += "points = " + std::to_string(study.samplePoints) + "\n";
    text += "seed = " + std::to_string(study.sampleSeed) + "\n";
  }
  text += "\n[parameters]\n";
  for (const FixedParameter& p : study.fixed) text += p.name + " = " + ParameterText(p.kind, p.value) + "\n";
  for (const SweptParameter& p : study.swept) {
    text += p.name + " = ";
    if (study.sampling == StudySampling::LatinHypercube) {
      text += "{ from = " + ParameterText(p.kind, p.from) + ", to = " + ParameterText(p.kind, p.to) + " }\n";
      continue;
    }
    // A fixed word takes the place of the values, so a grid that goes from [1, 2] to [1, 2, 3]
    // keeps its identity.
    if (identity) {
      text += "\"swept\"\n";
      continue;
    }
    text += "[";
    for (std::size_t k = 0; k < p.values.size(); ++k) text += (k ? ", " : "") + ParameterText(p.kind, p.values[k]);
    text += "]\n";
  }
  return text;
}

// The leading '#' makes the line a TOML comment, so a normalised study can be read back as an
// ordinary study file.
constexpr std::string_view DigestLineStart = "# parochial-altruism-study, sha256 of what follows: ";

std::string ValuesText(const SweptParameter& p) {
  std::string text;
  for (std::size_t k = 0; k < p.values.size(); ++k) text += (k ? ", " : "") + ParameterText(p.kind, p.values[k]);
  return "[" + text + "]";
}
}  // namespace

std::string NormalisedStudyToml(const Study& study) {
  // The digest covers only what follows its own line, since it could not include itself.
  const std::string body = StudyBody(study, false);
  return std::string(DigestLineStart) + Sha256Hex(body) + "\n" + body;
}

// Tells a text that never had a digest line from one whose digest no longer matches. The
// comparison is byte for byte, so even changed line endings count as an edit.
StudyTextCheck CheckStudyText(std::string_view text) {
  if (text.substr(0, DigestLineStart.size()) != DigestLineStart) return StudyTextCheck::NoDigest;
  const std::size_t end = text.find('\n');
  // A digest line with no end has no body after it to compare.
  if (end == std::string_view::npos) return StudyTextCheck::Edited;
  const std::string_view digest = text.substr(DigestLineStart.size(), end - DigestLineStart.size());
  return digest == Sha256Hex(text.substr(end + 1)) ? StudyTextCheck::Intact : StudyTextCheck::Edited;
}

// The first 16 hexadecimal digits, 64 bits of the digest, which keeps it short.
std::string StudyIdentity(const Study& study) { return Sha256Hex(StudyBody(study, true)).substr(0, 16); }

// Settings are compared one by one and the first difference that is not allowed is returned with
// its description, both flags false. If none is found, the first flag means the studies are the
// same and the second that the requested one extends the existing one.
StudyChange CompareStudies(const Study& existing, const Study& requested) {
  auto differs = [](const std::string& field, const std::string& there, const std::string& here,
                    const std::string& note = "") {
    return StudyChange{false, false, field + " is " + there + " there and " + here + " here" + note};
  };
  if (existing.name != requested.name) return differs("name", TomlString(existing.name), TomlString(requested.name));
  if (existing.generations != requested.generations)
    return differs("generations", std::to_string(existing.generations), std::to_string(requested.generations));
  if (existing.summaryFrom != requested.summaryFrom)
    return differs("summary-from", std::to_string(existing.summaryFrom), std::to_string(requested.summaryFrom));
  if (existing.logs != requested.logs)
    return differs("logs", existing.logs == StudyLogs::All ? "\"all\"" : "\"none\"",
                   requested.logs == StudyLogs::All ? "\"all\"" : "\"none\"");
  if (existing.seriesEvery != requested.seriesEvery)
    return differs("series-every", std::to_string(existing.seriesEvery), std::to_string(requested.seriesEvery));
  auto methodText = [](const Study& s) { return s.sampling == StudySampling::Grid ? "\"grid\"" : "\"latin-hypercube\""; };
  if (existing.sampling != requested.sampling)
    return differs("sampling.method", methodText(existing), methodText(requested));
  // Compared for grids as well, where it makes no difference: a grid file may not set points or
  // seed, so both sides hold the defaults.
  if (existing.samplePoints != requested.samplePoints)
    return differs("sampling.points", std::to_string(existing.samplePoints), std::to_string(requested.samplePoints));
  if (existing.sampleSeed != requested.sampleSeed)
    return differs("sampling.seed", std::to_string(existing.sampleSeed), std::to_string(requested.sampleSeed));
  // Only fewer replicates are refused. Going from 10 to 20 passes here and counts as growth at the
  // end.
  if (requested.replicates < existing.replicates)
    return differs("replicates", std::to_string(existing.replicates), std::to_string(requested.replicates),
                   " (a study may grow in its folder, not shrink)");

  // The parameters: the same ones fixed at the same values, the same ones
  // swept in the same order; a grid's swept values may only be added to.
  auto describe = [&](const Study& s, const std::string& name) -> std::string {
    for (const FixedParameter& p : s.fixed)
      if (p.name == name) return ParameterText(p.kind, p.value);
    for (const SweptParameter& p : s.swept) {
      if (p.name != name) continue;
      if (s.sampling == StudySampling::LatinHypercube)
        return "{ from = " + ParameterText(p.kind, p.from) + ", to = " + ParameterText(p.kind, p.to) + " }";
      return ValuesText(p);
    }
    return "not set";
  };
  // Names are gathered from both studies, so a parameter set in only one of them is noticed. A
  // name that occurs twice is merely compared twice, with the same result.
  std::vector<std::string> names;
  for (const Study* s : {&existing, &requested}) {
    for (const FixedParameter& p : s->fixed) names.push_back(p.name);
    for (const SweptParameter& p : s->swept) names.push_back(p.name);
  }
  for (const std::string& name : names) {
    const std::string there = describe(existing, name), here = describe(requested, name);
    if (there == here) continue;
    const auto find = [&](const Study& s) {
      return std::find_if(s.swept.begin(), s.swept.end(), [&](const SweptParameter& p) { return p.name == name; });
    };
    const auto old = find(existing), now = find(requested);
    // The methods were found equal above, so looking at one study's method is enough.
    const bool bothGridSwept = existing.sampling == StudySampling::Grid && old != existing.swept.end() &&
                               now != requested.swept.end();
    if (bothGridSwept) {
      // Only membership counts: [1, 2] may become [0, 1, 2] or [2, 1, 3]. The same values can then
      // fall on another point number, which is why a run's record does not store its number or
      // point.
      const std::set<double> values(now->values.begin(), now->values.end());
      if (std::all_of(old->values.begin(), old->values.end(), [&](double v) { return values.contains(v); }))
        continue;  // more values: the study grows
    }
    return differs("parameters." + name, there, here,
                   bothGridSwept ? " (values may be added to a swept parameter, not taken away)" : "");
  }
  // By now both studies sweep the same parameters, so only their order can differ. That order is
  // part of the identity and decides how points are numbered, so a change is refused.
  if (existing.SweptNames() != requested.SweptNames()) {
    std::string there, here;
    for (const std::string& n : existing.SweptNames()) there += (there.empty() ? "" : ", ") + n;
    for (const std::string& n : requested.SweptNames()) here += (here.empty() ? "" : ", ") + n;
    return differs("the order of the swept parameters", there, here);
  }
  // Only the replicates and a grid's values can still differ here, and both only in ways allowed
  // above, so any difference in the text means growth. Values that were merely reordered count as
  // growth too.
  const bool same = NormalisedStudyToml(existing) == NormalisedStudyToml(requested);
  return StudyChange{same, !same, ""};
}
