// The study's figures, drawn from its points table.
#pragma once

#include <string>
#include <vector>

#include "study/study_runner.h"

// The study's figures, from points.csv, into figures/; the files written.
// Throws OutputError.
std::vector<std::string> WriteFigures(const StudyPlan& plan);
