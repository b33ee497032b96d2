// A study on a Slurm cluster: an array job whose tasks each run a
// contiguous share of the study's runs, and a job after it that writes the
// tables and figures. The folder must lie on a file system that every node
// sees; the tasks write only their own runs' files.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "study/study_runner.h"

// A submission that could not be made: sbatch missing or refusing it.
class SubmitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Submission {
  std::string arrayJob;    // the runs' array job
  std::string summaryJob;  // the tables' job, after the array
};

// Writes the job scripts into FOLDER/slurm and submits them with sbatch,
// each with `sbatchOptions` (given before the script). `program` is the
// study command as the cluster's nodes reach it. The study's folder is
// made ready (PrepareFolder) only once sbatch is found; when a submission is
// refused, nothing is left beyond FOLDER/slurm. Throws SubmitError,
// OutputError or StudyError.
Submission SubmitStudy(const StudyPlan& plan, const std::filesystem::path& program, int tasks,
                       const std::vector<std::string>& sbatchOptions);

// A path as sbatch's --output reads it, where '%' starts a pattern such as
// %a: each '%' doubled, so that it stands for itself.
std::string SlurmPattern(const std::string& path);

// Text quoted for bash: it stays one word and nothing in it is expanded.
std::string ShellQuoted(const std::string& text);
