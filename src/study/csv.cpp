/*
 * Builds CSV text in memory, parses it back, and reads CSV files one row at a time. The writer
 * appends fields to one string, and EndRow closes each row and holds it to the width of the rows
 * before. CsvReader walks over a text it is given, while CsvFileReader only finds where a row ends
 * and hands those bytes to a CsvReader, so both apply the same quoting rules. Malformed input
 * throws CsvError; calls to the writer out of order throw std::logic_error.
 */
#include "study/csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

// Must run exactly once per field, before its text: the count it keeps places the commas and is
// what EndRow checks.
void CsvWriter::Separate() {
  if (fieldsInRow_++ != 0) text_ += ',';
}

// Quotes only where the text needs it, doubling inner quotes: a"b becomes "a""b".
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
  // NaN becomes an empty field, which CsvDouble reads back as NaN. Missing() calls Separate()
  // itself, so this must return before the call below.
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
  // columns_ is 0 until the first row ends; that row sets the width.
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

// columns_ is kept, so text taken in several pieces must have rows of one width throughout.
std::string CsvWriter::Take() {
  if (fieldsInRow_ != 0) throw std::logic_error("CSV text taken in the middle of a row");
  std::string taken = std::move(text_);
  text_.clear();
  rowStart_ = 0;
  return taken;
}

// A carriage return ends a field only when a line feed follows.
bool CsvReader::FieldEndsAt(std::size_t i) const {
  if (i >= text_.size() || text_[i] == ',' || text_[i] == '\n') return true;
  return text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n';
}

// Line feeds inside quotes advance nextLine_ too, so rowLine_ keeps the line where the row began.
// A final line feed adds no row, a blank line gives one empty field, and "a," at the end gives two
// fields.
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

CsvFileReader::CsvFileReader(const std::filesystem::path& path, std::size_t longestRow)
    : path_(path.string()), longestRow_(longestRow), buffer_(std::size_t{1} << 16) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) Fail(std::string("cannot read: ") + std::strerror(errno));
}

CsvFileReader::~CsvFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

void CsvFileReader::Fail(const std::string& what) const { throw CsvError(path_ + ": " + what); }

// Overwrites the buffer, so it may be called only once begin_ has reached end_. Returns false at
// the end of the file.
bool CsvFileReader::Fill() {
  while (true) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(std::string("cannot read: ") + std::strerror(errno));
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got > 0;
  }
}

bool CsvFileReader::Next(std::vector<std::string>& fields) {
  fields.clear();
  row_.clear();
  // The row runs to the first line feed outside quotes. A quote that does
  // not belong may take the rest of the file into the row: the bound on its
  // length ends that, and the parse below says what is wrong.
  bool quoted = false, ended = false;
  while (!ended) {
    if (begin_ == end_ && !Fill()) break;
    std::size_t i = begin_;
    for (; i < end_; ++i) {
      const char c = buffer_[i];
      // A doubled quote flips this twice and so leaves it unchanged. The state outlives a refill,
      // as a quoted field may span two buffers.
      if (c == '"') quoted = !quoted;
      if (c == '\n' && !quoted) {
        ended = true;
        ++i;
        break;
      }
    }
    // Checked before appending, so row_ never outgrows the limit, which counts quotes and the line
    // end too.
    if (row_.size() + (i - begin_) > longestRow_) {
      Fail("CSV line " + std::to_string(nextLine_) + ": a row longer than " + std::to_string(longestRow_) + " bytes");
    }
    row_.append(buffer_.data() + begin_, i - begin_);
    begin_ = i;
  }
  if (row_.empty()) return false;
  rowLine_ = nextLine_;
  rowEnded_ = ended;
  try {
    CsvReader reader(row_, rowLine_);
    reader.Next(fields);
    std::vector<std::string> more;
    // A second row would mean that the quote count above and the parser disagree on where the row
    // ends.
    if (reader.Next(more)) throw CsvError("CSV line " + std::to_string(reader.line()) + ": a malformed row");
  } catch (const CsvError& e) {
    Fail(e.what());
  }
  for (char c : row_) nextLine_ += c == '\n';
  return true;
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

// Unlike CsvDouble, this has no value for a missing field, so an empty one goes to ParseInteger
// like other text.
std::int64_t CsvInteger(std::string_view field) {
  if (const std::optional<std::int64_t> value = ParseInteger(field)) return *value;
  throw CsvError("'" + std::string(field) + "' is not an integer");
}
