// The pages' engine as JavaScript sees it (embind): the simulation page's
// session, the fields with their initial texts, and the study page's study. Values cross as plain
// JavaScript values; the log's bytes and the plots' pixels as typed arrays.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>

#include "page_session.h"
#include "page_study.h"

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

// A plot's pixels and the rectangle of them that changed since the last
// call; null when nothing changed. The pixels are a view of the engine's
// memory, not a copy: valid until the engine next runs.
val ChangedPixels(RasterSurface& surface) {
  const RasterSurface::Area area = surface.TakeChanged();
  if (area.width == 0) return val::null();
  val changed = val::object();
  changed.set("left", area.left);
  changed.set("top", area.top);
  changed.set("width", area.width);
  changed.set("height", area.height);
  changed.set("surfaceWidth", surface.width());
  changed.set("surfaceHeight", surface.height());
  const std::size_t size = static_cast<std::size_t>(surface.width()) * surface.height() * 4;
  changed.set("pixels", val(emscripten::typed_memory_view(size, surface.pixels())));
  return changed;
}

val SeriesPixels(PageSession& session) { return ChangedPixels(session.seriesPlot()); }
val PhasePixels(PageSession& session) { return ChangedPixels(session.phasePlot()); }

// The model parameters a study may set, in the batch command's order, with
// whether each is an integer.
val StudyParameterList() {
  val list = val::array();
  for (const StudyParameterInfo& info : StudyParameters()) {
    val parameter = val::object();
    parameter.set("name", std::string(info.name));
    parameter.set("integer", info.kind == ParameterKind::Integer);
    list.call<void>("push", parameter);
  }
  return list;
}

// The study as the page's form shows it: its settings, and every
// parameter it sets, swept (with its values' texts) or fixed.
val StudyDescription(const PageStudy& page) {
  const Study& study = page.study();
  val d = val::object();
  d.set("name", study.name);
  d.set("generations", static_cast<double>(study.generations));
  d.set("replicates", static_cast<double>(study.replicates));
  d.set("summaryFrom", static_cast<double>(study.summaryFrom));
  d.set("logs", std::string(study.logs == StudyLogs::All ? "all" : "none"));
  d.set("seriesEvery", static_cast<double>(study.seriesEvery));
  d.set("grid", study.sampling == StudySampling::Grid);
  d.set("points", static_cast<double>(study.PointCount()));
  d.set("runs", static_cast<double>(page.Runs()));
  val swept = val::array();
  for (const SweptParameter& p : study.swept) {
    val parameter = val::object();
    parameter.set("name", p.name);
    val values = val::array();
    for (const double v : p.values) values.call<void>("push", ParameterText(p.kind, v));
    parameter.set("values", values);
    swept.call<void>("push", parameter);
  }
  d.set("swept", swept);
  val fixed = val::array();
  for (const FixedParameter& p : study.fixed) {
    val parameter = val::object();
    parameter.set("name", p.name);
    parameter.set("value", ParameterText(p.kind, p.value));
    fixed.call<void>("push", parameter);
  }
  d.set("fixed", fixed);
  return d;
}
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
  emscripten::function("studyParameters", &StudyParameterList);
  emscripten::class_<PageStudy>("PageStudy")
      .constructor<std::string>()
      .function("error", emscripten::optional_override([](const PageStudy& s) { return s.error(); }))
      .function("description", &StudyDescription)
      .function("toml", &PageStudy::NormalisedToml)
      .function("runRecord", emscripten::optional_override([](const PageStudy& s, double run) {
                  return s.RunRecordText(static_cast<std::uint64_t>(run));
                }))
      .function("addRecord", emscripten::optional_override([](PageStudy& s, double run, std::string text) {
                  return s.AddRecord(static_cast<std::uint64_t>(run), text);
                }))
      .function("tables", emscripten::optional_override([](const PageStudy& s) {
                  const PageStudy::Tables tables = s.MakeTables();
                  val out = val::object();
                  out.set("runs", tables.runs);
                  out.set("points", tables.points);
                  return out;
                }));
}
