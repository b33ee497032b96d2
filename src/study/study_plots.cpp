/*
 * Streams points.csv into the figure drawing code. WriteFigures describes the study's shape, makes
 * and tidies the figures folder, then hands over a callback that runs PointsTable::Read, and each
 * call opens the table again from its first row. A row reaches the visitor only after its point
 * number, swept values, replicate count and estimates have been checked against the study. One
 * checkpoint function serves both the row reader and the figure writer, and it stops the work by
 * throwing.
 */
#include "study/study_plots.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string_view>

#include "figures/output.h"
#include "figures/study_figures.h"
#include "study/csv.h"
#include "study/folder_lock.h"

namespace fs = std::filesystem;

namespace {

// The summaries the figures show, by their points.csv columns (each with
// its "_se" column).
constexpr const char* Shown[] = {"mean_fA", "mean_fP", "mean_fPA", "mean_wars"};
// Entry k goes with Shown[k]: ReadRows walks both lists with one index, so their orders must
// agree. A fifth summary also needs the arrays in Columns and the loops up to 4 enlarged.
constexpr figures::Estimate figures::StudyPoint::*ShownEstimates[] = {
    &figures::StudyPoint::fA, &figures::StudyPoint::fP, &figures::StudyPoint::fPA, &figures::StudyPoint::wars};

// A field of a row, quoted for a message: at most 40 bytes, anything but
// printable ASCII as '?'.
std::string Quoted(std::string_view field) {
  std::string text = "'";
  for (std::size_t i = 0; i < field.size() && i < 40; ++i) {
    const char c = field[i];
    text += c >= ' ' && c <= '~' ? c : '?';
  }
  return text + (field.size() > 40 ? "...'" : "'");
}

// A parameter's column in the tables: its name with '_' for '-'.
std::string ColumnOf(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// points.csv read as the source of the study's points, row by row, each
// row checked against the study.
class PointsTable {
 public:
  PointsTable(const StudyPlan& plan, const std::function<void()>& checkpoint)
      : plan_(plan), path_(plan.Table("points.csv").string()), checkpoint_(checkpoint) {}

  // Const and without a kept position, so it can be called again for another pass. A bad row is
  // found only when it is reached, after the visitor has seen the rows before it.
  void Read(const figures::PointVisitor& visit) const {
    try {
      ReadRows(visit);
    } catch (const CsvError& e) {
      throw OutputError(e.what());
    }
  }

 private:
  // Positions in the header, looked up by name, so the order of the columns is free and further
  // columns are ignored. swept[k] belongs to the study's k-th swept parameter.
  struct Columns {
    std::size_t count = 0;
    std::size_t point = 0, replicates = 0;
    std::vector<std::size_t> swept;
    std::size_t means[4] = {}, errors[4] = {};
  };

  [[noreturn]] void Fail(std::size_t line, const std::string& what) const {
    throw OutputError(path_ + ": line " + std::to_string(line) + ": " + what);
  }

  Columns ColumnsOf(const std::vector<std::string>& header) const {
    Columns c;
    c.count = header.size();
    auto find = [&](const std::string& name) {
      const auto found = std::find(header.begin(), header.end(), name);
      if (found == header.end()) Fail(1, "no column '" + name + "': this is not the study's points table");
      return static_cast<std::size_t>(found - header.begin());
    };
    c.point = find("point");
    c.replicates = find("replicates_done");
    for (const SweptParameter& p : plan_.study().swept) c.swept.push_back(find(ColumnOf(p.name)));
    for (int k = 0; k < 4; ++k) {
      c.means[k] = find(Shown[k]);
      c.errors[k] = find(std::string(Shown[k]) + "_se");
    }
    return c;
  }

  // A finite number, or NaN for an empty field.
  double Number(const std::string& field, const char* column, std::size_t line) const {
    if (field.empty()) return std::nan("");
    const std::optional<double> value = ParseDouble(field);
    if (!value || !std::isfinite(*value)) Fail(line, std::string(column) + " is " + Quoted(field) + ", not a number");
    return *value;
  }

  void ReadRows(const figures::PointVisitor& visit) const {
    const Study& study = plan_.study();
    CsvFileReader reader(path_);
    std::vector<std::string> fields;
    if (!reader.Next(fields)) throw OutputError(path_ + " is empty: it is not the study's points table");
    const Columns c = ColumnsOf(fields);
    const std::uint64_t points = study.PointCount();
    std::uint64_t point = 0;  // the point the next row must hold
    // One point is reused for all rows; each row overwrites the fields set here before the next
    // visit.
    figures::StudyPoint p;
    p.swept.resize(study.swept.size());
    while (reader.Next(fields)) {
      const std::size_t line = reader.line();
      // Tested before the field count, because a cut can leave the right number of fields: a last
      // value 0.125 cut to 0.12 would still parse.
      if (!reader.RowEnded()) Fail(line, "the row is cut short: the file ends inside it");
      if (fields.size() != c.count) {
        Fail(line, std::to_string(fields.size()) + " fields where the header has " + std::to_string(c.count));
      }
      // Must come before SweptValues, which would otherwise be asked for a point the study does
      // not have: with 3 points, a fourth data row arrives with point at 3 and fails here.
      if (point == points) Fail(line, "a row beyond the study's " + std::to_string(points) + " points");
      const std::optional<std::int64_t> number = ParseInteger(fields[c.point]);
      if (!number || *number != static_cast<std::int64_t>(point)) {
        Fail(line, "point " + Quoted(fields[c.point]) + " where point " + std::to_string(point) +
                       " was expected (one row per point, in order)");
      }
      const std::vector<double> values = study.SweptValues(point);
      for (std::size_t k = 0; k < values.size(); ++k) {
        const SweptParameter& swept = study.swept[k];
        const std::string column = ColumnOf(swept.name);
        const double value = Number(fields[c.swept[k]], column.c_str(), line);
        // Compared exactly, without a tolerance. An empty field is NaN, which equals nothing, so
        // it is refused here too.
        if (!(value == values[k])) {
          Fail(line, column + " is " + Quoted(fields[c.swept[k]]) + ", but the study's point " +
                         std::to_string(point) + " has " + ParameterText(swept.kind, values[k]));
        }
        p.swept[k] = value;
      }
      const std::optional<std::int64_t> replicates = ParseInteger(fields[c.replicates]);
      if (!replicates || *replicates < 0 || *replicates > study.replicates) {
        Fail(line, "replicates_done is " + Quoted(fields[c.replicates]) + ", not a number from 0 to " +
                       std::to_string(study.replicates));
      }
      p.replicates = static_cast<int>(*replicates);
      for (int k = 0; k < 4; ++k) {
        figures::Estimate& e = p.*ShownEstimates[k];
        e.mean = Number(fields[c.means[k]], Shown[k], line);
        e.standardError = Number(fields[c.errors[k]], Shown[k], line);
        // An empty field's NaN is not below 0, so a missing standard error passes through to the
        // figures as NaN.
        if (e.standardError < 0) Fail(line, std::string(Shown[k]) + "_se is below 0");
      }
      visit(p);
      ++point;
      // Rows 256, 512 and so on poll the stop flag, so a table of 1000 points polls it three
      // times.
      if (point % 256 == 0) checkpoint_();
    }
    // Catches a table cut exactly between two rows, where each row present is whole and passes the
    // checks above.
    if (point < points) {
      throw OutputError(path_ + " ends after " + std::to_string(point) + " of the study's " + std::to_string(points) +
                        " points: it was cut short ('tables' writes it anew)");
    }
  }

  const StudyPlan& plan_;
  std::string path_;
  // A reference, so the function must outlive the table. Passing a lambda straight to the
  // constructor would bind this to a temporary that is gone once the table is built.
  const std::function<void()>& checkpoint_;
};

}  // namespace

std::vector<std::string> WriteFigures(const StudyPlan& plan, const std::atomic<bool>* stop) {
  const std::function<void()> checkpoint = [stop] {
    if (stop && stop->load()) throw WriteStopped("stopped while the figures were drawn; they are as they were");
  };
  const Study& study = plan.study();
  figures::StudyShape shape;
  shape.name = study.name;
  shape.sampled = study.sampling == StudySampling::LatinHypercube;
  // The axes follow the order of study.swept, as do the values in StudyPoint::swept, so index k
  // means the same parameter in both.
  for (const SweptParameter& p : study.swept) shape.axes.push_back({p.name, p.values});
  const PointsTable table(plan, checkpoint);
  const figures::PointSource points = [&table](const figures::PointVisitor& visit) { table.Read(visit); };

  const fs::path folder = plan.FiguresFolder();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw OutputError("cannot make " + folder.string() + ": " + error.message());
  // The caller holds the tables lock: what a writer stopped half way left
  // under a temporary name is stale.
  RemoveTemporaryFiles(folder, !LocksDisabled());
  // The rows are read inside this call, through the callback, so running out of memory while
  // reading is reported here as well.
  try {
    return figures::WriteStudyFigures(shape, points, folder.string(), checkpoint);
  } catch (const figures::FigureError& e) {
    throw OutputError(e.what());
  } catch (const std::bad_alloc&) {
    throw OutputError("cannot write the figures in " + folder.string() + ": out of memory");
  }
}
