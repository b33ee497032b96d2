#include "series/series_netcdf.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

namespace fs = std::filesystem;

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

std::pair<std::int64_t, std::int64_t> SeriesChunks(std::uint64_t runs, std::int64_t generations) {
  constexpr std::int64_t Counts = 65536, Longest = 4096, ShortestDivisor = 512;
  std::int64_t length = std::max<std::int64_t>(generations, 1);
  if (length > Longest) {
    std::int64_t divisor = Longest;
    while (generations % divisor != 0) --divisor;
    if (divisor >= ShortestDivisor) length = divisor;
  }
  std::int64_t block = std::max<std::int64_t>(Counts / length, 1);
  if (runs > 0) block = std::min<std::int64_t>(block, static_cast<std::int64_t>(runs));
  return {block, length};
}

namespace {
const char* const CountNames[3] = {"A", "P", "PA"};
const char* const CountLongNames[3] = {"agents that carry A (altruists)", "agents that carry P (parochial agents)",
                                       "agents that carry A and P (parochial altruists)"};
const char* const CountComments[3] = {"the fraction of agents is A / members", "the fraction of agents is P / members",
                                      "the fraction of agents is PA / members"};
constexpr SeriesCount CountFill = NC_FILL_SHORT;
constexpr SeriesWars WarsFill = NC_FILL_BYTE;
// Past a run's last record, on grids of the runs' own.
constexpr int GenerationFill = -1;

// What goes through the socket: from the writer a run or the end, from
// the child "ready" once the file is defined, "done" once it is complete,
// or an error with its message, after which it ends.
constexpr char RunMessage = 'R', FinishMessage = 'F';
constexpr char ReadyReply = 'K', DoneReply = 'D', ErrorReply = 'E';

// A name for the temporary file that no other writer, on this machine or
// another one sharing the folder, uses at the same time.
fs::path TemporaryPath(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  char host[256] = "";
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + host + "-" + std::to_string(::getpid()) +
                               "-" + std::to_string(counter.fetch_add(1)));
}

// The length of the files' second dimension: `generation`, or `record`
// for runs on their own grids.
std::size_t Columns(const SeriesFileLayout& layout) {
  return layout.ownGrids ? static_cast<std::size_t>(layout.records) : layout.generations.size();
}

void CheckLayout(const SeriesFileLayout& layout, const SeriesStorage& storage) {
  if (layout.ownGrids && (layout.records < 0 || layout.records > std::numeric_limits<int>::max()))
    throw std::invalid_argument("a run's grid keeps from 0 to 2147483647 generations, not " +
                                std::to_string(layout.records));
  for (std::size_t i = 0; !layout.ownGrids && i < layout.generations.size(); ++i) {
    const std::int64_t g = layout.generations[i];
    if (g < 0 || g > std::numeric_limits<int>::max())
      throw std::invalid_argument("generation " + std::to_string(g) + " lies outside 0 to 2147483647");
    if (i > 0 && g <= layout.generations[i - 1])
      throw std::invalid_argument("the generations must increase, and " + std::to_string(g) + " follows " +
                                  std::to_string(layout.generations[i - 1]));
  }
  std::set<std::string> names = {"run", "generation", "members", "A", "P", "PA", "wars"};
  for (const RunVariable& v : layout.runVariables)
    if (!names.insert(v.name).second) throw std::invalid_argument("the variable name '" + v.name + "' is taken twice");
  if (storage.generationsPerChunk < 0 || storage.runsPerChunk < 0 || storage.deflateLevel < 0 ||
      storage.deflateLevel > 9)
    throw std::invalid_argument("chunks cannot have a negative size, and deflate takes a level from 0 to 9");
  if (!storage.unlimitedRuns && layout.runs > 0 && storage.runsPerChunk > 0 &&
      static_cast<std::uint64_t>(storage.runsPerChunk) > layout.runs)
    throw std::invalid_argument("a chunk cannot hold more runs than the file");
}

// Flushes a file or folder to disk; the errno of the failure, or 0.
int Flush(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The whole of `size` bytes; false when the other end has gone.
bool SendAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Exactly `size` bytes; false at the end of the stream or on an error.
bool ReceiveAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t received = ::recv(fd, bytes, size, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    bytes += received;
    size -= static_cast<std::size_t>(received);
  }
  return true;
}

template <typename T>
void Append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// ---------------------------------------------------------------------------
// The child: the netCDF file itself.

