// What a SeriesNetcdfWriter and its helper program, the series writer
// (series_writer_main.cpp), send each other through the stream between
// them. The writer sends the file's layout first, then each run, then the
// end; the helper replies once the file is defined, once it is complete,
// or with an error and its message, after which it ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "series/series_netcdf.h"

namespace series_writer {

// The helper program's file name, installed beside the programs and the
// Python module that write series files.
inline constexpr const char* ProgramName = "parochial-altruism-series-writer";

// The writer's messages: a run, the end.
constexpr char RunMessage = 'R', FinishMessage = 'F';
// The helper's replies: ready (the file defined), done (complete), error.
constexpr char ReadyReply = 'K', DoneReply = 'D', ErrorReply = 'E';

// Past a run's last record, on grids of the runs' own: its generation.
constexpr int GenerationFill = -1;

// The length of the file's second dimension: `generation`, or `record`
// for runs on their own grids.
inline std::size_t Columns(const SeriesFileLayout& layout) {
  return layout.ownGrids ? static_cast<std::size_t>(layout.records) : layout.generations.size();
}

template <typename T>
void Append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The layout and storage as the first message.
std::string EncodeLayout(const SeriesFileLayout& layout, const SeriesStorage& storage);
// The layout and storage read back through `receive` (which reads exactly
// the bytes asked for, false at the end of the stream); false when the
// stream ends first or holds no layout.
bool DecodeLayout(const std::function<bool(void*, std::size_t)>& receive, SeriesFileLayout& layout,
                  SeriesStorage& storage);

}  // namespace series_writer
