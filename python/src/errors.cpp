/*
 * Turns failures into Python exceptions along two paths. The Throw functions set the Python error
 * and then throw py::error_already_set to unwind to pybind11, whereas the registered translator
 * receives C++ exceptions that escape a binding, sets the matching Python error and returns. Both
 * build their errors with SetPackageError or SetError, and both decode engine messages with
 * TextOf. All of it touches Python objects, so the interpreter lock must be held.
 */
#include "errors.h"

#include <new>
#include <stdexcept>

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
// The class is looked up when an error is raised, so registering the translators does not import
// the package's Python module.
py::object PackageError(const char* name) {
  return py::module_::import("parochial_altruism._errors").attr(name);
}

void SetPackageError(const char* name, const py::tuple& arguments) {
  const py::object type = PackageError(name);
  // The class is called here with the arguments unpacked, so ParameterError receives its message
  // and key separately. PyErr_SetObject takes its own references, and the local ones may end with
  // the function.
  const py::object error = type(*arguments);
  PyErr_SetObject(type.ptr(), error.ptr());
}

// PyErr_SetString would decode the message as UTF-8, which fails for file names holding other
// bytes; a str made by TextOf avoids that.
void SetError(PyObject* type, std::string_view message) { PyErr_SetObject(type, TextOf(message).ptr()); }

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

py::str TextOf(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  // The decoder returns a new reference, which the py::str takes over without counting it again.
  return py::reinterpret_steal<py::str>(text);
}

void ThrowParameterError(const std::string& message, const std::string& key) {
  ThrowPackageError("ParameterError", py::make_tuple(TextOf(message), key));
}

void ThrowPackageError(const char* name, const py::tuple& arguments) {
  SetPackageError(name, arguments);
  // The constructor of error_already_set picks up the pending Python error, so the error must be
  // set before this line.
  throw py::error_already_set();
}

void ThrowPython(PyObject* type, const std::string& message) {
  SetError(type, message);
  throw py::error_already_set();
}

void RegisterErrorTranslators() {
  // The clauses are tried from top to bottom, and one for a base class also takes what derives
  // from it. Specific types therefore come first and std::exception last: placed earlier, it would
  // turn std::bad_alloc into a RuntimeError instead of a MemoryError. An exception that leaves the
  // lambda is passed to the next translator.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const py::builtin_exception&) {
      // These derive from std::runtime_error, so without this clause the std::exception one would
      // report a TypeError as a RuntimeError.
      throw;  // pybind11's own (TypeError, ValueError, ...), which it translates
    } catch (const ParameterError& e) {
      SetPackageError("ParameterError", py::make_tuple(TextOf(e.what()), KeyOf(e.refusal())));
    } catch (const StudyError& e) {
      SetPackageError("StudyError", py::make_tuple(TextOf(e.what())));
    } catch (const ArithmeticError& e) {
      SetPackageError("RunError", py::make_tuple(TextOf(e.what())));
    } catch (const SavedSimulationError& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const OutputError& e) {
      SetError(PyExc_OSError, e.what());
    } catch (const SeriesNetcdfError& e) {
      SetError(PyExc_OSError, e.what());
    } catch (const SeriesFileError& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const ConversionError& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const CsvError& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::invalid_argument& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const std::domain_error& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const std::length_error& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
      SetError(PyExc_IndexError, e.what());
    } catch (const std::range_error& e) {
      SetError(PyExc_ValueError, e.what());
    } catch (const std::overflow_error& e) {
      SetError(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
      // Reached by standard exceptions without a clause of their own, such as a plain
      // std::runtime_error.
      SetError(PyExc_RuntimeError, e.what());
    }
    // Anything else goes on to pybind11's own translation.
  });
}
