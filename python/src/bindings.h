// The parts of the extension module _core, each bound in its own file.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

void BindRuns(py::module_& m);      // runs.cpp: run, run_many, their results
void BindStepping(py::module_& m);  // stepping.cpp: the stepwise simulation
void BindStudies(py::module_& m);   // studies.cpp: studies and their folders
