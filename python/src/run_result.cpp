/*
 * Makes one run, keeps its record and series, and turns them into bytes and back. Execute drives
 * the simulation through a study observer, with the log beside it if there is one, then fills the
 * record and takes the recorder's series. Arrays later takes over the counts, so code that needs
 * them afterwards must go through series() and not series_. Summary can repeat the run from its
 * seed, and Restore accepts bytes when parameters, record and series agree.
 */
#include "run_result.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "model/arithmetic.h"
#include "model/random.h"
#include "conversions.h"
#include "packing.h"
#include "run/parameter_table.h"
#include "run/run_driver.h"

namespace {
// The study's observer with the batch command's log beside it, each line
// written whole as the batch command writes it.
class LoggedRun final : public RunObserver {
 public:
  // Holds references, so the observer, the log and the control must outlive it; Execute declares
  // them first for that reason.
  LoggedRun(StudyRunObserver& study, LogStream& log, RunControl& control)
      : study_(study), log_(log), control_(control) {}

  void ProcessEvents() override {
    // The study's observer goes first; a failed log then asks for a stop through the same
    // RunControl that the simulation was given.
    study_.ProcessEvents();
    if (log_.failed()) control_.stopRequested = true;
  }
  void RecordGeneration(const GenerationReport& report) override { study_.RecordGeneration(report); }
  void LogHeader() override { log_.WriteHeader(); }
  void LogGeneration(int generation, const Frequencies& f, int wars) override {
    study_.LogGeneration(generation, f, wars);
    log_.WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
  }

 private:
  StudyRunObserver& study_;
  LogStream& log_;
  RunControl& control_;
};

constexpr const char* StoppedStatus = "stopped";
constexpr const char* SeedOrigins[] = {"given", "entropy", "replicate"};

// What a pickled run's bytes are tagged with, and the form's version.
constexpr std::string_view PickleTag = "parochial_altruism.Run";
// Has to change whenever Save's fields, their order or their types do, as Restore finds them by
// position.
constexpr std::uint32_t PickleVersion = 1;
// The identity of the series inside them (run_series.h): the run's seed
// and parameters, so that another run's series is found out.
std::string SeriesIdentity(std::int32_t seed, const FieldTexts& texts) {
  // Seed 7 with texts "a" and "b" gives "run 7 a b". Save and Restore both build it from TextsOf
  // of the parameters, so the two strings match for the same run.
  std::string identity = "run " + std::to_string(seed);
  for (const std::string& text : texts) identity += " " + text;
  return identity;
}

// A run ended by an arithmetic fault has the fault's message as its status. The known messages are
// made anew and compared, so rewording one makes pickles with the old words refused.
bool IsArithmeticMessage(const std::string& status) {
  for (const ArithmeticFault fault :
       {ArithmeticFault::InvalidOperation, ArithmeticFault::DivisionByZero, ArithmeticFault::Overflow})
    if (status == ArithmeticError(fault).what()) return true;
  return false;
}
}  // namespace

// A negative number of generations is planned as 0. The end state starts equal to the seed because
// nothing has been drawn yet. Restore also uses this constructor, to get the grid and member count
// that a saved series must match.
RunResult::RunResult(const RunRequest& request) : request_(request) {
  series_.grid = SeriesGrid(std::max(request.parameters.totalGenerations, 0), request.recordEvery);
  series_.members = request.parameters.numGroups * request.parameters.groupSize;
  record_.startState = request.seed;
  record_.endState = request.seed;
}

// Rounds down: 101 planned generations give 50.
std::int64_t RunResult::DefaultSummaryFrom() const { return series_.grid.planned() / 2; }

void RunResult::Execute(const std::atomic<bool>& stop, LogStream* log) {
  SeriesRecorder recorder(series_.grid, series_.members);
  RandomSource random(request_.seed);
  RunControl control;
  StudyRunObserver observer(DefaultSummaryFrom(), {}, &recorder, stop, control);
  std::optional<LoggedRun> logged;
  if (log != nullptr) logged.emplace(observer, *log, control);
  const auto started = std::chrono::steady_clock::now();
  try {
    const int generations =
        RunSimulation(request_.parameters, random, logged ? static_cast<RunObserver&>(*logged) : observer, control);
    // Judged by the generations completed, not by the flag: a stop asked for as the last
    // generation ends still leaves the run done.
    stopped_ = generations < request_.parameters.totalGenerations;
    record_.status = stopped_ ? StoppedStatus : RunRecord::DoneStatus;
  } catch (const ArithmeticError& e) {
    // The fault's message becomes the status and stopped_ stays false. The steps below still run,
    // so the record and series cover what was completed before the fault.
    record_.status = e.what();
  }
  record_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record_.draws = random.DrawCount();
  record_.endState = random.State();
  observer.Summarise(record_);
  series_ = recorder.Take();
}

