// The engine's errors as Python exceptions: the package's own classes
// (parochial_altruism._errors) for refused parameters, refused studies and
// runs that ended with an arithmetic error, and Python's built-in ones for
// the rest, so that no error of the engine ends the interpreter.
//
// Messages may hold file names, which are bytes: they become Python text
// as os.fsdecode makes it (a byte that is no UTF-8 as a surrogate escape),
// so that the name in a message is the name os.listdir gives.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace py = pybind11;

// The Python keyword of a batch command's option: "group-size" is
// group_size.
std::string KeywordOf(std::string_view option);

// Bytes of the engine (a message, a file name) as Python text, decoded as
// os.fsdecode decodes file names.
py::str TextOf(std::string_view bytes);

// Raises the package's ParameterError, a ValueError: `message` is the batch
// command's ("--migration: Migration must be from 0 to 1!"), `key` the
// keyword refused. Needs the interpreter lock.
[[noreturn]] void ThrowParameterError(const std::string& message, const std::string& key);

// Raises one of the package's exceptions (ParameterError, StudyError,
// RunError) by name, made from these arguments.
[[noreturn]] void ThrowPackageError(const char* name, const py::tuple& arguments);

// Raises a built-in exception (PyExc_OSError, ...) with a message.
[[noreturn]] void ThrowPython(PyObject* type, const std::string& message);

// Translates the engine's C++ exceptions that reach Python: a refused
// parameter, study or saved simulation, an output that could not be
// written, an arithmetic error; and the standard library's, with their
// messages decoded as file names are.
void RegisterErrorTranslators();
