// The CSV writer and readers: exact numbers, quoting, rows of unequal
// length, files read a row at a time within a bound, locales with a decimal
// comma, and a file read by another program.
#include "study/csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

namespace {

// Writes tables with CsvWriter, compares the exact text, and reads it back through ReadCsv,
// CsvReader and CsvFileReader. AwkwardDoubles feeds the number, locale and pandas tests, while
// GoodTexts and BadTexts feed both the in-memory and the file reading tests, so a case added to
// one of these lists is checked along each path that uses it. Doubles are compared by their bits
// rather than with ==. The locale tests change state of the whole process, which LocaleGuard puts
// back when the test's scope ends.
constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Doubles that are easy to write inexactly: not finite in binary, at the
// ends of the range, below the normal range, signed zero, integers beyond
// 2^53, and values whose shortest text is long.
std::vector<double> AwkwardDoubles() {
  // NaN must stay out of this list: it is written as an empty field, and the tests that use the
  // list compare bits, which a NaN need not keep on that trip.
  return {0.1,
          1.0 / 3,
          0.1 + 0.2,
          1e-300,
          std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::denorm_min() * 123457,
          DBL_MIN,
          std::nextafter(DBL_MIN, 0.0),
          -0.0,
          0.0,
          1.0,
          -2.5,
          9007199254740993.0,  // 2^53 + 1, which rounds to 2^53
          std::nextafter(9007199254740992.0, Infinity),
          1e22,
          1e23,
          123456789012345678.0,
          1e308,
          DBL_MAX,
          -DBL_MAX,
          std::nextafter(1.0, 2.0),
          std::nextafter(1.0, 0.0),
          2.0 / 3 * 1e-200,
          Infinity,
          -Infinity};
}

// With == a lost sign of zero would go unseen, since -0.0 == 0.0; their bits differ.
std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(CsvNumbers, DoublesReadBackExactly) {
  const std::vector<double> values = AwkwardDoubles();
  CsvWriter writer;
  writer.Row({"value", "twice"});
  // Doubling adds cases of its own: 1e308 and DBL_MAX overflow to infinity. The check below
  // repeats the same multiplication, so it expects "inf" there too.
  for (double x : values) writer.Field(x).Field(x * 2).EndRow();
  writer.Field(NaN).Field(std::optional<double>()).EndRow();

  const auto rows = ReadCsv(writer.text());
  // The two extra rows are the header and the last row of missing values. The count is asserted
  // because the loop indexes rows by it.
  ASSERT_EQ(rows.size(), values.size() + 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(rows[i + 1][0]);
    ASSERT_EQ(rows[i + 1].size(), 2u);
    EXPECT_EQ(Bits(CsvDouble(rows[i + 1][0])), Bits(values[i]));
    EXPECT_EQ(Bits(CsvDouble(rows[i + 1][1])), Bits(values[i] * 2));
    // No longer than needed: never more digits than the 17 significant
    // digits that always suffice.
    char longest[40];
    // The allowance of 2 is for the ".0" of integral values: %.17g prints 1.0 as "1", one
    // character, where the writer gives "1.0", three.
    std::snprintf(longest, sizeof longest, "%.17g", values[i]);
    EXPECT_LE(rows[i + 1][0].size(), std::string(longest).size() + 2);
  }
  // A NaN and an empty optional are written alike, as nothing between the commas, so a reader
  // cannot tell them apart; CsvDouble gives NaN for both.
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(std::isnan(CsvDouble(rows.back()[0])));
}

TEST(CsvNumbers, TextOfDoublesAndIntegers) {
  struct Case {
    double value;
    const char* text;
  };
  // Integral values keep a ".0", so that they still read as floating.
  const Case cases[] = {
      {0.1, "0.1"},       {1.0, "1.0"},       {-0.0, "-0.0"},   {0.0, "0.0"},
      {1e-300, "1e-300"}, {1e22, "1e+22"},    {100.0, "100.0"}, {9007199254740992.0, "9007199254740992.0"},
      {Infinity, "inf"},  {-Infinity, "-inf"}};
  // The ".0" goes on plain digits only: "1e+22" and "inf" already read as floating and stay as
  // they are.
  for (const Case& c : cases) EXPECT_EQ(DoubleText(c.value), c.text);

  CsvWriter writer;
  // 2^53 + 1 has no double of its own, so an integer that passed through a double on its way out
  // or in would end in 992 instead of 993.
  const std::int64_t beyondDouble = (std::int64_t{1} << 53) + 1;
  writer.Field(beyondDouble)
      .Field(std::numeric_limits<std::int64_t>::min())
      .Field(std::numeric_limits<std::uint64_t>::max())
      .Field(-7)
      .Field(std::size_t{0})
      .EndRow();
  EXPECT_EQ(writer.text(), "9007199254740993,-9223372036854775808,18446744073709551615,-7,0\n");
  const auto row = ReadCsv(writer.text()).at(0);
  EXPECT_EQ(CsvInteger(row[0]), beyondDouble);
  EXPECT_EQ(CsvInteger(row[1]), std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(CsvInteger(row[2]), CsvError);  // beyond int64
  // CsvInteger refuses even a whole number written as floating, and unlike CsvDouble it has no
  // value for an empty field, so a column with gaps needs its own check before it is read as
  // integers.
  EXPECT_THROW(CsvInteger("1.0"), CsvError);
  EXPECT_THROW(CsvInteger(""), CsvError);
  // The C library's strtod would skip the blank, read the hexadecimal digits and, in some locales,
  // take the comma as a decimal point. CsvDouble must refuse these texts whatever the locale.
  EXPECT_THROW(CsvDouble("1,5"), CsvError);
  EXPECT_THROW(CsvDouble(" 1"), CsvError);
  EXPECT_THROW(CsvDouble("0x10"), CsvError);
}

TEST(CsvText, QuotedOnlyWhenNeeded) {
  struct Case {
    const char* field;
    const char* written;
  };
  // A comma, a quote, a line feed or a carriage return brings quotes; blanks, semicolons, tabs and
  // non-ASCII bytes do not. A lone quote becomes four characters: the opening quote, the doubled
  // one and the closing one.
  const Case cases[] = {
      {"plain", "plain"},
      {" spaced out ", " spaced out "},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"windows\r\nline", "\"windows\r\nline\""},
      {"semi;colon\ttab", "semi;colon\ttab"},
      {"naïve ünïcode", "naïve ünïcode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    CsvWriter writer;
    // The second field keeps the empty case honest: an empty field alone in its row is written as
    // a pair of quotes, but beside another it is written as nothing.
    writer.Field(c.field).Field("x").EndRow();
    EXPECT_EQ(writer.text(), std::string(c.written) + ",x\n");
    EXPECT_EQ(ReadCsv(writer.text()), (std::vector<std::vector<std::string>>{{c.field, "x"}}));
  }

  // All of them in one table, read back row by row with their line numbers.
  CsvWriter writer;
  writer.Row({"field", "length"});
  for (const Case& c : cases) writer.Field(c.field).Field(std::string(c.field).size()).EndRow();
  CsvReader reader(writer.text());
  std::vector<std::string> fields;
  ASSERT_TRUE(reader.Next(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"field", "length"}));
  std::size_t line = 2;
  for (const Case& c : cases) {
    ASSERT_TRUE(reader.Next(fields));
    EXPECT_EQ(reader.line(), line);
    EXPECT_EQ(fields, (std::vector<std::string>{c.field, std::to_string(std::string(c.field).size())}));
    line += 1 + std::count(c.field, c.field + std::strlen(c.field), '\n');
  }
  EXPECT_FALSE(reader.Next(fields));
}

TEST(CsvText, RowsKeepTheirWidth) {
  CsvWriter writer;
  // The first row sets the width, here two fields, that later rows must have.
  writer.Row({"a", "b"});
  writer.Field(1).Field(2.5).EndRow();
  writer.Field(1);
  // A refused EndRow leaves the row open with its fields, so Missing can still fill it up. Take
  // refuses while a row is open, so that half a row is never handed out.
  EXPECT_THROW(writer.EndRow(), std::logic_error);
  EXPECT_THROW(writer.Take(), std::logic_error);
  writer.Missing();
  writer.EndRow();
  EXPECT_THROW(writer.EndRow(), std::logic_error);  // no fields
  const std::string taken = writer.Take();
  EXPECT_EQ(taken, "a,b\n1,2.5\n1,\n");
  // Take empties the text but not the width: two fields are still accepted below without a header,
  // and three are refused.
  EXPECT_EQ(writer.text(), "");
  writer.Field("more").Field("rows").EndRow();
  EXPECT_EQ(writer.text(), "more,rows\n");
  writer.Field("too").Field("many").Field("fields");
  EXPECT_THROW(writer.EndRow(), std::logic_error);
}

TEST(CsvText, RowOfOneEmptyFieldIsNotABlankLine) {
  CsvWriter writer;
  writer.Row({"standard error"});
  writer.Field(NaN).EndRow();
  writer.Field(0.5).EndRow();
  // ReadCsv would take a bare empty line as a row of one empty field, but other readers, pandas by
  // default among them, skip blank lines and would lose the row. Hence the pair of quotes.
  EXPECT_EQ(writer.text(), "standard error\n\"\"\n0.5\n");
  EXPECT_EQ(ReadCsv(writer.text()), (std::vector<std::vector<std::string>>{{"standard error"}, {""}, {"0.5"}}));
}

// Texts that read, with their rows, and texts that do not, with the error.
struct GoodCsv {
  std::string text;
  std::vector<std::vector<std::string>> rows;
};
std::vector<GoodCsv> GoodTexts() {
  // Empty text has no rows at all, rather than one empty row. The line end of the last row may be
  // missing and, when present, adds no further row; a blank line in the middle is a row of one
  // empty field.
  return {
      {"", {}},
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a,\n,\n", {{"a", ""}, {"", ""}}},
      {"\"x\"\"y\",\"\"\n", {{"x\"y", ""}}},
      {"\"multi\nline\",2\n", {{"multi\nline", "2"}}},
      {"\"quoted then crlf\"\r\n", {{"quoted then crlf"}}},
      {"a\n\nb\n", {{"a"}, {""}, {"b"}}},
  };
}
struct BadCsv {
  const char* text;
  const char* message;
};
const BadCsv BadTexts[] = {
    {"a,b\nx\"y,1\n", "CSV line 2: quote inside an unquoted field"},
    {"\"ab\"c,1\n", "CSV line 1: text after a closing quote"},
    {"a\n\"two\nlines\" ,1\n", "CSV line 3: text after a closing quote"},
    {"a\n\"open,1\n", "CSV line 3: quoted field not closed"},
    {"a\rb\n", "CSV line 1: carriage return inside an unquoted field"},
};

TEST(CsvReading, LineEndsAndMalformedRows) {
  for (const GoodCsv& g : GoodTexts()) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(ReadCsv(g.text), g.rows);
  }
  for (const BadCsv& b : BadTexts) {
    SCOPED_TRACE(b.text);
    try {
      ReadCsv(b.text);
      ADD_FAILURE() << "read without an error";
    } catch (const CsvError& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
}

// Every row of a file, read a row at a time; the rows' lines, and whether
// each ended with a line end.
struct FileRows {
  // The three vectors run in step: index i is the same row in each.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> lines;
  std::vector<bool> ended;
};
FileRows ReadFileRows(const std::filesystem::path& path, std::size_t longestRow = CsvFileReader::DefaultLongestRow) {
  FileRows read;
  CsvFileReader reader(path, longestRow);
  std::vector<std::string> fields;
  while (reader.Next(fields)) {
    read.rows.push_back(fields);
    // line() and RowEnded() speak of the row that Next has just read, so they are taken before the
    // next call.
    read.lines.push_back(reader.line());
    read.ended.push_back(reader.RowEnded());
  }
  return read;
}

// A file read a row at a time gives the rows and errors of its text read
// whole, rows that span the reader's blocks included, and tells a last row
// that lacks its line end.
TEST(CsvFileReading, ReadsAsTheTextReads) {
  ScratchFolder folder;
  const std::filesystem::path path = folder.Path() / "table.csv";
  std::vector<GoodCsv> good = GoodTexts();
  // Rows across the 64 KiB blocks the file is read in: a long quoted field
  // with line feeds in it, and many short rows.
  std::string longField;
  // Odd pieces end in a line feed and even ones in a comma and two quotes, so the field, about 32
  // KB, holds each kind of character that has to be quoted.
  for (int i = 0; i < 3000; ++i) longField += "line " + std::to_string(i) + (i % 2 ? "\n" : ",\"\"");
  std::string quoted = "\"";
  for (char c : longField) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += "\"";
  // "head\n" and 65530 letters make 65535 bytes, so the comma is the last byte of the first block
  // and the opening quote the first byte of the second.
  GoodCsv spanning{"head\n" + std::string(65530, 'x') + "," + quoted + ",end\n", {}};
  spanning.rows = {{"head"}, {std::string(65530, 'x'), longField, "end"}};
  good.push_back(spanning);
  GoodCsv many{"", {}};
  // Rows grow from 7 to 16 bytes, line end included, so block ends fall at differing places within
  // them.
  for (int i = 0; i < 20000; ++i) {
    many.text += std::to_string(i) + ",\"" + std::to_string(i * 7) + "\"\r\n";
    many.rows.push_back({std::to_string(i), std::to_string(i * 7)});
  }
  good.push_back(many);
  for (const GoodCsv& g : good) {
    SCOPED_TRACE(g.text.substr(0, 40));
    { std::ofstream(path, std::ios::binary) << g.text; }
    // The bound of 1 MiB is for one row, not for the file; the spanning row takes about 100 KB of
    // it.
    const FileRows read = ReadFileRows(path, 1 << 20);
    EXPECT_EQ(read.rows, g.rows);
    // The lines, as the text's reader counts them.
    CsvReader text(g.text);
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < read.lines.size() && text.Next(fields); ++i) EXPECT_EQ(read.lines[i], text.line());
    for (std::size_t i = 0; i < read.ended.size(); ++i) {
      // Rows before the last must have ended, and the last one has if the text ends in a line
      // feed. For the empty text the loop does not run, so back() is not called on an empty
      // string.
      EXPECT_EQ(read.ended[i], i + 1 < read.ended.size() || g.text.back() == '\n') << "row " << i;
    }
  }
  for (const BadCsv& b : BadTexts) {
    SCOPED_TRACE(b.text);
    { std::ofstream(path, std::ios::binary) << b.text; }
    try {
      ReadFileRows(path);
      ADD_FAILURE() << "read without an error";
    } catch (const CsvError& e) {
      EXPECT_EQ(std::string(e.what()), path.string() + ": " + b.message);
    }
  }
}

// A row longer than the bound is an error at its line, however long the
// file goes on: a line without an end, or a quote that is never closed.
TEST(CsvFileReading, ARowBeyondTheBoundIsAnError) {
  ScratchFolder folder;
  const std::filesystem::path path = folder.Path() / "table.csv";
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // empty: read without an error
  };
  const Case cases[] = {
      {"rows of the most bytes", "a,b\n" + std::string(99, 'x') + "\n" + std::string(98, 'y') + "\r\n", ""},
      {"a row one byte longer", "a,b\n" + std::string(100, 'x') + "\n", "CSV line 2: a row longer than 100 bytes"},
      {"a line of 50 MB", "a,b\n1,2\n" + std::string(50 << 20, 'z'), "CSV line 3: a row longer than 100 bytes"},
      {"a quote never closed", "a,b\n\"1\n" + std::string(30 << 20, '\n'), "CSV line 2: a row longer than 100 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path, std::ios::binary) << c.text; }
    try {
      ReadFileRows(path, 100);
      EXPECT_STREQ(c.message, "") << "read without an error";
    } catch (const CsvError& e) {
      EXPECT_EQ(std::string(e.what()), path.string() + ": " + c.message);
    }
  }

  // A folder stands for a path that exists but cannot be read as a file. The message is compared
  // up to "cannot read: " alone, as the reason after it differs between the two.
  for (const std::filesystem::path& unreadable : {folder.Path() / "missing.csv", folder.Path()}) {
    SCOPED_TRACE(unreadable);
    try {
      ReadFileRows(unreadable);
      ADD_FAILURE() << "read without an error";
    } catch (const CsvError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(unreadable.string() + ": cannot read: ", 0), 0u) << e.what();
    }
  }
}

