#include "study/study_plots.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "figures/output.h"
#include "figures/study_figures.h"
#include "study/csv.h"

namespace fs = std::filesystem;

namespace {
std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OutputError("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

std::vector<std::string> WriteFigures(const StudyPlan& plan) {
  const Study& study = plan.study();
  figures::StudySummary summary;
  summary.name = study.name;
  summary.sweptNames = study.SweptNames();
  const std::vector<std::vector<std::string>> rows = ReadCsv(ReadWholeFile(plan.Table("points.csv")));
  if (rows.empty() || rows[0] != PointColumns()) throw OutputError(plan.Table("points.csv").string() + " is not a points table");
  const std::vector<std::string>& header = rows[0];
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  auto estimate = [&](const std::vector<std::string>& row, const char* name) {
    return figures::Estimate{CsvDouble(row[column(name)]), CsvDouble(row[column(std::string(name) + "_se")])};
  };
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    figures::StudyPoint point;
    point.swept = study.SweptValues(static_cast<std::uint64_t>(CsvInteger(row[column("point")])));
    point.replicates = static_cast<int>(CsvInteger(row[column("replicates_done")]));
    point.fA = estimate(row, "mean_fA");
    point.fP = estimate(row, "mean_fP");
    point.fPA = estimate(row, "mean_fPA");
    point.wars = estimate(row, "mean_wars");
    summary.points.push_back(std::move(point));
  }
  std::error_code error;
  fs::create_directories(plan.FiguresFolder(), error);
  if (error) throw OutputError("cannot make " + plan.FiguresFolder().string() + ": " + error.message());
  try {
    return figures::WriteStudyFigures(summary, plan.FiguresFolder().string());
  } catch (const figures::FigureError& e) {
    throw OutputError(e.what());
  }
}
