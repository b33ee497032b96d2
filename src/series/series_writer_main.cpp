// parochial-altruism-series-writer: the program that writes a series
// file's NetCDF-4 bytes for a SeriesNetcdfWriter (series_netcdf.h), which
// starts it and talks to it through its standard input
// (series_writer_protocol.h). It is not run by hand.
//
// The netCDF calls are made here, in a program of their own, for three
// reasons. When a write fails (a full disk, a file-size limit), the netCDF
// and HDF5 libraries may crash while they close the file, and then only
// this program ends: the command, or the Python session, that writes the
// file reports it and goes on. The netCDF library brings the HDF5 library
// and, through its remote access, curl, GnuTLS, Kerberos and LDAP, some
// fifty libraries in all, which would otherwise be loaded and initialised
// by every start of a program that can write a series file (and in
// Python, beside whatever HDF5 library another module has loaded). And the
// allocator's settings and HDF5's environment that make the writing fast
// and safe apply here alone. It is a program started anew (posix_spawn),
// never a fork of the writing process, which may run other threads.
//
//   parochial-altruism-series-writer TEMPORARY_FILE
#include <malloc.h>
#include <netcdf.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/helper_process.h"
#include "series/series_netcdf.h"
#include "series/series_writer_protocol.h"

using namespace series_writer;

namespace {
const char* const CountNames[3] = {"A", "P", "PA"};
const char* const CountLongNames[3] = {"agents that carry A (altruists)", "agents that carry P (parochial agents)",
                                       "agents that carry A and P (parochial altruists)"};
const char* const CountComments[3] = {"the fraction of agents is A / members", "the fraction of agents is P / members",
                                      "the fraction of agents is PA / members"};
constexpr SeriesCount CountFill = NC_FILL_SHORT;
constexpr SeriesWars WarsFill = NC_FILL_BYTE;

class NetcdfFile {
 public:
  NetcdfFile(const char* temporary, const SeriesFileLayout& layout, const SeriesStorage& storage)
      : temporary_(temporary), layout_(layout), storage_(storage) {}

  // Creates and defines the file, then writes what the writer sends until
  // it finishes or goes away. Never returns.
  [[noreturn]] void Serve() {
    errno = 0;
    Check(nc_create(temporary_, NC_NETCDF4 | NC_NOCLOBBER, &ncid_), "cannot create the file");
    Define();
    Reply(ReadyReply);
    for (;;) {
      char kind = 0;
      if (!platform::ReceiveFromStarter(&kind, 1)) ::_exit(1);  // the writer gave up
      if (kind == FinishMessage) Complete();
      WriteRun();
    }
  }

 private:
  void Reply(char reply) {
    if (!platform::SendToStarter(&reply, 1)) ::_exit(1);
  }

  // Reports the failure and ends, leaving the file open: after a failed
  // write, closing it may crash the libraries. The writer removes it.
  [[noreturn]] void Fail(const std::string& reason) {
    std::string reply(1, ErrorReply);
    Append(reply, static_cast<std::uint32_t>(reason.size()));
    reply += reason;
    platform::SendToStarter(reply.data(), reply.size());
    ::_exit(1);
  }

  // errno is cleared before the first call into the library and after
  // every call that succeeds, so that after one that fails it holds what
  // that call left there.
  void Check(int status, const char* what) {
    const int error = errno;
    errno = 0;
    if (status == NC_NOERR) return;
    // The library's message is general ("NetCDF: HDF error"), and it
    // reports a file it cannot create as EACCES whatever the reason: the
    // system's error that led to the failure says more.
    std::string reason = std::string(what) + ": ";
    if (status > 0) reason += std::strerror(error != 0 ? error : status);
    else reason += nc_strerror(status) + (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : "");
    Fail(reason);
  }

  void Text(int var, const char* name, const std::string& value) {
    Check(nc_put_att_text(ncid_, var, name, value.size(), value.c_str()), "cannot define the file's layout");
  }

