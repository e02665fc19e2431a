// Reading "wolmen.inp" and the spectrum table.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convolution/conv.h"
#include "convolution/conv_support.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "datafile/str.h"
#include "ftext/iofail.h"
#include "ftext/listread.h"
#include "ftext/units.h"

namespace conv {

namespace {

constexpr std::string_view kInputFile = "wolmen.inp";
// "c" and "C" are not comment characters here: file names may begin with them.
constexpr std::string_view kInputComments = "#!*";

// Marks the cells of the table before it is read: a signalling NaN, which
// no number read from a file can give (a NaN read is always a quiet one).
constexpr std::uint64_t kUnreadBits = 0x7ff4'0c0f'fee0'0001ULL;
constexpr double kUnread = std::bit_cast<double>(kUnreadBits);

bool unread(double v) { return std::bit_cast<std::uint64_t>(v) == kUnreadBits; }

// The number of one-byte words with a blank or a line end after each that
// a file holds at most: a bound, known before anything is allocated, on the
// lines of values and on the columns of a line that it can have. None when
// the size cannot be told.
std::optional<std::uintmax_t> words_room(const std::string& name) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(name, ec);
  if (ec) return std::nullopt;
  return (bytes + 1) / 2;
}

// Whether `word`, read as the table and input readers read a value, gives
// `v` (any NaN for a NaN): the check that a word found again in the file
// is the one a value came from.
bool reads_as(std::string_view word, double v) {
  double x = 0;
  if (ftext::read_list_one(word, &x) != ftext::kIoOk) return false;
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(v) || (std::isnan(x) && std::isnan(v));
}

// Word `k` (from 1) of `line`, words ending at any of `separators`; empty
// when the line has fewer.
std::string_view word_of(std::string_view line, int k, std::string_view separators) {
  std::size_t p = 0;
  for (int w = 1;; ++w) {
    p = line.find_first_not_of(separators, p);
    if (p == std::string_view::npos) return {};
    const std::size_t end = std::min(line.find_first_of(separators, p), line.size());
    if (w == k) return line.substr(p, end - p);
    p = end;
  }
}

// Where a value that is to be refused came from: the line of the file and
// the word as written.
struct Source {
  long line = 0;
  std::string word;
};

// The line of table row `row` of `name` and its word `col` that gave `v`;
// none when that word does not give `v`. The table was read from the
// first data line of the file on (numberoflines rewinds it), one line a
// row, words split at blanks. Moves the file: only on the way to a stop.
std::optional<Source> table_source(std::string_view name, std::int32_t row, std::int32_t col, double v) {
  int unit = 0;
  m_iofiles::GetIOFileInfo(name, {.UnitNumber = &unit});
  ftext::rewind(unit);
  std::string line;
  m_iomod::ReadHeaders(name, line, 200);
  ftext::backspace(unit);  // onto the first data line
  const long first = ftext::line_number(unit);
  for (std::int32_t r = 1; r <= row; ++r) {
    if (ftext::read_line(unit, line) != ftext::kIoOk) return std::nullopt;
  }
  std::string_view word = word_of(line, col, " ");
  if (!reads_as(word, v)) return std::nullopt;
  // A tab or a comma ends the value inside a word.
  word = word.substr(0, word.find_first_of("\t,"));
  return Source{first + row - 1, ftext::excerpt(word)};
}

[[noreturn]] void missing(std::string_view what) {
  support::refuse("Error: File " + std::string(kInputFile) + " holds no data line for " +
                  std::string(what) + ".");
}

// One data line of "wolmen.inp" into `values`; a line that is not there
// (end of the file, or a further section) is fatal. `origins`: where the
// values came from.
void read_line(std::initializer_list<m_iomod::ReadValue> values, std::string_view what,
               m_iomod::ValueOrigins* origins = nullptr) {
  int ended = 0;
  m_iomod::ReadData(kInputFile, values,
                    {.CommentChars = kInputComments, .EndOfSection = &ended, .origins = origins});
  if (ended != 0) missing(what);
}

}  // namespace

