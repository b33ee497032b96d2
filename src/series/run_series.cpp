/*
 * Thins a run's counts to the generations of a fixed grid, and turns the result into compressed,
 * checksummed bytes and back. SeriesRecorder asks its SeriesGrid which generations to keep, and
 * the RunSeries it fills is what EncodeRunSeries takes. CheckFrame tests everything around the
 * payload for both readers; DecodeRunSeries then inflates the payload and adds the differences up
 * again. One relation joins the parts: the values held number grid.KeptOf(generationsRun), which
 * Record maintains, EncodeRunSeries demands and CheckFrame tests. Writer and reader take the
 * fields in the same order, so a change to one needs the same change in the other.
 */
#include "series/run_series.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

SeriesGrid::SeriesGrid(std::int64_t planned, std::int64_t every) : planned_(planned), every_(every) {
  if (planned < 0) throw std::invalid_argument("a run cannot plan a negative number of generations");
  if (every < 0) throw std::invalid_argument("a series cannot keep every negative generation");
  // The multiples of every below planned, plus one when the last generation is not a multiple.
  // Planned 10, every 4 gives 9 / 4 + 1 + 1 = 4 (0, 4, 8, 9); planned 9 gives 3 (0, 4, 8). If
  // either number is 0, size_ stays 0.
  if (planned > 0 && every > 0) size_ = (planned - 1) / every + 1 + ((planned - 1) % every != 0);
}

std::int64_t SeriesGrid::Generation(std::int64_t index) const {
  // The last index is set apart because its multiple may overshoot: with planned 10 and every 4,
  // index 3 gives 9, not 12. The index is not checked.
  return index == size_ - 1 ? planned_ - 1 : index * every_;
}

bool SeriesGrid::Keeps(std::int64_t generation) const {
  // The test of size_ must come before the remainder below: an empty grid may have every_ = 0, and
  // the remainder would divide by zero.
  if (size_ == 0 || generation < 0 || generation >= planned_) return false;
  return generation % every_ == 0 || generation == planned_ - 1;
}

std::int64_t SeriesGrid::KeptOf(std::int64_t generationsRun) const {
  if (size_ == 0 || generationsRun <= 0) return 0;
  // A complete run also has the last generation, which may lie off the multiples and which the
  // division below does not count. With planned 10 and every 4, 9 generations run keep 3 and 10
  // keep 4.
  if (generationsRun >= planned_) return size_;
  // Generations 0 to generationsRun - 1, all below the last planned one.
  return (generationsRun - 1) / every_ + 1;
}

std::vector<std::int64_t> SeriesGrid::Generations() const {
  std::vector<std::int64_t> generations(static_cast<std::size_t>(size_));
  for (std::int64_t i = 0; i < size_; ++i) generations[static_cast<std::size_t>(i)] = Generation(i);
  return generations;
}

// Starts from a lower bound and steps up until the grid itself confirms the fit. For 2,500,000
// planned generations the bound is 2, which keeps 1,250,001; 3 keeps 833,334 and is returned. No
// spacing below the bound could fit, so none is passed over. A negative number throws from
// SeriesGrid's constructor.
std::int64_t SmallestSpacing(std::int64_t planned) {
  // The grid keeps (planned - 1) / every + 1 generations, and the last one
  // besides when it lies off the grid: at most (planned - 1) / every + 2.
  std::int64_t every = std::max<std::int64_t>(1, (planned - 1) / (MaxKeptGenerations - 1));
  while (SeriesGrid(planned, every).size() > MaxKeptGenerations) ++every;
  return every;
}

// Rounding matters, as a cast alone would cut off: 0.29 * 100 comes out just below 29 in binary,
// and would become 28.
int CountOf(double fraction, std::int32_t members) { return static_cast<int>(std::lround(fraction * members)); }

namespace {
// The upper limit is what lets Record narrow its counts to SeriesCount without loss: no count may
// exceed the population.
void CheckMembers(std::int64_t members) {
  if (members < 1 || members > std::numeric_limits<SeriesCount>::max())
    throw std::invalid_argument("a run's population must be from 1 to " +
                                std::to_string(std::numeric_limits<SeriesCount>::max()) + ", not " +
                                std::to_string(members));
}

// Why counts are impossible in a population of `members`, or nullptr.
const char* ImpossibleCounts(std::int64_t members, std::int64_t a, std::int64_t p, std::int64_t pa,
                             std::int64_t wars) {
  // These ranges are checked first, so the sums below stay small. The text returned is a literal,
  // to which each caller adds the generation.
  if (a < 0 || a > members || p < 0 || p > members || pa < 0 || pa > members)
    return "a count lies outside 0 to the population";
  if (pa > a || pa > p) return "more parochial altruists than altruists or parochial agents";
  // A + P counts the carriers of both twice, so taking PA off once leaves the agents with at least
  // one trait. With 10 members, A 7, P 6 and PA 2 would need 11 agents.
  if (a + p - pa > members) return "more altruists and parochial agents together than agents";
  if (wars < 0 || wars > std::numeric_limits<SeriesWars>::max()) return "groups at war lie outside 0 to 127";
  return nullptr;
}
}  // namespace