  void Define() {
    const char* define = "cannot define the file's layout";
    Text(NC_GLOBAL, "title", layout_.title);
    Text(NC_GLOBAL, "study", layout_.study);
    Text(NC_GLOBAL, "source", layout_.source);
    Text(NC_GLOBAL, "Conventions", "CF-1.8");

    const std::size_t n = Columns(layout_);
    const bool own = layout_.ownGrids;
    int runDim = -1, generationDim = -1;
    Check(nc_def_dim(ncid_, "run", storage_.unlimitedRuns ? NC_UNLIMITED : layout_.runs, &runDim), define);
    Check(nc_def_dim(ncid_, own ? "record" : "generation", n, &generationDim), define);
    const int dims[2] = {runDim, generationDim};

    Check(nc_def_var(ncid_, "run", NC_INT64, 1, &runDim, &runVar_), define);
    Text(runVar_, "long_name", "run number");
    Check(nc_def_var(ncid_, "generation", NC_INT, own ? 2 : 1, own ? dims : &generationDim, &generationVar_), define);
    Text(generationVar_, "long_name", "generation");
    Check(nc_def_var(ncid_, "members", NC_INT, 1, &runDim, &membersVar_), define);
    Text(membersVar_, "long_name", "agents in the population");

    auto [block, length] = SeriesChunks(storage_.unlimitedRuns ? 0 : layout_.runs, static_cast<std::int64_t>(n));
    if (storage_.runsPerChunk > 0) block = storage_.runsPerChunk;
    if (storage_.generationsPerChunk > 0) length = std::min<std::int64_t>(storage_.generationsPerChunk, n);
    const std::size_t chunks[2] = {static_cast<std::size_t>(block),
                                   static_cast<std::size_t>(std::max<std::int64_t>(length, 1))};
    // A block of runs is written at once (WriteBlock): the runs of a chunk,
    // so that the library writes each chunk whole, neither filling it first
    // nor keeping it, and its cache needs room for one chunk. Chunks of
    // short series span thousands of runs; their blocks are cut to 1,024
    // runs, whose per-run values are held here, and such a chunk waits in
    // the cache for its next block.
    constexpr std::size_t MostRunsInBlock = 1024;
    block_ = std::min(chunks[0], MostRunsInBlock);
    const std::size_t cacheBytes = chunks[0] * chunks[1] * sizeof(SeriesCount);
    const std::size_t cacheSlots = 1009;
    const auto compress = [&](int var) {
      Check(nc_def_var_chunking(ncid_, var, NC_CHUNKED, chunks), define);
      Check(nc_def_var_deflate(ncid_, var, storage_.shuffle ? 1 : 0, storage_.deflateLevel > 0 ? 1 : 0,
                               storage_.deflateLevel),
            define);
      Check(nc_set_var_chunk_cache(ncid_, var, cacheBytes, cacheSlots, 1.0f), define);
    };
    if (own) {
      compress(generationVar_);
      Check(nc_set_var_chunk_cache(ncid_, generationVar_, cacheBytes / sizeof(SeriesCount) * sizeof(int), cacheSlots,
                                   1.0f),
            define);
      const int fill = GenerationFill;
      Check(nc_def_var_fill(ncid_, generationVar_, NC_FILL, &fill), define);
    }
    for (int k = 0; k < 3; ++k) {
      Check(nc_def_var(ncid_, CountNames[k], NC_SHORT, 2, dims, &countVars_[k]), define);
      compress(countVars_[k]);
      const SeriesCount fill = CountFill;
      Check(nc_def_var_fill(ncid_, countVars_[k], NC_FILL, &fill), define);
      Text(countVars_[k], "long_name", CountLongNames[k]);
      Text(countVars_[k], "comment", CountComments[k]);
      if (own) Text(countVars_[k], "coordinates", "generation");
    }
    Check(nc_def_var(ncid_, "wars", NC_BYTE, 2, dims, &warsVar_), define);
    compress(warsVar_);
    const SeriesWars warsFill = WarsFill;
    Check(nc_def_var_fill(ncid_, warsVar_, NC_FILL, &warsFill), define);
    Text(warsVar_, "long_name", "groups at war");
    if (own) Text(warsVar_, "coordinates", "generation");

    for (const RunVariable& v : layout_.runVariables) {
      const nc_type type = v.type == RunVariable::Type::Integer ? NC_INT64
                           : v.type == RunVariable::Type::Double ? NC_DOUBLE
                                                                 : NC_STRING;
      int var = -1;
      Check(nc_def_var(ncid_, v.name.c_str(), type, 1, &runDim, &var), define);
      if (!v.longName.empty()) Text(var, "long_name", v.longName);
      if (!v.units.empty()) Text(var, "units", v.units);
      runVariableIds_.push_back(var);
    }
    Check(nc_enddef(ncid_), define);

    if (n > 0 && !own) {
      const std::vector<int> generations(layout_.generations.begin(), layout_.generations.end());
      const std::size_t start = 0;
      Check(nc_put_vara_int(ncid_, generationVar_, &start, &n, generations.data()),
            "cannot write the generations");
    }
  }

  template <typename T>
  void Receive(T* data, std::size_t count) {
    if (!platform::ReceiveFromStarter(data, count * sizeof(T))) ::_exit(1);
  }

