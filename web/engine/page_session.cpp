/*
 * Keeps the page's fields, random source, log and plots between calls, and makes a run a
 * generation at a time. Run reads the stored field texts and builds run_; Advance then steps it,
 * and each step calls back into the session to log, plot, show the generation or ask for a pause.
 * Both refusals and pauses travel through members that these callbacks set and the calling method
 * reads afterwards. TakeLog reads the log back from its file, separately from the writing.
 */
#include "page_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>

#include "model/arithmetic.h"
#include "run/parameter_table.h"
#include "run/run_parameters.h"
#include "run/text_conversion.h"

namespace {
// The plot windows' backgrounds: the window colour of the phase diagram
// (which Setup clears to white) and the white of the time series.
constexpr Rgb WindowColour{239, 239, 239};

// Any parameter that is no option and not InitialSeedA gets the second seed's name, so another
// such parameter would need its own case here.
std::string PageName(const Parameter& parameter) {
  if (parameter.IsOption()) return std::string(parameter.name);
  return parameter.field == Field::InitialSeedA ? "initial-seed-a" : "initial-seed-p";
}
}  // namespace

std::vector<PageField> PageFields() {
  std::vector<PageField> fields;
  for (const Parameter& parameter : ParameterTable())
    fields.push_back({PageName(parameter), parameter.field, std::string(parameter.initial)});
  return fields;
}

PageSession::PageSession(const std::string& logPath)
    : logPath_(logPath),
      series_(SeriesOuterWidth, SeriesOuterHeight, White),
      phase_(PhaseOuterWidth, PhaseOuterHeight, WindowColour) {
  for (const PageField& f : PageFields()) texts_[static_cast<int>(f.field)] = f.initial;
  log_.Open(logPath_);
}

// The text is stored unchecked; a bad number comes to light only in Run.
bool PageSession::SetField(std::string_view name, std::string text) {
  for (const PageField& f : PageFields()) {
    if (f.name != name) continue;
    texts_[static_cast<int>(f.field)] = std::move(text);
    return true;
  }
  return false;
}

std::string PageSession::FieldText(Field field) { return texts_[static_cast<int>(field)]; }

std::optional<std::string> PageSession::SetState(std::string_view text) {
  if (running()) return "seed: a run is going on";
  std::int32_t state = 0;
  try {
    state = StrToInt(text);
  } catch (const ConversionError& e) {
    return std::string("seed: ") + e.what();
  }
  if (state < 1 || state > LargestSeed) return std::string("seed: ") + SeedMessage;
  random_ = RandomSource(state);
  return std::nullopt;
}

void PageSession::Setup() { ClearPhaseDiagram(phase_); }

std::optional<PageSession::Refusal> PageSession::Run() {
  if (running()) return std::nullopt;
  // The Run command: its flags, then the fields, read as the window reads them.
  control_.stopRequested = false;
  error_.clear();
  message_.clear();
  focus_.reset();
  std::optional<RunParameters> parameters;
  try {
    // Calls back to FieldText, and on a refused value to ShowMessage and FocusField, which fill
    // message_ and focus_ for the refusal below.
    parameters = ReadRunParameters(*this);
  } catch (const ConversionError& e) {
    return Refusal{e.what(), ""};
  }
  if (!parameters) return Refusal{message_, focus_ ? PageName(ParameterOf(*focus_)) : ""};
  // Read before the run takes random_, so that SetState with this number can repeat the run.
  runStartState_ = random_.State();
  run_.emplace(*parameters, random_, *this);
  return std::nullopt;
}

PageSession::Progress PageSession::Advance(int generations) {
  for (int done = 0; done < generations; ++done) {
    if (!run_) return Progress::Ended;
    bool more = false;
    try {
      more = run_->Next(control_);
    } catch (const std::exception& e) {
      // An arithmetic error ends the run, as it ends the Run command.
      error_ = e.what();
    }
    // Also reached after an exception, since more is then still false. Tested before the pause, so
    // a run that has ended never reports Paused.
    if (!more) {
      EndRun();
      return Progress::Ended;
    }
    if (pauseWanted_) {
      pauseWanted_ = false;
      return Progress::Paused;
    }
  }
  // With generations at 0 the loop is skipped, and this only tells whether a run is going on.
  return run_ ? Progress::Running : Progress::Ended;
}

void PageSession::EndRun() {
  run_.reset();  // hands the run's draws back to the page's source
  pauseWanted_ = false;
}

void PageSession::ShowNumber(RunLabel label, int value) {
  if (label == RunLabel::Generation) generation_ = value;
}

void PageSession::LogGeneration(int generation, const Frequencies& f, int wars) {
  log_.WriteGeneration(generation, f.fA, f.fP, f.fPA, wars);
}

void PageSession::PlotGeneration(int generation, const Frequencies& f) {
  UpdatePlots(series_, phase_, generation, f.fA, f.fP, f.fPA, plotState_);
}

std::string PageSession::logFailure() const {
  return log_.failed() ? "Cannot write the log " + log_.failure() : "";
}

std::string PageSession::TakeLog() {
  std::string bytes;
  const int fd = ::open(logPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (;;) {
    // Reads from logRead_ on: 70000 new bytes come as 65536, then 4464, then 0 ends the loop.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(logRead_));
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    logRead_ += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}
