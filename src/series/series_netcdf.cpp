/*
 * Checks a series file's layout and runs, and hands them as bytes to a helper process that makes
 * the file. The constructor starts the helper, sends the encoded layout and waits until the helper
 * is ready. Each AddRun then lays one run out as full-width rows and sends them without waiting
 * for a reply. Finish asks the helper to complete the file, waits for its answer and only then
 * moves the temporary file to its target. Failures of the helper come together in AwaitReply and
 * Fail, which discard the temporary file and throw; failed_ and finished_ close the writer to
 * further calls.
 */
#include "series/series_netcdf.h"

#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

#include "platform/durable_file.h"
#include "series/series_writer_protocol.h"

namespace fs = std::filesystem;
using namespace series_writer;

// Works through two sets: the first reduces the grids to their distinct (planned, every) pairs, so
// that equal grids are walked once, and the second merges and sorts their generations. No grids
// give an empty result.
std::vector<std::int64_t> GridGenerations(const std::vector<SeriesGrid>& grids) {
  // A study passes the grid of every run: most are the same.
  std::set<std::pair<std::int64_t, std::int64_t>> distinct;
  for (const SeriesGrid& grid : grids) distinct.emplace(grid.planned(), grid.every());
  std::set<std::int64_t> all;
  for (const auto& [planned, every] : distinct) {
    const SeriesGrid grid(planned, every);
    for (std::int64_t i = 0; i < grid.size(); ++i) all.insert(grid.Generation(i));
  }
  return {all.begin(), all.end()};
}

namespace {
// The helper declares these same values as the variables' _FillValue and writes the rows as it
// receives them. A different value here would read as a real count.
constexpr SeriesCount CountFill = NC_FILL_SHORT;
constexpr SeriesWars WarsFill = NC_FILL_BYTE;

// Runs before anything is started or created, so a refused layout leaves nothing to clean up.
void CheckLayout(const SeriesFileLayout& layout, const SeriesStorage& storage) {
  // The helper stores generations as 32-bit ints, which bounds both kinds of grid. The loop below
  // is skipped for runs on their own grids, as their layout's generations are not used.
  if (layout.ownGrids && (layout.records < 0 || layout.records > std::numeric_limits<int>::max()))
    throw std::invalid_argument("a run's grid keeps from 0 to 2147483647 generations, not " +
                                std::to_string(layout.records));
  for (std::size_t i = 0; !layout.ownGrids && i < layout.generations.size(); ++i) {
    const std::int64_t g = layout.generations[i];
    if (g < 0 || g > std::numeric_limits<int>::max())
      throw std::invalid_argument("generation " + std::to_string(g) + " lies outside 0 to 2147483647");
    // AddRun finds a run's generations in one forward pass, which relies on this strict order.
    if (i > 0 && g <= layout.generations[i - 1])
      throw std::invalid_argument("the generations must increase, and " + std::to_string(g) + " follows " +
                                  std::to_string(layout.generations[i - 1]));
  }
  // Starts from the names of the variables that the helper defines itself, so a per-run variable
  // called "wars" is refused like a repeated one.
  std::set<std::string> names = {"run", "generation", "members", "A", "P", "PA", "wars"};
  for (const RunVariable& v : layout.runVariables)
    if (!names.insert(v.name).second) throw std::invalid_argument("the variable name '" + v.name + "' is taken twice");
  if (storage.generationsPerChunk < 0 || storage.runsPerChunk < 0 || storage.deflateLevel < 0 ||
      storage.deflateLevel > 9)
    throw std::invalid_argument("chunks cannot have a negative size, and deflate takes a level from 0 to 9");
  // netCDF refuses a chunk longer than a fixed dimension; an unlimited one has no such bound.
  if (!storage.unlimitedRuns && layout.runs > 0 && storage.runsPerChunk > 0 &&
      static_cast<std::uint64_t>(storage.runsPerChunk) > layout.runs)
    throw std::invalid_argument("a chunk cannot hold more runs than the file");
}

// The helper program that writes the file: beside the file that holds this
// code (the program, or the Python module, as installed), or where the
// build made it.
fs::path WriterProgram() {
  std::vector<fs::path> candidates;
  // The address of a function in this code tells which file it was loaded from, be it a program or
  // a module.
  const fs::path code = platform::FileOfCode(reinterpret_cast<const void*>(&WriterProgram));
  if (!code.empty()) candidates.push_back(code.parent_path() / ProgramName);
#ifdef PA_SERIES_WRITER_BUILT
  candidates.emplace_back(PA_SERIES_WRITER_BUILT);
#endif
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    const fs::file_status status = fs::status(candidate, error);
    if (!error && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_exec) != fs::perms::none)
      return candidate;
  }
  std::string looked;
  for (const fs::path& candidate : candidates) looked += (looked.empty() ? "" : " or ") + candidate.string();
  throw SeriesNetcdfError(std::string("its writer, ") + ProgramName + ", is not installed (looked for " +
                          (looked.empty() ? std::string("it nowhere") : looked) + ")");
}
}  // namespace

