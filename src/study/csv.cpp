#include "study/csv.h"

#include <cmath>
#include <limits>

void CsvWriter::Separate() {
  if (fieldsInRow_++ != 0) text_ += ',';
}

CsvWriter& CsvWriter::Field(std::string_view text) {
  Separate();
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    text_ += text;
    return *this;
  }
  text_ += '"';
  for (char c : text) {
    if (c == '"') text_ += '"';
    text_ += c;
  }
  text_ += '"';
  return *this;
}

CsvWriter& CsvWriter::Field(double value) {
  if (std::isnan(value)) return Missing();
  Separate();
  AppendDouble(text_, value);
  return *this;
}

CsvWriter& CsvWriter::Missing() {
  Separate();
  return *this;
}

void CsvWriter::EndRow() {
  if (fieldsInRow_ == 0) throw std::logic_error("CSV row without fields");
  if (columns_ != 0 && fieldsInRow_ != columns_) {
    throw std::logic_error("CSV row of " + std::to_string(fieldsInRow_) + " fields, after rows of " +
                           std::to_string(columns_));
  }
  // A row of one empty field would be a blank line, which many readers skip.
  if (fieldsInRow_ == 1 && text_.size() == rowStart_) text_ += "\"\"";
  text_ += '\n';
  columns_ = fieldsInRow_;
  fieldsInRow_ = 0;
  rowStart_ = text_.size();
}

void CsvWriter::Row(std::initializer_list<std::string_view> fields) {
  for (std::string_view field : fields) Field(field);
  EndRow();
}

void CsvWriter::Row(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) Field(field);
  EndRow();
}

std::string CsvWriter::Take() {
  if (fieldsInRow_ != 0) throw std::logic_error("CSV text taken in the middle of a row");
  std::string taken = std::move(text_);
  text_.clear();
  rowStart_ = 0;
  return taken;
}

bool CsvReader::FieldEndsAt(std::size_t i) const {
  if (i >= text_.size() || text_[i] == ',' || text_[i] == '\n') return true;
  return text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n';
}

bool CsvReader::Next(std::vector<std::string>& fields) {
  fields.clear();
  if (position_ >= text_.size()) return false;
  rowLine_ = nextLine_;
  auto fail = [&](const char* what) { throw CsvError("CSV line " + std::to_string(nextLine_) + ": " + what); };
  const std::size_t size = text_.size();
  std::size_t i = position_;
  while (true) {
    std::string field;
    if (i < size && text_[i] == '"') {
      ++i;
      while (true) {
        if (i >= size) fail("quoted field not closed");
        const char c = text_[i++];
        if (c == '"') {
          if (i < size && text_[i] == '"') {
            field += '"';
            ++i;
            continue;
          }
          break;
        }
        if (c == '\n') ++nextLine_;
        field += c;
      }
      if (!FieldEndsAt(i)) fail("text after a closing quote");
    } else {
      const std::size_t start = i;
      while (!FieldEndsAt(i)) {
        if (text_[i] == '"') fail("quote inside an unquoted field");
        if (text_[i] == '\r') fail("carriage return inside an unquoted field");
        ++i;
      }
      field.assign(text_.substr(start, i - start));
    }
    fields.push_back(std::move(field));
    if (i < size && text_[i] == ',') {
      ++i;
      continue;
    }
    // End of the row: a line end, or the end of the text.
    if (i < size && text_[i] == '\r') ++i;
    if (i < size && text_[i] == '\n') {
      ++i;
      ++nextLine_;
    }
    position_ = i;
    return true;
  }
}

std::vector<std::vector<std::string>> ReadCsv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  CsvReader reader(text);
  std::vector<std::string> fields;
  while (reader.Next(fields)) rows.push_back(fields);
  return rows;
}

double CsvDouble(std::string_view field) {
  if (field.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (const std::optional<double> value = ParseDouble(field)) return *value;
  throw CsvError("'" + std::string(field) + "' is not a number");
}

std::int64_t CsvInteger(std::string_view field) {
  if (const std::optional<std::int64_t> value = ParseInteger(field)) return *value;
  throw CsvError("'" + std::string(field) + "' is not an integer");
}
