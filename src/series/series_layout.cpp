// The layout of a series file as both the writer and its helper program
// see it: the chunks, and the layout's message between the two.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "series/series_netcdf.h"
#include "series/series_writer_protocol.h"

// Settles the length first, and the block follows from it. 10,000 generations take a length of
// 2,500, their largest divisor not above 4,096, and 65536 / 2500 gives blocks of 26 runs; 10,007,
// a prime, stay whole, in blocks of 6. No generations count as 1, so that the division below has
// no zero divisor.
std::pair<std::int64_t, std::int64_t> SeriesChunks(std::uint64_t runs, std::int64_t generations) {
  constexpr std::int64_t Counts = 65536, Longest = 4096, ShortestDivisor = 512;
  std::int64_t length = std::max<std::int64_t>(generations, 1);
  if (length > Longest) {
    std::int64_t divisor = Longest;
    while (generations % divisor != 0) --divisor;
    // The search ends at 1 at the latest; a divisor under 512 would make too many small chunks, so
    // the length then stays whole.
    if (divisor >= ShortestDivisor) length = divisor;
  }
  // Past 65,536 generations the quotient is 0, and a chunk needs at least one run.
  std::int64_t block = std::max<std::int64_t>(Counts / length, 1);
  if (runs > 0) block = std::min<std::int64_t>(block, static_cast<std::int64_t>(runs));
  return {block, length};
}

namespace series_writer {

namespace {
// The length goes ahead of the bytes, so a text may be empty or hold any character.
void AppendText(std::string& out, const std::string& text) {
  Append(out, static_cast<std::uint64_t>(text.size()));
  out += text;
}

// What the stream may hold: far more than any layout, so that a stream
// that is not one ends the helper instead of filling its memory.
constexpr std::uint64_t MostBytes = std::uint64_t{1} << 31;
}  // namespace

// The order and width of the items are the whole format: nothing in the stream names them, and
// DecodeLayout must read the same ones in the same order. Change the two together.
std::string EncodeLayout(const SeriesFileLayout& layout, const SeriesStorage& storage) {
  std::string out;
  AppendText(out, layout.title);
  AppendText(out, layout.study);
  AppendText(out, layout.source);
  Append(out, static_cast<std::uint64_t>(layout.generations.size()));
  for (const std::int64_t g : layout.generations) Append(out, g);
  Append(out, static_cast<std::uint8_t>(layout.ownGrids));
  Append(out, layout.records);
  Append(out, static_cast<std::uint64_t>(layout.runs));
  Append(out, static_cast<std::uint64_t>(layout.runVariables.size()));
  for (const RunVariable& v : layout.runVariables) {
    AppendText(out, v.name);
    Append(out, static_cast<std::uint8_t>(v.type));
    AppendText(out, v.longName);
    AppendText(out, v.units);
  }
  Append(out, storage.generationsPerChunk);
  Append(out, storage.runsPerChunk);
  Append(out, static_cast<std::int32_t>(storage.deflateLevel));
  Append(out, static_cast<std::uint8_t>(storage.shuffle));
  Append(out, static_cast<std::uint8_t>(storage.unlimitedRuns));
  return out;
}

bool DecodeLayout(const std::function<bool(void*, std::size_t)>& receive, SeriesFileLayout& layout,
                  SeriesStorage& storage) {
  // The type of the variable decides how many bytes are taken, so it must match what EncodeLayout
  // appended.
  const auto number = [&](auto& value) { return receive(&value, sizeof value); };
  const auto text = [&](std::string& value) {
    std::uint64_t length = 0;
    // The length is checked before the string is allocated from it.
    if (!number(length) || length > MostBytes) return false;
    value.assign(static_cast<std::size_t>(length), '\0');
    return length == 0 || receive(value.data(), value.size());
  };
  std::uint64_t count = 0;
  // Dividing the limit, rather than multiplying the count, cannot overflow.
  if (!text(layout.title) || !text(layout.study) || !text(layout.source) || !number(count) ||
      count > MostBytes / sizeof(std::int64_t))
    return false;
  layout.generations.assign(static_cast<std::size_t>(count), 0);
  if (count > 0 && !receive(layout.generations.data(), layout.generations.size() * sizeof(std::int64_t))) return false;
  std::uint8_t own = 0;
  if (!number(own) || own > 1 || !number(layout.records) || layout.records < 0 ||
      static_cast<std::uint64_t>(layout.records) > MostBytes)
    return false;
  layout.ownGrids = own == 1;
  std::uint64_t runs = 0;
  if (!number(runs) || !number(count) || count > 1024) return false;
  layout.runs = runs;
  layout.runVariables.assign(static_cast<std::size_t>(count), RunVariable());
  for (RunVariable& v : layout.runVariables) {
    std::uint8_t type = 0;
    // Type has three values, Integer (0) to Text (2); a larger byte is refused before the cast.
    if (!text(v.name) || !number(type) || type > 2 || !text(v.longName) || !text(v.units)) return false;
    v.type = static_cast<RunVariable::Type>(type);
  }
  std::int32_t level = 0;
  std::uint8_t shuffle = 0, unlimited = 0;
  if (!number(storage.generationsPerChunk) || !number(storage.runsPerChunk) || !number(level) || !number(shuffle) ||
      !number(unlimited))
    return false;
  storage.deflateLevel = level;
  storage.shuffle = shuffle != 0;
  storage.unlimitedRuns = unlimited != 0;
  return true;
}

}  // namespace series_writer