// The steps build on each other: the target gives the temporary path, which the helper takes as
// its argument. A constructor that throws never reaches the destructor, so a failure after the
// helper has started relies on Fail to discard the temporary file.
SeriesNetcdfWriter::SeriesNetcdfWriter(fs::path path, SeriesFileLayout layout, SeriesStorage storage)
    : path_(std::move(path)), layout_(std::move(layout)), storage_(storage) {
  CheckLayout(layout_, storage_);
  if (path_.filename().empty()) throw std::invalid_argument("a series file needs a file name, not " + path_.string());
  try {
    target_ = platform::OutputTarget(path_);
  } catch (const platform::FileError& e) {
    throw SeriesNetcdfError(e.what());
  }
  temporary_ = platform::TemporaryPathFor(target_);
  fs::path program;
  try {
    program = WriterProgram();
    helper_.emplace(program, std::vector<std::string>{temporary_.string()});
  } catch (const SeriesNetcdfError& e) {
    throw SeriesNetcdfError("cannot write " + path_.string() + ": " + e.what());
  } catch (const platform::HelperError& e) {
    throw SeriesNetcdfError("cannot write " + path_.string() + ": " + e.what());
  }
  const std::string message = EncodeLayout(layout_, storage_);
  // A failed send means that the helper has stopped reading; this call is made to collect its
  // error and throw it.
  if (!helper_->Send(message.data(), message.size())) AwaitReply(0);
  AwaitReply(ReadyReply);
}

SeriesNetcdfWriter::~SeriesNetcdfWriter() {
  if (!finished_ && !failed_) Discard();
}