py::tuple RunResult::Arrays() const {
  // Needs the interpreter lock because this test and the filling below change mutable members of a
  // const object that threads may share.
  if (!arrays_) {
    arrays_ = std::make_shared<SeriesArrays>(series_);
    // The arrays hold the series now: one copy of it in memory, not two
    // (assigning {} would keep the vectors' memory).
    series_.a = std::vector<SeriesCount>();
    series_.p = std::vector<SeriesCount>();
    series_.pa = std::vector<SeriesCount>();
    series_.wars = std::vector<SeriesWars>();
  }
  return SeriesArrays::Arrays(arrays_, arrays_->size());
}

RunSeries RunResult::series() const {
  // After Arrays() the vectors of series_ are empty, while its grid, members and generationsRun
  // still hold; the values are then copied back out of the arrays.
  if (!arrays_) return series_;
  RunSeries series;
  series.grid = series_.grid;
  series.members = series_.members;
  series.generationsRun = series_.generationsRun;
  const std::int64_t kept = arrays_->size();
  // Copies one column, cast to the element type of the vector it fills, since counts and wars have
  // different types.
  const auto column = [&](SeriesArrays::Column c, auto& into) {
    into.resize(static_cast<std::size_t>(kept));
    for (std::int64_t i = 0; i < kept; ++i)
      into[static_cast<std::size_t>(i)] = static_cast<std::remove_reference_t<decltype(into[0])>>(arrays_->At(c, i));
  };
  column(SeriesArrays::A, series.a);
  column(SeriesArrays::P, series.p);
  column(SeriesArrays::PA, series.pa);
  column(SeriesArrays::Wars, series.wars);
  return series;
}

std::optional<RunRecord> RunResult::Summary(std::int64_t from, const std::atomic<bool>& stop) const {
  // The record already has this window, so nothing is run again.
  if (from == DefaultSummaryFrom()) return record_;
  RandomSource random(request_.seed);
  RunControl control;
  StudyRunObserver observer(from, {}, nullptr, stop, control);
  try {
    // The same seed and parameters repeat the same draws. A run that ended on a fault meets it
    // again at the same point; it is swallowed below because the record copied there already has
    // its status.
    const int generations = RunSimulation(request_.parameters, random, observer, control);
    if (generations < record_.generationsRun) return std::nullopt;  // stopped
  } catch (const ArithmeticError&) {
  }
  // Starts from a copy, so that status, seconds and end state stay those of the original run and
  // the observer replaces the summaries.
  RunRecord summary = record_;
  observer.Summarise(summary);
  if (summary.generationsRun != record_.generationsRun || random.DrawCount() != record_.draws)
    throw std::logic_error("the run made again went otherwise than the run it summarises");
  return summary;
}

// The number types follow from the fields, so giving a field another type changes the bytes.
// Restore must read in exactly this order.
std::string RunResult::Save() const {
  Packer out(PickleTag, PickleVersion);
  out.Text(request_.seedOrigin).Number(request_.seed).Number(request_.recordEvery);
  for (const std::string& text : TextsOf(request_.parameters)) out.Text(text);
  const RunRecord& r = record_;
  out.Text(r.status).Number<std::uint8_t>(stopped_).Number(r.generationsRun).Number(r.draws).Number(r.endState);
  for (const double value : {r.meanA, r.meanP, r.meanPA, r.meanWars, r.warShare, r.finalA, r.finalP, r.finalPA,
                             r.seconds})
    out.Number(value);
  // Through series(), as the counts may have moved to the arrays; saving therefore needs the
  // interpreter lock too.
  out.Text(EncodeRunSeries(series(), SeriesIdentity(request_.seed, TextsOf(request_.parameters))));
  return std::move(out).Finish();
}