// Sets the process's locales for the length of a test, and puts back the
// ones it found.
class LocaleGuard {
 public:
  // Called with a null name, setlocale reports the locale without changing it. The name is copied
  // because a later setlocale may overwrite the storage it points to.
  LocaleGuard() : cLocale_(std::setlocale(LC_ALL, nullptr)), cppLocale_(std::locale()) {}
  // Runs as well when an ASSERT or GTEST_SKIP leaves the test early, provided the guard was made
  // before the locale was changed.
  ~LocaleGuard() {
    std::setlocale(LC_ALL, cLocale_.c_str());
    std::locale::global(cppLocale_);
  }

 private:
  std::string cLocale_;
  std::locale cppLocale_;
};

struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character's value is the group size: "\3" means groups of three digits, where "3" would
  // mean groups of 51.
  std::string do_grouping() const override { return "\3"; }
};

std::string WriteNumbers() {
  CsvWriter writer;
  writer.Row({"value", "count"});
  // 1234567 is long enough to show thousands separators, should the locale leak into integers.
  for (double x : AwkwardDoubles()) writer.Field(x).Field(1234567).EndRow();
  return writer.Take();
}

void ExpectNumbersReadBack(const std::string& text) {
  const auto rows = ReadCsv(text);
  const std::vector<double> values = AwkwardDoubles();
  ASSERT_EQ(rows.size(), values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(Bits(CsvDouble(rows[i + 1][0])), Bits(values[i]));
    EXPECT_EQ(CsvInteger(rows[i + 1][1]), 1234567);
  }
}