// The netCDF library's functions that the child calls. The library is
// loaded in the child alone, when it starts: the netCDF library brings the
// HDF5 library and, through its remote access, curl, GnuTLS, Kerberos and
// LDAP, some fifty libraries in all, which would otherwise be loaded, and
// initialised, by every start of a program that can write a series file,
// and take their share of its address space.
#define PA_NETCDF_FUNCTIONS(X)                                                                                  \
  X(nc_create) X(nc_put_att_text) X(nc_def_dim) X(nc_def_var) X(nc_def_var_chunking) X(nc_def_var_deflate)      \
  X(nc_set_var_chunk_cache) X(nc_def_var_fill) X(nc_enddef) X(nc_put_vara_int) X(nc_put_vara_longlong)         \
  X(nc_put_vara_short) X(nc_put_vara_schar) X(nc_put_vara_double) X(nc_put_vara_string) X(nc_close)             \
  X(nc_strerror)

struct NetcdfLibrary {
#define PA_NETCDF_POINTER(name) decltype(&::name) name = nullptr;
  PA_NETCDF_FUNCTIONS(PA_NETCDF_POINTER)
#undef PA_NETCDF_POINTER

  // Loads the library (by the name the build found it under) and its
  // functions; nullptr, or why it failed.
  const char* Load() {
    void* handle = ::dlopen(PA_NETCDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return ::dlerror();
#define PA_NETCDF_LOAD(name) \
  if ((name = reinterpret_cast<decltype(name)>(::dlsym(handle, #name))) == nullptr) return ::dlerror();
    PA_NETCDF_FUNCTIONS(PA_NETCDF_LOAD)
#undef PA_NETCDF_LOAD
    return nullptr;
  }
};
#undef PA_NETCDF_FUNCTIONS

class NetcdfChild {
 public:
  NetcdfChild(int socket, const fs::path& temporary, const SeriesFileLayout& layout, const SeriesStorage& storage)
      : socket_(socket), temporary_(temporary), layout_(layout), storage_(storage) {}

  // Creates and defines the file, then writes what the writer sends until
  // it finishes or goes away. Never returns.
  [[noreturn]] void Serve() {
    // Past a file-size limit a write then fails with EFBIG, which is
    // reported, instead of ending the process. An interruption is the
    // writer's to handle: it ends this process by going away.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // The libraries allocate and free a buffer of every chunk they
    // compress. By default the allocator hands buffers that large back to
    // the system at once and takes them anew, page by page, which more
    // than doubles the time of a write; kept, they are reused.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // The temporary file has one writer, so HDF5's lock on it guards
    // nothing, and on file systems without locks (some shared ones of a
    // cluster) taking it fails. A setting of the user's stands.
    ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 0);
    if (const char* failure = netcdf_.Load()) Fail(std::string("cannot load the netCDF library: ") + failure);
    errno = 0;
    Check(netcdf_.nc_create(temporary_.c_str(), NC_NETCDF4 | NC_NOCLOBBER, &ncid_), "cannot create the file");
    Define();
    Reply(ReadyReply);
    for (;;) {
      char kind = 0;
      if (!ReceiveAll(socket_, &kind, 1)) ::_exit(1);  // the writer gave up
      if (kind == FinishMessage) Complete();
      WriteRun();
    }
  }

 private:
  void Reply(char reply) {
    if (!SendAll(socket_, &reply, 1)) ::_exit(1);
  }

  // Reports the failure and ends, leaving the file open: after a failed
  // write, closing it may crash the libraries. The writer removes it.
  [[noreturn]] void Fail(const std::string& reason) {
    std::string reply(1, ErrorReply);
    Append(reply, static_cast<std::uint32_t>(reason.size()));
    reply += reason;
    SendAll(socket_, reply.data(), reply.size());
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
    else reason += netcdf_.nc_strerror(status) + (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : "");
    Fail(reason);
  }

  void Text(int var, const char* name, const std::string& value) {
    Check(netcdf_.nc_put_att_text(ncid_, var, name, value.size(), value.c_str()), "cannot define the file's layout");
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
    Check(netcdf_.nc_def_dim(ncid_, "run", storage_.unlimitedRuns ? NC_UNLIMITED : layout_.runs, &runDim), define);
    Check(netcdf_.nc_def_dim(ncid_, own ? "record" : "generation", n, &generationDim), define);
    const int dims[2] = {runDim, generationDim};

    Check(netcdf_.nc_def_var(ncid_, "run", NC_INT64, 1, &runDim, &runVar_), define);
    Text(runVar_, "long_name", "run number");
    Check(netcdf_.nc_def_var(ncid_, "generation", NC_INT, own ? 2 : 1, own ? dims : &generationDim, &generationVar_),
          define);
    Text(generationVar_, "long_name", "generation");
    Check(netcdf_.nc_def_var(ncid_, "members", NC_INT, 1, &runDim, &membersVar_), define);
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
      Check(netcdf_.nc_def_var_chunking(ncid_, var, NC_CHUNKED, chunks), define);
      Check(netcdf_.nc_def_var_deflate(ncid_, var, storage_.shuffle ? 1 : 0, storage_.deflateLevel > 0 ? 1 : 0,
                               storage_.deflateLevel),
            define);
      Check(netcdf_.nc_set_var_chunk_cache(ncid_, var, cacheBytes, cacheSlots, 1.0f), define);
    };
    if (own) {
      compress(generationVar_);
      Check(netcdf_.nc_set_var_chunk_cache(ncid_, generationVar_, cacheBytes / sizeof(SeriesCount) * sizeof(int),
                                           cacheSlots, 1.0f),
            define);
      const int fill = GenerationFill;
      Check(netcdf_.nc_def_var_fill(ncid_, generationVar_, NC_FILL, &fill), define);
    }
    for (int k = 0; k < 3; ++k) {
      Check(netcdf_.nc_def_var(ncid_, CountNames[k], NC_SHORT, 2, dims, &countVars_[k]), define);
      compress(countVars_[k]);
      const SeriesCount fill = CountFill;
      Check(netcdf_.nc_def_var_fill(ncid_, countVars_[k], NC_FILL, &fill), define);
      Text(countVars_[k], "long_name", CountLongNames[k]);
      Text(countVars_[k], "comment", CountComments[k]);
      if (own) Text(countVars_[k], "coordinates", "generation");
    }
    Check(netcdf_.nc_def_var(ncid_, "wars", NC_BYTE, 2, dims, &warsVar_), define);
    compress(warsVar_);
    const SeriesWars warsFill = WarsFill;
    Check(netcdf_.nc_def_var_fill(ncid_, warsVar_, NC_FILL, &warsFill), define);
    Text(warsVar_, "long_name", "groups at war");
    if (own) Text(warsVar_, "coordinates", "generation");

    for (const RunVariable& v : layout_.runVariables) {
      const nc_type type = v.type == RunVariable::Type::Integer ? NC_INT64
                           : v.type == RunVariable::Type::Double ? NC_DOUBLE
                                                                 : NC_STRING;
      int var = -1;
      Check(netcdf_.nc_def_var(ncid_, v.name.c_str(), type, 1, &runDim, &var), define);
      if (!v.longName.empty()) Text(var, "long_name", v.longName);
      if (!v.units.empty()) Text(var, "units", v.units);
      runVariableIds_.push_back(var);
    }
    Check(netcdf_.nc_enddef(ncid_), define);

    if (n > 0 && !own) {
      const std::vector<int> generations(layout_.generations.begin(), layout_.generations.end());
      const std::size_t start = 0;
      Check(netcdf_.nc_put_vara_int(ncid_, generationVar_, &start, &n, generations.data()),
            "cannot write the generations");
    }
  }

  template <typename T>
  void Receive(T* data, std::size_t count) {
    if (!ReceiveAll(socket_, data, count * sizeof(T))) ::_exit(1);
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
    Check(netcdf_.nc_put_vara_longlong(ncid_, runVar_, start, count, runs_.data()), write);
    Check(netcdf_.nc_put_vara_int(ncid_, membersVar_, start, count, members_.data()), write);
    if (n > 0) {
      for (int k = 0; k < 3; ++k)
        Check(netcdf_.nc_put_vara_short(ncid_, countVars_[k], start, count, counts_[k].data()), write);
      Check(netcdf_.nc_put_vara_schar(ncid_, warsVar_, start, count, wars_.data()), write);
      if (layout_.ownGrids)
        Check(netcdf_.nc_put_vara_int(ncid_, generationVar_, start, count, generations_.data()), write);
    }
    for (std::size_t i = 0; i < layout_.runVariables.size(); ++i) {
      const int var = runVariableIds_[i];
      Column& column = columns_[i];
      switch (layout_.runVariables[i].type) {
        case RunVariable::Type::Integer:
          Check(netcdf_.nc_put_vara_longlong(ncid_, var, start, count, column.integers.data()), write);
          break;
        case RunVariable::Type::Double:
          Check(netcdf_.nc_put_vara_double(ncid_, var, start, count, column.doubles.data()), write);
          break;
        case RunVariable::Type::Text: {
          std::vector<const char*> strings;
          for (const std::string& text : column.texts) strings.push_back(text.c_str());
          Check(netcdf_.nc_put_vara_string(ncid_, var, start, count, strings.data()), write);
          break;
        }
      }
    }
    row_ += inBlock_;
    inBlock_ = 0;
  }

  [[noreturn]] void Complete() {
    if (inBlock_ > 0) WriteBlock();
    const int status = netcdf_.nc_close(ncid_);
    Check(status, "cannot complete the file");
    if (const int error = Flush(temporary_, O_RDONLY))
      Fail(std::string("cannot flush it to disk: ") + std::strerror(error));
    Reply(DoneReply);
    ::_exit(0);
  }

  NetcdfLibrary netcdf_;
  int socket_;
  const fs::path& temporary_;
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

// ---------------------------------------------------------------------------
// The writer.

SeriesNetcdfWriter::SeriesNetcdfWriter(fs::path path, SeriesFileLayout layout, SeriesStorage storage)
    : path_(std::move(path)), layout_(std::move(layout)), storage_(storage) {
  CheckLayout(layout_, storage_);
  if (path_.filename().empty()) throw std::invalid_argument("a series file needs a file name, not " + path_.string());
  temporary_ = TemporaryPath(path_);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw SeriesNetcdfError("cannot write " + path_.string() + ": cannot start its writer: " + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    throw SeriesNetcdfError("cannot write " + path_.string() + ": cannot start its writer: " + std::strerror(error));
  }
  if (child == 0) {
    // The child never returns into the caller's code, whatever happens.
    try {
      ::close(ends[0]);
      NetcdfChild(ends[1], temporary_, layout_, storage_).Serve();
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ends[1]);
  child_ = child;
  socket_ = ends[0];
  AwaitReply(ReadyReply);
}

SeriesNetcdfWriter::~SeriesNetcdfWriter() {
  if (!finished_ && !failed_) Discard();
}

void SeriesNetcdfWriter::Discard() {
  // Without the writer, the child ends at its next read.
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  ChildEnding();
  ::unlink(temporary_.c_str());
}

std::string SeriesNetcdfWriter::ChildEnding() {
  if (child_ < 0) return "";
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  if (WIFSIGNALED(status))
    return "the process writing it ended with signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  return "the process writing it ended unexpectedly, with status " + std::to_string(WEXITSTATUS(status));
}

void SeriesNetcdfWriter::Fail(const std::string& reason) {
  failed_ = true;
  Discard();
  throw SeriesNetcdfError("cannot write " + path_.string() + ": " + reason);
}

void SeriesNetcdfWriter::AwaitReply(char expected) {
  char reply = 0;
  if (!ReceiveAll(socket_, &reply, 1)) {
    ::close(socket_);
    socket_ = -1;
    Fail(ChildEnding());
  }
  if (reply == expected) return;
  std::uint32_t length = 0;
  std::string reason = "the process writing it sent an unknown reply";
  if (reply == ErrorReply && ReceiveAll(socket_, &length, sizeof length)) {
    reason.assign(length, '\0');
    if (!ReceiveAll(socket_, reason.data(), length)) reason = "the process writing it failed";
  }
  Fail(reason);
}

void SeriesNetcdfWriter::AddRun(std::int64_t run, const std::vector<RunValue>& values, const RunSeries& series) {
  if (failed_ || finished_) throw std::logic_error("a series file that is done takes no more runs");
  if (!storage_.unlimitedRuns && added_ >= layout_.runs)
    throw std::logic_error("the series file holds " + std::to_string(layout_.runs) + " runs, and all are written");
  if (values.size() != layout_.runVariables.size())
    throw std::invalid_argument("run " + std::to_string(run) + " has " + std::to_string(values.size()) +
                                " per-run values, not " + std::to_string(layout_.runVariables.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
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
  message_.assign(1, RunMessage);
  Append(message_, static_cast<long long>(run));
  Append(message_, static_cast<int>(series.members));
  countRow_.resize(n);
  for (const std::vector<SeriesCount>* counts : {&series.a, &series.p, &series.pa}) {
    std::fill(countRow_.begin(), countRow_.end(), CountFill);
    for (std::size_t i = 0; i < kept; ++i) countRow_[places_[i]] = (*counts)[i];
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
      Append(message_, static_cast<std::uint64_t>(text.size()));
      message_ += text;
    }
  }
  // A child that stopped reading has failed: its reply says why.
  if (!SendAll(socket_, message_.data(), message_.size())) AwaitReply(0);
  ++added_;
}

void SeriesNetcdfWriter::Finish() {
  if (failed_ || finished_) throw std::logic_error("a series file that is done cannot be finished again");
  if (!storage_.unlimitedRuns && added_ != layout_.runs)
    throw std::logic_error("the series file holds " + std::to_string(layout_.runs) + " runs, but " +
                           std::to_string(added_) + " were written");
  const char finish = FinishMessage;
  if (!SendAll(socket_, &finish, 1)) AwaitReply(0);
  AwaitReply(DoneReply);
  ::close(socket_);
  socket_ = -1;
  ChildEnding();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(std::string("cannot rename it: ") + std::strerror(errno));
  finished_ = true;
  const fs::path folder = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
  if (const int error = Flush(folder, O_RDONLY | O_DIRECTORY))
    throw SeriesNetcdfError("cannot flush the folder of " + path_.string() + " to disk: " + std::strerror(error));
}