std::unique_ptr<RunResult> RunResult::Restore(std::string_view bytes) {
  Unpacker in(bytes, PickleTag, PickleVersion, "run");
  RunRequest request;
  request.seedOrigin = std::string(in.Text());
  if (std::find(std::begin(SeedOrigins), std::end(SeedOrigins), request.seedOrigin) == std::end(SeedOrigins))
    in.Fail("an unknown origin of its seed");
  request.seed = in.Number<std::int32_t>();
  if (request.seed < 1 || request.seed > LargestSeed) in.Fail("a seed out of range");
  request.recordEvery = in.Number<std::int64_t>();
  if (request.recordEvery < 1) in.Fail("a spacing of its series below 1");
  FieldTexts texts;
  for (std::string& text : texts) text = std::string(in.Text());
  // The checks of every run's parameters.
  const OptionsCheck check = CheckOptions(texts);
  if (!check.parameters) in.Fail("a parameter refused: " + check.message);
  request.parameters = *check.parameters;

  // Made once the parameters have passed, since the constructor derives the grid and the number of
  // members from them.
  auto result = std::make_unique<RunResult>(request);
  RunRecord& r = result->record_;
  r.status = std::string(in.Text());
  const auto stopped = in.Number<std::uint8_t>();
  r.generationsRun = in.Number<std::int64_t>();
  r.draws = in.Number<std::uint64_t>();
  r.endState = in.Number<std::int32_t>();
  for (double* value : {&r.meanA, &r.meanP, &r.meanPA, &r.meanWars, &r.warShare, &r.finalA, &r.finalP, &r.finalPA,
                        &r.seconds})
    *value = in.Number<double>();
  RunSeries series;
  try {
    series = DecodeRunSeries(in.Text(), SeriesIdentity(request.seed, TextsOf(request.parameters)));
  } catch (const SeriesFileError& e) {
    in.Fail(std::string("its series: ") + e.what());
  }
  in.End();

  // Every value with the others.
  const std::int64_t planned = result->series_.grid.planned();
  if (stopped > 1) in.Fail("an unknown ending");
  result->stopped_ = stopped == 1;
  if (r.generationsRun < 0 || r.generationsRun > planned) in.Fail("generations run out of range");
  const bool done = r.status == RunRecord::DoneStatus;
  // Three endings are allowed: done, with the planned generations complete and no stop; stopped,
  // with the flag set; or a known arithmetic message without it. With 100 planned, "done" after 99
  // is refused, and so is a fault after 100.
  if (done != (r.generationsRun == planned && !result->stopped_) ||
      (r.status == StoppedStatus) != result->stopped_ || (!done && !result->stopped_ && !IsArithmeticMessage(r.status)))
    in.Fail("a status that does not go with its generations");
  if (r.endState < 1 || r.endState > LargestSeed) in.Fail("an end state out of range");
  if (series.grid != result->series_.grid || series.members != result->series_.members ||
      series.generationsRun != r.generationsRun)
    in.Fail("a series of another run");
  // With 100 planned the window starts at 50. A run that ended after 30 has max(30 - 50, 0) = 0
  // generations in it, so its means must be NaN, while its final fractions must be numbers.
  const std::int64_t inWindow = std::max<std::int64_t>(r.generationsRun - result->DefaultSummaryFrom(), 0);
  const auto fraction = [&](double v, bool present, double highest = 1) {
    // A NaN fails v >= 0, so it is refused where a value must be present.
    return present ? v >= 0 && v <= highest : std::isnan(v);
  };
  // Mean wars may reach the number of groups; the other summaries are held to 1.
  if (!fraction(r.meanA, inWindow > 0) || !fraction(r.meanP, inWindow > 0) || !fraction(r.meanPA, inWindow > 0) ||
      !fraction(r.meanWars, inWindow > 0, request.parameters.numGroups) || !fraction(r.warShare, inWindow > 0) ||
      !fraction(r.finalA, r.generationsRun > 0) || !fraction(r.finalP, r.generationsRun > 0) ||
      !fraction(r.finalPA, r.generationsRun > 0) || !(r.seconds >= 0 && r.seconds < INFINITY))
    in.Fail("summaries out of range");
  // The last generation's fractions are its counts over the members.
  if (series.Kept() > 0 && series.grid.Generation(series.Kept() - 1) == r.generationsRun - 1) {
    // A run that ended early may have ended between two grid points, so the comparison is made
    // when the last kept generation is also the last one run. With 100 members, a final fraction
    // of 0.25 must go with a count of 25.
    const std::size_t last = static_cast<std::size_t>(series.Kept() - 1);
    if (CountOf(r.finalA, series.members) != series.a[last] || CountOf(r.finalP, series.members) != series.p[last] ||
        CountOf(r.finalPA, series.members) != series.pa[last])
      in.Fail("a last generation that its series does not hold");
  }
  // Moved in last, when the checks above have passed; the series was needed for them until here.
  result->series_ = std::move(series);
  return result;
}
