// CSV files as a study writes them (RFC 4180): a header row, ',' between
// fields, '\n' at the end of every row, and a field quoted only when it
// holds a ',', a '"', a carriage return or a line feed, with its quotes
// doubled. Doubles are written so that they read back exactly
// (number_text.h), integers plainly, and a missing value as an empty field.
//
// The writer builds the text in memory; the caller writes it out, whole
// files at once. The reader reads back what the writer wrote.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "study/number_text.h"

class CsvWriter {
 public:
  // One field of the current row.
  CsvWriter& Field(std::string_view text);
  CsvWriter& Field(const char* text) { return Field(std::string_view(text)); }
  CsvWriter& Field(const std::string& text) { return Field(std::string_view(text)); }
  // NaN is a missing value, written as an empty field.
  CsvWriter& Field(double value);
  CsvWriter& Field(std::optional<double> value) { return value ? Field(*value) : Missing(); }
  template <IntegerValue T>
  CsvWriter& Field(T value) {
    Separate();
    AppendInteger(text_, value);
    return *this;
  }
  CsvWriter& Field(bool) = delete;
  CsvWriter& Missing();

  // Ends the current row. The first row fixes the number of fields; a row
  // with another number throws std::logic_error, and is left unended.
  void EndRow();
  // A whole row of text fields, such as the header.
  void Row(std::initializer_list<std::string_view> fields);
  void Row(const std::vector<std::string>& fields);

  // The rows written so far.
  const std::string& text() const { return text_; }
  // Hands over the rows ended so far and starts an empty buffer; the number
  // of fields per row still holds. Throws std::logic_error inside a row.
  std::string Take();
  // Fields per row, fixed by the first row; 0 before it ends.
  std::size_t columns() const { return columns_; }

 private:
  void Separate();

  std::string text_;
  std::size_t columns_ = 0;
  std::size_t fieldsInRow_ = 0;
  std::size_t rowStart_ = 0;  // where the current row's text starts
};

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads CSV text a row at a time. Lines may end with "\n" or "\r\n", and the
// last one need not end at all; a quoted field may span lines. A malformed
// row (a stray quote, text after a closing quote, a quote left open) throws
// CsvError with its line number.
class CsvReader {
 public:
  // `firstLine` numbers the text's first line in messages, for a text cut
  // out of a longer one.
  explicit CsvReader(std::string_view text, std::size_t firstLine = 1) : text_(text), nextLine_(firstLine) {}
  // The next row's fields, unquoted; false at the end of the text.
  bool Next(std::vector<std::string>& fields);
  // The line that the row returned last starts on, counting from 1.
  std::size_t line() const { return rowLine_; }

 private:
  // Whether a field ends before position i: at a ',', a line end or the end of the text.
  bool FieldEndsAt(std::size_t i) const;

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t nextLine_ = 1;
  std::size_t rowLine_ = 0;
};

// Reads a CSV file a row at a time, as CsvReader reads a text, holding no
// more than one row: the file is read in blocks of a fixed size, and a row
// longer than `longestRow` bytes (its line end and any line breaks in
// quoted fields included) is an error, not an allocation. Every error is a
// CsvError whose message starts with the file's path: one that cannot be
// opened or read, or a malformed row with its line number.
class CsvFileReader {
 public:
  static constexpr std::size_t DefaultLongestRow = std::size_t{1} << 16;

  explicit CsvFileReader(const std::filesystem::path& path, std::size_t longestRow = DefaultLongestRow);
  ~CsvFileReader();
  CsvFileReader(const CsvFileReader&) = delete;
  CsvFileReader& operator=(const CsvFileReader&) = delete;

  // The next row's fields, unquoted; false at the end of the file.
  bool Next(std::vector<std::string>& fields);
  // The line that the row returned last starts on, counting from 1.
  std::size_t line() const { return rowLine_; }
  // Whether the row returned last ended with a line end, as every row a
  // CsvWriter writes does: a file whose last row does not was cut short.
  bool RowEnded() const { return rowEnded_; }

 private:
  // Refills the buffer; false at the end of the file.
  bool Fill();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string path_;
  std::size_t longestRow_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes of the buffer not read yet
  std::string row_;
  std::size_t nextLine_ = 1, rowLine_ = 0;
  bool rowEnded_ = true;
};

// Every row of a CSV text.
std::vector<std::vector<std::string>> ReadCsv(std::string_view text);

// A field as a number: the exact double of its text, NaN for an empty
// field; an integer field must be a plain decimal integer. Anything else
// throws CsvError quoting the field.
double CsvDouble(std::string_view field);
std::int64_t CsvInteger(std::string_view field);
