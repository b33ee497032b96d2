// The pages' engine as JavaScript sees it (embind): the simulation page's
// session, and the fields with their initial texts. Values cross as plain
// JavaScript values; the log's bytes and the plots' pixels as typed arrays.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>

#include "page_session.h"

using emscripten::val;

namespace {
// A copy of the bytes in a new Uint8Array.
val Bytes(const std::uint8_t* data, std::size_t size) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, data));
}

val Fields() {
  val fields = val::array();
  for (const PageField& f : PageFields()) {
    val field = val::object();
    field.set("name", f.name);
    field.set("initial", f.initial);
    fields.call<void>("push", field);
  }
  return fields;
}

val Run(PageSession& session) {
  const std::optional<PageSession::Refusal> refusal = session.Run();
  if (!refusal) return val::null();
  val refused = val::object();
  refused.set("message", refusal->message);
  refused.set("field", refusal->field);
  return refused;
}

std::string Advance(PageSession& session, int generations) {
  switch (session.Advance(generations)) {
    case PageSession::Progress::Running: return "running";
    case PageSession::Progress::Paused: return "paused";
    case PageSession::Progress::Ended: break;
  }
  return "ended";
}

val TakeLog(PageSession& session) {
  const std::string bytes = session.TakeLog();
  return Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A plot's pixels that changed since the last call, as an ImageData's
// rows, with where they go; null when nothing changed.
val ChangedPixels(RasterSurface& surface) {
  const RasterSurface::Area area = surface.TakeChanged();
  if (area.width == 0) return val::null();
  std::string rows;
  rows.reserve(static_cast<std::size_t>(area.width) * area.height * 4);
  for (int y = area.top; y < area.top + area.height; ++y) {
    const auto* row = surface.pixels() + (static_cast<std::size_t>(y) * surface.width() + area.left) * 4;
    rows.append(reinterpret_cast<const char*>(row), static_cast<std::size_t>(area.width) * 4);
  }
  val changed = val::object();
  changed.set("left", area.left);
  changed.set("top", area.top);
  changed.set("width", area.width);
  changed.set("height", area.height);
  changed.set("pixels", Bytes(reinterpret_cast<const std::uint8_t*>(rows.data()), rows.size()));
  return changed;
}

val SeriesPixels(PageSession& session) { return ChangedPixels(session.seriesPlot()); }
val PhasePixels(PageSession& session) { return ChangedPixels(session.phasePlot()); }
}  // namespace

EMSCRIPTEN_BINDINGS(parochial_altruism_web) {
  emscripten::function("fields", &Fields);
  emscripten::class_<PageSession>("PageSession")
      .constructor<std::string>()
      .function("setField", emscripten::optional_override([](PageSession& s, std::string name, std::string text) {
                  return s.SetField(name, std::move(text));
                }))
      .function("state", &PageSession::State)
      .function("setState", emscripten::optional_override([](PageSession& s, std::string text) {
                  const std::optional<std::string> refused = s.SetState(text);
                  return refused ? val(*refused) : val::null();
                }))
      .function("setup", &PageSession::Setup)
      .function("run", &Run)
      .function("running", &PageSession::running)
      .function("runStartState", &PageSession::runStartState)
      .function("advance", &Advance)
      .function("stop", &PageSession::Stop)
      .function("setSlow", &PageSession::SetSlow)
      .function("generation", &PageSession::generation)
      .function("error", emscripten::optional_override([](PageSession& s) { return s.error(); }))
      .function("logFailure", &PageSession::logFailure)
      .function("takeLog", &TakeLog)
      .function("seriesPixels", &SeriesPixels)
      .function("phasePixels", &PhasePixels);
}