TEST(CsvLocale, IndependentOfTheCppGlobalLocale) {
  const std::string inClassic = WriteNumbers();
  LocaleGuard guard;
  // The new locale owns the facet and deletes it. The stream below must be made after this line,
  // since a stream takes the global locale when it is constructed.
  std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
  std::ostringstream check;
  check << 1.5 << ' ' << 1234567;
  ASSERT_EQ(check.str(), "1,5 1.234.567");  // the locale is in effect
  EXPECT_EQ(WriteNumbers(), inClassic);
  ExpectNumbersReadBack(inClassic);
}

TEST(CsvLocale, IndependentOfTheCLocale) {
  const std::string inClassic = WriteNumbers();
  LocaleGuard guard;
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                           "ru_RU.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8", "pt_BR.UTF-8"}) {
    // A name that is not installed gives null and leaves the locale as it was. The decimal point
    // is checked as well, so that a locale that turns out to use a point is passed over.
    if (std::setlocale(LC_ALL, name) != nullptr && std::string(std::localeconv()->decimal_point) == ",") {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  char check[16];
  std::snprintf(check, sizeof check, "%.1f", 1.5);
  ASSERT_STREQ(check, "1,5") << found;
  EXPECT_EQ(WriteNumbers(), inClassic) << found;
  ExpectNumbersReadBack(inClassic);
}

// A file written here, read by pandas with its defaults apart from the
// float parser: pandas' default one is fast but not always correctly
// rounded, and the point is that the text holds the exact values.
TEST(CsvInterchange, PandasReadsTypesAndValues) {
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed";
  if (std::system("/usr/bin/python3 -c 'import pandas' 2>/dev/null") != 0) {
    GTEST_SKIP() << "pandas is not installed for " << python;
  }

  const std::vector<double> values = AwkwardDoubles();
  const std::vector<std::string> names = {"plain", "with, comma", "with \"quotes\"", "two\nlines", "", "x"};
  CsvWriter writer;
  writer.Row({"name", "count", "value", "whole"});
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double value = std::isinf(values[i]) ? NaN : values[i];  // pandas keeps "inf" as text by default
    // Counting starts at 2^53, so every odd i gives a number no double holds, and a column that
    // pandas read as floating would show wrong counts.
    writer.Field(names[i % names.size()]).Field((std::int64_t{1} << 53) + static_cast<std::int64_t>(i));
    // The last column holds whole numbers written as "0.0", "1.0" and so on; without the ".0"
    // pandas would make it int64 instead of float64.
    writer.Field(value).Field(static_cast<double>(i)).EndRow();
  }

  const ScratchFolder scratch("csv-test");
  const std::filesystem::path& folder = scratch.Path();
  std::ofstream(folder / "table.csv", std::ios::binary) << writer.text();
  // The script prints one line per column type and per row, with words parted by blanks. Names
  // hold blanks and line feeds, so they go out as hexadecimal, with "-" for an empty one, which
  // pandas reads as a missing value, a float.
  std::ofstream(folder / "read.py") << R"(import sys, pandas
table = pandas.read_csv(sys.argv[1], float_precision="round_trip")
for column in table.columns:
    print("dtype", column, table[column].dtype)
for name, count, value, whole in table.itertuples(index=False):
    name = "" if isinstance(name, float) else name
    print("row", name.encode().hex() or "-", count, repr(value), repr(whole))
)";
  const std::string command = std::string(python) + " " + (folder / "read.py").string() + " " +
                              (folder / "table.csv").string() + " > " + (folder / "out.txt").string();
  const int status = std::system(command.c_str());
  std::ifstream out(folder / "out.txt");
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(out, line);) {
    std::istringstream words(line);
    lines.emplace_back();
    for (std::string word; words >> word;) lines.back().push_back(word);
  }
  ASSERT_EQ(status, 0);

  ASSERT_EQ(lines.size(), 4 + values.size());
  const std::vector<std::vector<std::string>> dtypes = {{"dtype", "name", "object"},
                                                        {"dtype", "count", "int64"},
                                                        {"dtype", "value", "float64"},
                                                        {"dtype", "whole", "float64"}};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(lines[c], dtypes[c]);
  // Undoes the script's encoding, two digits to a byte: "78" gives "x", and "-" gives the empty
  // name.
  auto unhex = [](const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
      text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return text;
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::vector<std::string>& row = lines[4 + i];
    SCOPED_TRACE(i);
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(unhex(row[1]), names[i % names.size()]);
    EXPECT_EQ(CsvInteger(row[2]), (std::int64_t{1} << 53) + static_cast<std::int64_t>(i));
    if (std::isinf(values[i])) {
      EXPECT_EQ(row[3], "nan");
    } else {
      // Python's repr of a float reads back to the same double, so the bits can be compared here
      // too.
      EXPECT_EQ(Bits(*ParseDouble(row[3])), Bits(values[i])) << row[3];
    }
    EXPECT_EQ(*ParseDouble(row[4]), static_cast<double>(i));
  }
}

}  // namespace