void ReadConvInp(SpecData& SpecDat) {
  SpecDat = SpecData{};  // releases iY, Data and DataInt

  read_line({{1, m_iomod::TextField(&SpecDat.SpecFile, kNameWidth)}}, "SpecFile");
  // An unquoted name ends at a slash or a comma: "/data/table.dat" reads as
  // an empty name, which no file has.
  if (str::trim_right(SpecDat.SpecFile).empty()) {
    m_errormod::errorsm("Error: the spectrum file's name in " + std::string(kInputFile) +
                            " is empty (SpecFile, its first data line).",
                        0);
    support::refuse(m_iomod::kQuoteName);
  }
  read_line({{1, m_iomod::TextField(&SpecDat.File2, kNameWidth)}}, "File2");
  read_line({{1, &SpecDat.niy}}, "niy");
  // niy sizes the column list, so it is checked before anything is read
  // into it.
  const std::string in_file = "in file " + std::string(kInputFile);
  if (SpecDat.niy < 1) support::check_column_list(SpecDat, in_file);
  // Each entry of iY takes a line of its own.
  const std::optional<std::uintmax_t> lines = words_room(std::string(kInputFile));
  if (lines && static_cast<std::uintmax_t>(SpecDat.niy) > *lines) {
    support::refuse("Error: niy = " + support::int_text(SpecDat.niy) + " " + in_file +
                    ": more columns than the file has room to list.");
  }
  int status = 0;
  try {
    SpecDat.iY.emplace(SpecDat.niy);
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  m_errormod::checkallocation(status, "Error: Failed to allocate space for SpecDat%iY in subroutine ReadConvInp.");
  read_line({{1, &SpecDat.ix}}, "ix");

  int nread = 0;
  m_iomod::ReadArrayData(kInputFile, {{1, *SpecDat.iY}}, {.CommentChars = kInputComments, .NRead = &nread});
  if (nread < SpecDat.niy) missing("iY(" + support::int_text(nread + 1) + ")");
  support::check_column_list(SpecDat, in_file);

  m_iomod::ValueOrigins origins;
  read_line({{1, &SpecDat.ERef}, {2, &SpecDat.Extra1}, {3, &SpecDat.Extra2}}, "ERef, Extra1 and Extra2", &origins);
  // ERef enters every broadened value; Extra1 and Extra2 are only stored.
  if (!std::isfinite(SpecDat.ERef)) {
    const m_iomod::ValueOrigins::Origin src = origins.at(1, 1);
    support::refuse("Error: ERef = " + ftext::excerpt(src.text) + " on line " + support::int_text(src.line) +
                    " of file " + std::string(kInputFile) + " is not a finite number.");
  }
}

void ReadSpectrum(SpecData& SpecDat) {
  support::check_column_list(SpecDat, "in subroutine ReadSpectrum");
  const std::string name(str::trim_right(SpecDat.SpecFile));
  // A file not open yet is loaded whole by the opening.
  if (!ftext::unit_of_file(name)) support::check_file_memory(name);
  // A reader never creates the file it is asked to read.
  m_iomod::openfl(name, {.Status = "OLD", .Action = "READ"});
  const std::int32_t count = m_iomod::numberoflines(name);
  const std::int32_t ncols = (*SpecDat.iY)(SpecDat.niy);
  // The table has iY(niy) columns: a column that no line of the file could
  // reach would only make it larger. A file with no table line has no row
  // to make room for; it reads as an empty table.
  const std::optional<std::uintmax_t> room = words_room(name);
  if (count > 0 && room && static_cast<std::uintmax_t>(ncols) > *room) {
    support::refuse("Error: iY(niy) = " + support::int_text(ncols) + ": no line of file " + name +
                    " has room for that many columns.");
  }

  support::allocate_once(SpecDat.Data,
                         {static_cast<std::uint64_t>(std::max(count, 0)) *
                              static_cast<std::uint64_t>(std::max(ncols, 0)),
                          ""},
                         "Error: Failed to allocate space for SpecDat%Data in subroutine ReadSpectrum.", count, ncols,
                         kUnread);

  datafile::Array2<double>& data = *SpecDat.Data;
  std::int32_t nrows = count;
  std::int32_t ncols_read = ncols;
  m_iomod::readdouble2d(name, data, nrows, ncols_read);

  // Rows after the last line that holds a number are not rows: a blank line
  // at the end of the file would otherwise be a row of energy 0. What the
  // checks below need to know of the lines is taken before the unread
  // cells become 0: the widest line, and the rows that no number filled
  // (blank lines).
  std::int32_t last = 0;
  std::int32_t widest = 0;
  std::vector<bool> blank(static_cast<std::size_t>(std::max(nrows, 0)) + 1, true);
  for (std::int32_t i = 1; i <= nrows; ++i) {
    for (std::int32_t j = ncols; j >= 1; --j) {
      if (!unread(data(i, j))) {
        last = i;
        widest = std::max(widest, j);
        blank[static_cast<std::size_t>(i)] = false;
        break;
      }
    }
  }
  SpecDat.npoints = last;
  for (int j = 1; j <= data.cols(); ++j) {
    for (int i = 1; i <= data.rows(); ++i) {
      if (unread(data(i, j))) data(i, j) = 0;
    }
  }

  // A short line leaves its last cells 0, but a column that no line
  // reaches would be a spectrum of zeros: the values of every line are one
  // word to the reader when tabs or commas alone separate them.
  if (last > 0 && widest < ncols) {
    support::refuse("Error: No line of the table in file " + name + " reaches column iY(niy) = " +
                    support::int_text(ncols) + "; the widest ends at column " + support::int_text(widest) +
                    ". The values of a line must be separated by blanks.");
  }
  if (const std::optional<support::Cell> bad = support::first_nonfinite(SpecDat, last)) {
    const double v = data(bad->row, bad->col);
    const std::string cell = "row " + support::int_text(bad->row) + ", column " + support::int_text(bad->col);
    const std::optional<Source> src = table_source(name, bad->row, bad->col, v);
    support::refuse("Error: The value " +
                    (src ? src->word + " on line " + support::int_text(src->line) + " of file " + name + " (" +
                               cell + " of the table)"
                         : support::real_text(v) + " in " + cell + " of the table in file " + name) +
                    " is not a finite number.");
  }
  support::check_energy_order(std::as_const(data).column(SpecDat.ix), last, name, blank);
}

}  // namespace conv
