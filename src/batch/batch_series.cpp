/*
 * Keeps each finished run's series in a nameless temporary file and writes them all to one NetCDF
 * file at the end. AddRun appends a record per run; Finish reads the records back in the same
 * order, decodes them and passes them to SeriesNetcdfWriter one at a time. The two share fd_ and
 * runs_ and must agree on the record's layout. Reads and writes give explicit offsets, so the
 * descriptor's own position plays no part.
 */
#include "batch/batch_series.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/durable_file.h"
#include "series/run_variables.h"
#include "series/series_netcdf.h"
#include "version/version.h"

namespace fs = std::filesystem;

namespace {
// The identity of run `run`'s series in the temporary file.
std::string Identity(std::uint64_t run) { return "batch run " + std::to_string(run); }

// The bytes are in the machine's own order, which is enough because the same process reads them
// back; T must be a plain value such as an integer.
template <typename T>
void Append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
}  // namespace

BatchSeries::BatchSeries(fs::path path, SeriesGrid grid, std::vector<double> parameters, std::string title,
                         std::string description)
    : path_(std::move(path)),
      grid_(grid),
      parameters_(std::move(parameters)),
      title_(std::move(title)),
      description_(std::move(description)) {
  // What stands at FILE.nc is refused now if it is not a regular file (a
  // device, a FIFO, a folder), and a symbolic link is followed: the file
  // is written where the link points.
  fs::path target;
  try {
    target = platform::OutputTarget(path_);
  } catch (const platform::FileError& e) {
    throw SeriesNetcdfError(e.what());
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // A file without a name, where the file system makes one; else one made
  // and unlinked at once.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These errors can mean that O_TMPFILE is not supported here, so a named file is tried; others,
  // such as a refused permission, go straight to Fail.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = (folder / ("." + path_.filename().string() + ".runs.tmp-XXXXXX")).string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  // fd_ is still negative here, so nothing is left open, although the destructor does not run for
  // a constructor that throws.
  if (fd_ < 0) Fail(std::strerror(errno));
}

BatchSeries::~BatchSeries() {
  if (fd_ >= 0) ::close(fd_);
}

void BatchSeries::Fail(const std::string& reason) const {
  throw SeriesNetcdfError("cannot write " + path_.string() + ": " + reason);
}

void BatchSeries::AddRun(std::int64_t startState, const std::string& status, const RunSeries& series) {
  const std::string encoded = EncodeRunSeries(series, Identity(runs_));
  std::string record;
  // Finish must read these parts in this order: the state, the status after its length, the
  // encoded series after its length. With "done" the series starts 28 bytes into the record: 8 + 8
  // + 4 + 8.
  Append(record, startState);
  Append(record, static_cast<std::uint64_t>(status.size()));
  record += status;
  Append(record, static_cast<std::uint64_t>(encoded.size()));
  record += encoded;
  std::string_view rest = record;
  while (!rest.empty()) {
    // pwrite may take only a part, so the loop goes on from there; a return of 0 sets no errno,
    // and EIO stands in for it.
    const ssize_t n = ::pwrite(fd_, rest.data(), rest.size(), static_cast<off_t>(written_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("cannot keep a run's series until the end: ") + std::strerror(n < 0 ? errno : EIO));
    written_ += static_cast<std::uint64_t>(n);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ++runs_;
}

void BatchSeries::Read(void* data, std::size_t size, std::uint64_t& offset) const {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the file with bytes still wanted, and leaves no errno to report.
    if (n <= 0) Fail(std::string("cannot read a run's series back: ") + (n < 0 ? std::strerror(errno) : "cut short"));
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

void BatchSeries::Finish() {
  SeriesFileLayout layout;
  layout.title = title_;
  layout.study = description_;
  layout.source = std::string("parochial-altruism-batch ") + ProgramVersion();
  layout.generations = grid_.Generations();
  layout.runs = runs_;
  layout.runVariables = RunVariables();
  SeriesNetcdfWriter writer(path_, std::move(layout));
  std::uint64_t offset = 0;
  std::string status, encoded;
  for (std::uint64_t run = 0; run < runs_; ++run) {
    RunDescription description;
    description.point = 0;
    description.replicate = static_cast<std::int64_t>(run);
    description.parameters = parameters_;
    std::uint64_t length = 0;
    Read(&description.startState, sizeof description.startState, offset);
    Read(&length, sizeof length, offset);
    status.resize(static_cast<std::size_t>(length));
    Read(status.data(), status.size(), offset);
    description.status = status;
    Read(&length, sizeof length, offset);
    encoded.resize(static_cast<std::size_t>(length));
    Read(encoded.data(), encoded.size(), offset);
    try {
      // The identity must be the text AddRun encoded with: it used runs_ before raising it, so
      // both count from 0.
      const RunSeries series = DecodeRunSeries(encoded, Identity(run));
      description.generationsRun = series.generationsRun;
      writer.AddRun(static_cast<std::int64_t>(run), RunValues(description), series);
    } catch (const SeriesFileError& e) {
      Fail(std::string("a run's series came back damaged: ") + e.what());
    }
  }
  writer.Finish();
}
