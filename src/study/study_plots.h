// The study's figures, drawn from its points table.
//
// points.csv is read a row at a time, twice at most (once to gather the
// figures' bins, once more to draw a Latin hypercube's scatters), so the
// memory the figures take does not grow with the number of points. Every
// row is checked against the study before anything is drawn: a table cut
// short, a row that is not CSV or longer than a row can be, a point out of
// order or beyond the study's, a swept value that is not the point's, a
// number that is not one, a column missing. Each ends in an OutputError
// naming the file and the line, and leaves the figures there were.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "study/study_runner.h"

// The study's figures, from points.csv, into figures/; the files written.
// The figures are written whole under temporary names and renamed into
// place once all are written. The caller holds the folder's tables lock
// (folder_lock.h). Throws OutputError. `stop`, when given and set, ends the
// writing between two rows of points.csv or two files (WriteStopped), the
// figures left as they were.
std::vector<std::string> WriteFigures(const StudyPlan& plan, const std::atomic<bool>* stop = nullptr);