SeriesRecorder::SeriesRecorder(SeriesGrid grid, std::int32_t members) {
  CheckMembers(members);
  series_.grid = grid;
  series_.members = members;
  const auto size = static_cast<std::size_t>(grid.size());
  series_.a.reserve(size);
  series_.p.reserve(size);
  series_.pa.reserve(size);
  series_.wars.reserve(size);
}

void SeriesRecorder::Record(std::int64_t generation, int a, int p, int pa, int wars) {
  // generationsRun serves as the number of the next generation expected, so a repeated or skipped
  // one is caught here. All the checks come before the first change: a call that throws leaves the
  // series as it was.
  if (generation != series_.generationsRun)
    throw std::logic_error("the series expected generation " + std::to_string(series_.generationsRun) + ", not " +
                           std::to_string(generation));
  if (generation >= series_.grid.planned())
    throw std::logic_error("generation " + std::to_string(generation) + " lies beyond the run's " +
                           std::to_string(series_.grid.planned()) + " planned generations");
  if (const char* why = ImpossibleCounts(series_.members, a, p, pa, wars))
    throw std::invalid_argument("generation " + std::to_string(generation) + ": " + why);
  // Counted whether or not the grid keeps the generation; otherwise the next call would be refused
  // and KeptOf would no longer match the vectors' sizes.
  ++series_.generationsRun;
  if (!series_.grid.Keeps(generation)) return;
  series_.a.push_back(static_cast<SeriesCount>(a));
  series_.p.push_back(static_cast<SeriesCount>(p));
  series_.pa.push_back(static_cast<SeriesCount>(pa));
  series_.wars.push_back(static_cast<SeriesWars>(wars));
}

void SeriesRecorder::Record(std::int64_t generation, const Frequencies& f, int wars) {
  const std::int32_t m = series_.members;
  Record(generation, CountOf(f.fA, m), CountOf(f.fP, m), CountOf(f.fPA, m), wars);
}

// ---------------------------------------------------------------------------
// The per-run file.
//
// It needs zlib, which the WebAssembly build of the study's rules
// (study_core.cmake) has not: that build defines PA_SERIES_WITHOUT_FILES
// and keeps the grid and the recorder above.
#ifndef PA_SERIES_WITHOUT_FILES
#include <zlib.h>

namespace {
constexpr char Magic[8] = {'P', 'A', 'S', 'E', 'R', 'I', 'E', 'S'};
constexpr std::uint32_t FormatVersion = 1;
// A zigzag-coded difference of two 16-bit counts takes at most three
// base-128 digits.
constexpr std::size_t MaxVarintBytes = 3;
// zlib's deflate shrinks data by at most about 1032 to 1: a payload said to
// be longer than that is damaged, whatever its checksum.
constexpr std::uint64_t MaxDeflateRatio = 1032;

template <typename T>
void Put(std::string& out, T value) {
  using U = std::make_unsigned_t<T>;
  // The shifts work on the unsigned type and fix the byte order whatever the machine's. The width
  // written is that of T, so callers cast to the layout's type first: a std::size_t passed as it
  // is could change the format between platforms.
  const U bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
}

// Reads the file's fields in order; running past the end is truncation.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  T Get(const char* what) {
    using U = std::make_unsigned_t<T>;
    Need(sizeof(T), what);
    U bits = 0;
    // Each byte passes through unsigned char, since a plain char from 0x80 up may be negative and
    // would set the higher bits too.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bits |= static_cast<U>(static_cast<U>(static_cast<unsigned char>(bytes_[position_ + i])) << (8 * i));
    position_ += sizeof(T);
    return static_cast<T>(bits);
  }
  // The result is a view into the file's bytes, not a copy, and lasts only as long as they do.
  std::string_view Bytes(std::uint64_t length, const char* what) {
    Need(length, what);
    const std::string_view part = bytes_.substr(position_, static_cast<std::size_t>(length));
    position_ += static_cast<std::size_t>(length);
    return part;
  }
  std::size_t position() const { return position_; }

 private:
  void Need(std::uint64_t length, const char* what) const {
    // position_ never exceeds the size, so the subtraction cannot wrap, whereas position_ + length
    // could for a huge length read from a damaged file.
    if (length > bytes_.size() - position_)
      throw SeriesFileError("truncated: its " + std::string(what) + " would end at byte " +
                            std::to_string(position_ + length) + ", but the file has " +
                            std::to_string(bytes_.size()) + " bytes");
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
};