// Also runs from the destructor, so a failed removal is ignored rather than thrown.
void SeriesNetcdfWriter::Discard() {
  // Without the writer, the helper ends at its next read.
  helper_.reset();
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

// Must run before Discard, which drops the helper that it asks.
std::string SeriesNetcdfWriter::HelperEnding() {
  const std::string ending = helper_ ? helper_->Wait() : "";
  return "the process writing it " + (ending.empty() ? std::string("ended unexpectedly") : ending);
}

void SeriesNetcdfWriter::Fail(const std::string& reason) {
  // Set before the throw, so that the destructor does not discard a second time and later calls
  // are refused.
  failed_ = true;
  Discard();
  throw SeriesNetcdfError("cannot write " + path_.string() + ": " + reason);
}

// Returns only when the expected byte arrives. An error reply is followed by a 32-bit length and
// that many bytes of text, which become the reason; an ended stream is explained by how the helper
// ended.
void SeriesNetcdfWriter::AwaitReply(char expected) {
  char reply = 0;
  if (!helper_->Receive(&reply, 1)) Fail(HelperEnding());
  if (reply == expected) return;
  std::uint32_t length = 0;
  std::string reason = "the process writing it sent an unknown reply";
  if (reply == ErrorReply && helper_->Receive(&length, sizeof length)) {
    reason.assign(length, '\0');
    if (!helper_->Receive(reason.data(), length)) reason = "the process writing it failed";
  }
  Fail(reason);
}

// The checks all come before the send, so a run refused with std::invalid_argument leaves the
// stream and added_ as they were, and another run can follow.
void SeriesNetcdfWriter::AddRun(std::int64_t run, const std::vector<RunValue>& values, const RunSeries& series) {
  if (failed_ || finished_) throw std::logic_error("a series file that is done takes no more runs");
  if (!storage_.unlimitedRuns && added_ >= layout_.runs)
    throw std::logic_error("the series file holds " + std::to_string(layout_.runs) + " runs, and all are written");
  if (values.size() != layout_.runVariables.size())
    throw std::invalid_argument("run " + std::to_string(run) + " has " + std::to_string(values.size()) +
                                " per-run values, not " + std::to_string(layout_.runVariables.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The alternatives of RunValue stand in the order of RunVariable::Type, so the index of one
    // equals the number of the other. Keep both orders alike.
    if (values[i].index() != static_cast<std::size_t>(layout_.runVariables[i].type))
      throw std::invalid_argument("run " + std::to_string(run) + ": the value of '" + layout_.runVariables[i].name +
                                  "' is not of its type");
  }
  const std::size_t kept = static_cast<std::size_t>(series.Kept());
  if (series.p.size() != kept || series.pa.size() != kept || series.wars.size() != kept)
    throw std::invalid_argument("run " + std::to_string(run) + ": its series' values differ in number");

  // The rows: each kept generation at its place among the layout's, fill
  // values elsewhere; the per-run values after them.
  const std::vector<std::int64_t>& generations = layout_.generations;
  const std::size_t n = Columns(layout_);
  places_.resize(kept);
  std::size_t place = 0;
  if (layout_.ownGrids && kept > n)
    throw std::invalid_argument("run " + std::to_string(run) + " keeps " + std::to_string(kept) +
                                " generations, and the file's runs at most " + std::to_string(n));
  // Both sequences increase, so place only moves forward. With file generations 0, 10, 20, 30, a
  // run that keeps 0 and 20 gets places 0 and 2, and its rows hold fill values at 1 and 3.
  for (std::size_t i = 0; i < kept; ++i) {
    if (layout_.ownGrids) {
      places_[i] = i;
      continue;
    }
    const std::int64_t g = series.grid.Generation(static_cast<std::int64_t>(i));
    while (place < n && generations[place] < g) ++place;
    if (place == n || generations[place] != g)
      throw std::invalid_argument("run " + std::to_string(run) + " keeps generation " + std::to_string(g) +
                                  ", which the file's generations lack");
    places_[i] = place;
  }
  // The helper's WriteRun reads these parts in this order and with these types: run, members, the
  // rows of A, P and PA, wars, the generations of an own grid, then the per-run values.
  message_.assign(1, RunMessage);
  Append(message_, static_cast<long long>(run));
  Append(message_, static_cast<int>(series.members));
  countRow_.resize(n);
  for (const std::vector<SeriesCount>* counts : {&series.a, &series.p, &series.pa}) {
    std::fill(countRow_.begin(), countRow_.end(), CountFill);
    for (std::size_t i = 0; i < kept; ++i) countRow_[places_[i]] = (*counts)[i];
    // The row goes out n long however few generations were kept, since the helper reads n values
    // without being told a length.
    message_.append(reinterpret_cast<const char*>(countRow_.data()), n * sizeof(SeriesCount));
  }
  warsRow_.assign(n, WarsFill);
  for (std::size_t i = 0; i < kept; ++i) warsRow_[places_[i]] = series.wars[i];
  message_.append(reinterpret_cast<const char*>(warsRow_.data()), n * sizeof(SeriesWars));
  if (layout_.ownGrids) {
    generationRow_.assign(n, GenerationFill);
    for (std::size_t i = 0; i < kept; ++i)
      generationRow_[i] = static_cast<int>(series.grid.Generation(static_cast<std::int64_t>(i)));
    message_.append(reinterpret_cast<const char*>(generationRow_.data()), n * sizeof(int));
  }
  for (const RunValue& value : values) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      Append(message_, static_cast<long long>(*integer));
    } else if (const auto* number = std::get_if<double>(&value)) {
      Append(message_, *number);
    } else {
      const std::string& text = std::get<std::string>(value);
      // Texts are the only part of the message whose size the layout does not settle, so each
      // carries its length.
      Append(message_, static_cast<std::uint64_t>(text.size()));
      message_ += text;
    }
  }
  // A child that stopped reading has failed: its reply says why.
  if (!helper_->Send(message_.data(), message_.size())) AwaitReply(0);
  // Counts runs sent, not runs written: the helper gathers them in blocks, and a failed write
  // shows later.
  ++added_;
}

// Too few runs throw without closing the writer: the missing ones can still be added, and dropping
// it discards the temporary file.
void SeriesNetcdfWriter::Finish() {
  if (failed_ || finished_) throw std::logic_error("a series file that is done cannot be finished again");
  if (!storage_.unlimitedRuns && added_ != layout_.runs)
    throw std::logic_error("the series file holds " + std::to_string(layout_.runs) + " runs, but " +
                           std::to_string(added_) + " were written");
  const char finish = FinishMessage;
  if (!helper_->Send(&finish, 1)) AwaitReply(0);
  // The helper writes its last block and closes the file before it sends this reply, so the move
  // below takes a complete file.
  AwaitReply(DoneReply);
  helper_.reset();
  finished_ = true;
  try {
    platform::MoveIntoPlace(temporary_, target_, path_);
  } catch (const platform::FileError& e) {
    throw SeriesNetcdfError(e.what());
  }
}
