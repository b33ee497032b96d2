// The extension module parochial_altruism._core: the engine's runs,
// stepwise simulations and studies for the pure-Python package around it,
// which turns their results into pandas and xarray objects. Every long
// call runs with the interpreter lock released and stops for Ctrl-C.
#include <pybind11/stl.h>

#include "bindings.h"
#include "errors.h"
#include "model/kernels/kernel_set.h"
#include "run/parameter_table.h"
#include "version/version.h"

#ifndef PA_BUILD_TYPE
#define PA_BUILD_TYPE "unknown"
#endif
#ifndef PA_COMPILER
#define PA_COMPILER "unknown"
#endif

namespace {
const char* EnforcementText(Enforcement enforcement) {
  switch (enforcement) {
    case Enforcement::None: return "none";
    case Enforcement::Everywhere: return "everywhere";
    case Enforcement::OutsideWindow: return "outside the window";
  }
  return "";
}

// The batch command's options, in its order: name, keyword, kind, default
// text, bounds and help.
py::list ParameterList() {
  py::list list;
  for (const Parameter& p : ParameterTable()) {
    if (!p.IsOption()) continue;
    py::dict entry;
    entry["option"] = std::string(p.name);
    entry["keyword"] = KeywordOf(p.name);
    entry["kind"] = p.kind == ParameterKind::Integer ? "int" : "float";
    entry["default"] = std::string(p.initial);
    entry["help"] = std::string(p.help);
    entry["enforced"] = EnforcementText(p.bounds.enforcement);
    if (p.bounds.enforcement != Enforcement::None) {
      entry["lowest"] = p.bounds.lowest;
      entry["highest"] = p.bounds.highest;
      entry["even"] = p.bounds.even;
    }
    list.append(entry);
  }
  return list;
}

py::dict Provenance() {
  py::dict provenance;
  provenance["version"] = ProgramVersion();
  provenance["build"] = std::string(PA_BUILD_TYPE) + ", " + PA_COMPILER;
  provenance["kernels"] = RunnableKernels() == AllKernels ? "avx2" : RunnableKernels() == NoKernels ? "portable" : "some avx2";
  return provenance;
}
}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The engine of parochial_altruism: runs, stepwise simulations and studies.";
  RegisterErrorTranslators();
  m.def("parameter_table", &ParameterList);
  m.def("provenance", &Provenance);
  BindRuns(m);
  BindStepping(m);
  BindStudies(m);
}