std::uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: feed it in pieces.
  constexpr std::size_t Piece = 1u << 30;
  for (std::size_t i = 0; i < bytes.size(); i += Piece) {
    const std::size_t n = std::min(Piece, bytes.size() - i);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + i), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

// Counts 100, 98, 98 give differences 100, -2, 0, zigzag codes 200, 3, 0, and bytes C8 01, 03, 00.
// Each call starts again from 0, so A, P and PA can each be decoded without the others' values.
void AppendDifferences(std::string& out, const std::vector<SeriesCount>& counts) {
  int before = 0;
  for (const SeriesCount count : counts) {
    const int difference = count - before;
    before = count;
    // Non-negative differences become even numbers and negative ones odd, so that small changes
    // either way stay below 0x80 and take one byte: 0, -1, 1, -2 become 0, 1, 2, 3.
    auto zigzag = static_cast<std::uint32_t>(difference < 0 ? -2 * difference - 1 : 2 * difference);
    while (zigzag >= 0x80) {
      out += static_cast<char>((zigzag & 0x7f) | 0x80);
      zigzag >>= 7;
    }
    out += static_cast<char>(zigzag);
  }
}

// Reads `count` differences back into counts; false when the payload runs
// out or holds a number that no two counts differ by.
bool ReadDifferences(std::string_view payload, std::size_t& position, std::size_t count,
                     std::vector<SeriesCount>& counts) {
  counts.resize(count);
  int before = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t zigzag = 0;
    for (std::size_t digit = 0;; ++digit) {
      // Tested before each byte is read: this keeps the reads inside the payload and refuses a
      // fourth digit. position is the caller's, so the next call goes on where this one stopped.
      if (digit == MaxVarintBytes || position == payload.size()) return false;
      const auto byte = static_cast<unsigned char>(payload[position++]);
      zigzag |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * digit);
      if ((byte & 0x80) == 0) break;
    }
    // Undoes the zigzag: 3 is odd and gives -(4 / 2) = -2, and 200 gives 100.
    const int difference = (zigzag & 1) ? -static_cast<int>((zigzag + 1) / 2) : static_cast<int>(zigzag / 2);
    const int count = before + difference;
    // Only the range of the type is tested here; DecodeRunSeries compares the counts with the
    // population afterwards.
    if (count < 0 || count > std::numeric_limits<SeriesCount>::max()) return false;
    counts[i] = static_cast<SeriesCount>(count);
    before = count;
  }
  return true;
}

// Deflates the payload into `compressed` (compressBound's size), setting
// its length. Huffman coding alone, at zlib's fastest level: the payload's
// small differences gain nothing from deflate's search for repeats, so a
// default run's series takes 3.5 ms where the fastest level's full search
// took 5.7, and comes out a tenth smaller. Any inflate reads it.
int Deflate(std::string_view payload, std::string& compressed, uLongf& compressedLength) {
  // Zeroed, so that zlib uses its own allocation functions.
  z_stream stream{};
  int status = deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY);
  if (status != Z_OK) return status;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  stream.avail_in = static_cast<uInt>(payload.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  status = deflate(&stream, Z_FINISH);
  compressedLength = stream.total_out;
  deflateEnd(&stream);
  // With Z_FINISH, only Z_STREAM_END means that the whole payload went out. Any other status
  // becomes an error, so a partial stream is never taken for a complete one.
  return status == Z_STREAM_END ? Z_OK : Z_BUF_ERROR;
}
}  // namespace

