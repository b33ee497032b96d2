/*
 * Raises Python exceptions by two routes. Binding code calls the Throw functions, which set the
 * Python error and unwind with error_already_set; C++ exceptions from the engine reach the
 * registered translator, which only sets the error. Both routes build the package's own classes
 * through SetPackageError.
 */
#include "errors.h"

#include "model/arithmetic.h"
#include "run/parameter_table.h"
#include "run/simulation.h"
#include "run/text_conversion.h"
#include "series/run_series.h"
#include "series/series_netcdf.h"
#include "study/csv.h"
#include "study/durable_file.h"
#include "study/study_file.h"

namespace {
// Looked up when an error is raised, not when the extension loads, so loading it does not depend
// on the errors module.
py::object PackageError(const char* name) {
  return py::module_::import("parochial_altruism._errors").attr(name);
}

// Leaves the error pending and throws nothing itself, which is what a translator must do;
// PyErr_SetObject takes its own references, so the locals may go.
void SetPackageError(const char* name, const py::tuple& arguments) {
  const py::object type = PackageError(name);
  const py::object error = type(*arguments);
  PyErr_SetObject(type.ptr(), error.ptr());
}

// The keyword of the parameter a refusal names; empty for one that is no option.
std::string KeyOf(const ParameterRefusal& refusal) {
  if (refusal.parameter == nullptr || !refusal.parameter->IsOption()) return "";
  return KeywordOf(refusal.parameter->name);
}
}  // namespace

std::string KeywordOf(std::string_view option) {
  std::string keyword(option);
  for (char& c : keyword)
    if (c == '-') c = '_';
  return keyword;
}

void ThrowParameterError(const std::string& message, const std::string& key) {
  ThrowPackageError("ParameterError", py::make_tuple(message, key));
}

void ThrowPackageError(const char* name, const py::tuple& arguments) {
  SetPackageError(name, arguments);
  // error_already_set takes over the pending Python error, so the error must be set before this is
  // constructed.
  throw py::error_already_set();
}

void ThrowPython(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

void RegisterErrorTranslators() {
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      // Rethrowing is the way to learn the type behind the pointer; an exception that no handler
      // matches leaves the lambda for the next translator.
      if (thrown) std::rethrow_exception(thrown);
    } catch (const ParameterError& e) {
      SetPackageError("ParameterError", py::make_tuple(e.what(), KeyOf(e.refusal())));
    } catch (const StudyError& e) {
      SetPackageError("StudyError", py::make_tuple(e.what()));
    } catch (const ArithmeticError& e) {
      SetPackageError("RunError", py::make_tuple(e.what()));
    } catch (const SavedSimulationError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const OutputError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const SeriesNetcdfError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const SeriesFileError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const ConversionError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const CsvError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
    // Anything else goes on to pybind11's own translations (std::bad_alloc
    // as MemoryError, std::invalid_argument as ValueError, ...).
  });
}