  // Receives a run into the block, which is written once it is full.
  void WriteRun() {
    const std::size_t n = Columns(layout_);
    if (inBlock_ == 0) {
      for (auto& counts : counts_) counts.resize(block_ * n);
      wars_.resize(block_ * n);
      if (layout_.ownGrids) generations_.resize(block_ * n);
      runs_.clear();
      members_.clear();
      columns_.assign(layout_.runVariables.size(), Column());
    }
    long long run = 0;
    int members = 0;
    Receive(&run, 1);
    Receive(&members, 1);
    runs_.push_back(run);
    members_.push_back(members);
    for (auto& counts : counts_) Receive(counts.data() + inBlock_ * n, n);
    Receive(wars_.data() + inBlock_ * n, n);
    if (layout_.ownGrids) Receive(generations_.data() + inBlock_ * n, n);
    for (std::size_t i = 0; i < layout_.runVariables.size(); ++i) {
      Column& column = columns_[i];
      switch (layout_.runVariables[i].type) {
        case RunVariable::Type::Integer:
          column.integers.emplace_back();
          Receive(&column.integers.back(), 1);
          break;
        case RunVariable::Type::Double:
          column.doubles.emplace_back();
          Receive(&column.doubles.back(), 1);
          break;
        case RunVariable::Type::Text: {
          std::uint64_t length = 0;
          Receive(&length, 1);
          column.texts.emplace_back(static_cast<std::size_t>(length), '\0');
          Receive(column.texts.back().data(), column.texts.back().size());
          break;
        }
      }
    }
    if (++inBlock_ == block_) WriteBlock();
  }

  // Writes the runs of the block received so far.
  void WriteBlock() {
    const std::size_t n = Columns(layout_);
    const std::size_t start[2] = {row_, 0};
    const std::size_t count[2] = {inBlock_, n};
    const char* write = "cannot write a run's series";
    Check(nc_put_vara_longlong(ncid_, runVar_, start, count, runs_.data()), write);
    Check(nc_put_vara_int(ncid_, membersVar_, start, count, members_.data()), write);
    if (n > 0) {
      for (int k = 0; k < 3; ++k)
        Check(nc_put_vara_short(ncid_, countVars_[k], start, count, counts_[k].data()), write);
      Check(nc_put_vara_schar(ncid_, warsVar_, start, count, wars_.data()), write);
      if (layout_.ownGrids) Check(nc_put_vara_int(ncid_, generationVar_, start, count, generations_.data()), write);
    }
    for (std::size_t i = 0; i < layout_.runVariables.size(); ++i) {
      const int var = runVariableIds_[i];
      Column& column = columns_[i];
      switch (layout_.runVariables[i].type) {
        case RunVariable::Type::Integer:
          Check(nc_put_vara_longlong(ncid_, var, start, count, column.integers.data()), write);
          break;
        case RunVariable::Type::Double:
          Check(nc_put_vara_double(ncid_, var, start, count, column.doubles.data()), write);
          break;
        case RunVariable::Type::Text: {
          std::vector<const char*> strings;
          for (const std::string& text : column.texts) strings.push_back(text.c_str());
          Check(nc_put_vara_string(ncid_, var, start, count, strings.data()), write);
          break;
        }
      }
    }
    row_ += inBlock_;
    inBlock_ = 0;
  }

  [[noreturn]] void Complete() {
    if (inBlock_ > 0) WriteBlock();
    const int status = nc_close(ncid_);
    Check(status, "cannot complete the file");
    // The writer flushes it to the disk as it moves it into place.
    Reply(DoneReply);
    ::_exit(0);
  }

  const char* temporary_;
  const SeriesFileLayout& layout_;
  const SeriesStorage& storage_;
  int ncid_ = -1;
  int runVar_ = -1, generationVar_ = -1, membersVar_ = -1;
  int countVars_[3] = {-1, -1, -1};
  int warsVar_ = -1;
  std::vector<int> runVariableIds_;
  // The block of runs not yet written: `inBlock_` of at most `block_`
  // runs, the first of them at row `row_`; their counts and wars run by
  // run, and each per-run variable's values.
  struct Column {
    std::vector<long long> integers;
    std::vector<double> doubles;
    std::vector<std::string> texts;
  };
  std::size_t block_ = 1, inBlock_ = 0, row_ = 0;
  std::vector<SeriesCount> counts_[3];
  std::vector<SeriesWars> wars_;
  std::vector<int> generations_;  // on the runs' own grids
  std::vector<long long> runs_;
  std::vector<int> members_;
  std::vector<Column> columns_;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "%s: started by the programs that write series files, with the file to write\n", ProgramName);
    return 2;
  }
  // Past a file-size limit a write then fails with EFBIG, which is
  // reported, instead of ending the process. An interruption is the
  // writer's to handle: it ends this program by going away.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  // The libraries allocate and free a buffer of every chunk they
  // compress. By default the allocator hands buffers that large back to
  // the system at once and takes them anew, page by page, which more than
  // doubles the time of a write; kept, they are reused.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // The temporary file has one writer, so HDF5's lock on it guards
  // nothing, and on file systems without locks (some shared ones of a
  // cluster) taking it fails. A setting of the user's stands.
  ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 0);
  SeriesFileLayout layout;
  SeriesStorage storage;
  if (!DecodeLayout(platform::ReceiveFromStarter, layout, storage)) return 1;
  NetcdfFile(argv[1], layout, storage).Serve();
}