std::string EncodeRunSeries(const RunSeries& series, std::string_view identity) {
  const std::size_t kept = series.a.size();
  // CheckFrame makes the same comparison, so a series that failed it here would give a file that
  // could not be read back.
  if (series.p.size() != kept || series.pa.size() != kept || series.wars.size() != kept ||
      static_cast<std::int64_t>(kept) != series.grid.KeptOf(series.generationsRun))
    throw std::invalid_argument("a series must hold one value of each kind per kept generation");
  if (identity.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("a series' identity is too long");

  std::string payload;
  payload.reserve(kept * (3 * MaxVarintBytes + 1));
  AppendDifferences(payload, series.a);
  AppendDifferences(payload, series.p);
  AppendDifferences(payload, series.pa);
  // The wars go last and uncoded, one byte each: the reader knows them as the bytes left over
  // after the three runs of differences.
  payload.append(reinterpret_cast<const char*>(series.wars.data()), kept);

  // Holds the room available until Deflate replaces it with the length used, to which the buffer
  // is then cut.
  uLongf compressedLength = compressBound(static_cast<uLong>(payload.size()));
  std::string compressed(compressedLength, '\0');
  const int status = Deflate(payload, compressed, compressedLength);
  if (status != Z_OK) throw std::runtime_error(std::string("cannot compress a series: ") + zError(status));
  compressed.resize(compressedLength);

  std::string out(Magic, sizeof Magic);
  Put(out, FormatVersion);
  Put(out, static_cast<std::uint32_t>(identity.size()));
  out += identity;
  Put(out, series.members);
  Put(out, series.grid.planned());
  Put(out, series.grid.every());
  Put(out, series.generationsRun);
  Put(out, static_cast<std::int64_t>(kept));
  Put(out, static_cast<std::uint64_t>(payload.size()));
  Put(out, static_cast<std::uint64_t>(compressed.size()));
  out += compressed;
  // The checksum is computed before Put appends it, so it covers everything up to itself and not
  // its own four bytes.
  Put(out, Crc32(out));
  return out;
}

namespace {
// A per-run file whose frame is checked: its header, and where its payload lies.
struct CheckedFrame {
  RunSeriesHeader header;
  // A view into the bytes given to CheckFrame, which must outlive the frame.
  std::string_view compressed;
  std::uint64_t payloadLength = 0;
};

CheckedFrame CheckFrame(std::string_view bytes, std::string_view identity) {
  if (bytes.empty()) throw SeriesFileError("empty");
  // Compares only as many bytes as there are, so a file cut off after "PAS" is reported as
  // truncated rather than as something other than a series.
  const std::size_t start = std::min(bytes.size(), sizeof Magic);
  if (std::memcmp(bytes.data(), Magic, start) != 0)
    throw SeriesFileError("not a run's series file: it does not start with \"PASERIES\"");
  if (bytes.size() < sizeof Magic)
    throw SeriesFileError("truncated: the file has " + std::to_string(bytes.size()) + " bytes");
  FieldReader in(bytes);
  in.Bytes(sizeof Magic, "start");
  const auto version = in.Get<std::uint32_t>("format version");
  // Checked before any later field is read, because another version may lay those out differently.
  if (version != FormatVersion)
    throw SeriesFileError("format version " + std::to_string(version) + ", but this program reads version " +
                          std::to_string(FormatVersion));
  const auto identityLength = in.Get<std::uint32_t>("identity's length");
  const std::string_view stored = in.Bytes(identityLength, "identity");
  const auto members = in.Get<std::int32_t>("population");
  const auto planned = in.Get<std::int64_t>("planned generations");
  const auto every = in.Get<std::int64_t>("spacing of the kept generations");
  const auto generationsRun = in.Get<std::int64_t>("generations run");
  const auto kept = in.Get<std::int64_t>("number of kept generations");
  const auto payloadLength = in.Get<std::uint64_t>("payload's length");
  const auto compressedLength = in.Get<std::uint64_t>("compressed payload's length");
  const std::string_view compressed = in.Bytes(compressedLength, "compressed payload");
  // Taken before the checksum is read: the end of the bytes that it covers.
  const std::size_t checked = in.position();
  const auto crc = in.Get<std::uint32_t>("checksum");
  if (in.position() != bytes.size())
    throw SeriesFileError("extended: " + std::to_string(bytes.size() - in.position()) +
                          " bytes follow the end that its lengths give");
  if (crc != Crc32(bytes.substr(0, checked)))
    throw SeriesFileError("damaged: its checksum does not match its contents");
  // Comes after the checksum, so a damaged identity is reported as damage and not as another run's
  // file.
  if (stored != identity)
    throw SeriesFileError("another run's series: it is that of \"" + std::string(stored) + "\", not of \"" +
                          std::string(identity) + "\"");

  // From here on the bytes are those that were written, so a fault is the
  // writer's; still, nothing is taken on trust.
  CheckedFrame frame;
  RunSeriesHeader& header = frame.header;
  try {
    // CheckMembers and SeriesGrid throw std::invalid_argument; it is turned into SeriesFileError
    // so that readers have one type to catch for a bad file.
    CheckMembers(members);
    header.grid = SeriesGrid(planned, every);
  } catch (const std::invalid_argument& e) {
    throw SeriesFileError(std::string("impossible header: ") + e.what());
  }
  header.members = members;
  header.generationsRun = generationsRun;
  header.kept = kept;
  if (generationsRun < 0 || generationsRun > planned || kept != header.grid.KeptOf(generationsRun))
    throw SeriesFileError("impossible header: " + std::to_string(kept) + " kept generations of " +
                          std::to_string(generationsRun) + " run of " + std::to_string(planned) +
                          " planned, every " + std::to_string(every));
  const auto k = static_cast<std::uint64_t>(kept);
  // A generation takes at least 4 bytes, three one-byte differences and its wars, and at most 10:
  // 1,000 generations need 4,000 to 10,000. The deflate ratio ties the claim to the bytes present,
  // before DecodeRunSeries allocates that much.
  if (payloadLength < 4 * k || payloadLength > (3 * MaxVarintBytes + 1) * k ||
      payloadLength > compressedLength * MaxDeflateRatio + 64 ||
      payloadLength > std::numeric_limits<uLong>::max())
    throw SeriesFileError("impossible header: a payload of " + std::to_string(payloadLength) +
                          " bytes for " + std::to_string(kept) + " kept generations");
  frame.compressed = compressed;
  frame.payloadLength = payloadLength;
  return frame;
}
}  // namespace

RunSeriesHeader CheckRunSeriesFile(std::string_view bytes, std::string_view identity) {
  return CheckFrame(bytes, identity).header;
}

std::uint64_t MaxRunSeriesFileBytes(std::int64_t kept, std::size_t identityLength) {
  // The longest payload, as deflate may leave it at worst, in the frame.
  const std::uint64_t payload = (3 * MaxVarintBytes + 1) * static_cast<std::uint64_t>(std::max<std::int64_t>(kept, 0));
  // Follows EncodeRunSeries field by field: start, version, identity's length, identity, members,
  // four 64-bit numbers, two payload lengths and checksum, 72 bytes with an empty identity. A
  // field added there must be added here, or the bound falls short.
  const std::uint64_t frame = sizeof Magic + 4 + 4 + identityLength + 4 + 4 * 8 + 2 * 8 + 4;
  return frame + compressBound(static_cast<uLong>(payload));
}

RunSeries DecodeRunSeries(std::string_view bytes, std::string_view identity) {
  const CheckedFrame frame = CheckFrame(bytes, identity);
  const std::string_view compressed = frame.compressed;
  const std::uint64_t payloadLength = frame.payloadLength;
  const std::int64_t kept = frame.header.kept;
  const std::int32_t members = frame.header.members;
  RunSeries series;
  series.grid = frame.header.grid;
  series.members = members;
  series.generationsRun = frame.header.generationsRun;

  std::string payload(static_cast<std::size_t>(payloadLength), '\0');
  // In: the room in payload. Out: the bytes produced. A payload longer than the header says fails
  // in uncompress; a shorter one shows only in the comparison of lengths below.
  uLongf length = static_cast<uLongf>(payloadLength);
  const int status =
      uncompress(reinterpret_cast<Bytef*>(payload.data()), &length, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size()));
  if (status != Z_OK || length != payloadLength)
    throw SeriesFileError(std::string("damaged: its payload cannot be decompressed: ") +
                          (status != Z_OK ? zError(status) : "it is shorter than its header says"));

  std::size_t position = 0;
  const auto n = static_cast<std::size_t>(kept);
  // The order of these calls is the payload's: each moves position on to the next run. Exactly n
  // bytes must then remain for the wars, so missing or surplus bytes are both refused.
  if (!ReadDifferences(payload, position, n, series.a) || !ReadDifferences(payload, position, n, series.p) ||
      !ReadDifferences(payload, position, n, series.pa) || payload.size() - position != n)
    throw SeriesFileError("damaged: its payload does not hold " + std::to_string(kept) + " generations' counts");
  series.wars.resize(n);
  // With n = 0 the vector's data() may be null, which memcpy must not be given even for no bytes.
  if (n > 0) std::memcpy(series.wars.data(), payload.data() + position, n);
  for (std::size_t i = 0; i < n; ++i) {
    // Needs all four values of a generation together, so it waits until everything is decoded. A
    // wars byte of 0xff reads as -1 and is refused here.
    if (const char* why = ImpossibleCounts(members, series.a[i], series.p[i], series.pa[i], series.wars[i]))
      throw SeriesFileError("generation " + std::to_string(series.grid.Generation(static_cast<std::int64_t>(i))) +
                            " is impossible: " + why);
  }
  return series;
}
#endif  // PA_SERIES_WITHOUT_FILES
