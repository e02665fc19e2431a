// Reading "wolmen.inp" and the spectrum table.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "convolution/conv.h"
#include "convolution/conv_support.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iomod.h"
#include "datafile/str.h"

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

[[noreturn]] void missing(std::string_view what) {
  support::refuse("Error: File " + std::string(kInputFile) + " holds no data line for " +
                  std::string(what) + ".");
}

// One data line of "wolmen.inp" into `values`; a line that is not there
// (end of the file, or a further section) is fatal.
void read_line(std::initializer_list<m_iomod::ReadValue> values, std::string_view what) {
  int ended = 0;
  m_iomod::ReadData(kInputFile, values, {.CommentChars = kInputComments, .EndOfSection = &ended});
  if (ended != 0) missing(what);
}

}  // namespace

void ReadConvInp(SpecData& SpecDat) {
  SpecDat = SpecData{};  // releases iY, Data and DataInt

  read_line({{1, m_iomod::TextField(&SpecDat.SpecFile, kNameWidth)}}, "SpecFile");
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

  read_line({{1, &SpecDat.ERef}, {2, &SpecDat.Extra1}, {3, &SpecDat.Extra2}}, "ERef, Extra1 and Extra2");
}

void ReadSpectrum(SpecData& SpecDat) {
  support::check_column_list(SpecDat, "in subroutine ReadSpectrum");
  const std::string name(str::trim_right(SpecDat.SpecFile));
  // A reader never creates the file it is asked to read.
  m_iomod::openfl(name, {.Status = "OLD", .Action = "READ"});
  const std::int32_t count = m_iomod::numberoflines(name);
  const std::int32_t ncols = (*SpecDat.iY)(SpecDat.niy);
  // The table has iY(niy) columns: a column that no line of the file could
  // reach would only make it larger.
  const std::optional<std::uintmax_t> room = words_room(name);
  if (room && static_cast<std::uintmax_t>(ncols) > *room) {
    support::refuse("Error: iY(niy) = " + support::int_text(ncols) + ": no line of file " + name +
                    " has room for that many columns.");
  }

  support::allocate_once(SpecDat.Data,
                         static_cast<std::uint64_t>(std::max(count, 0)) * static_cast<std::uint64_t>(std::max(ncols, 0)),
                         "Error: Failed to allocate space for SpecDat%Data in subroutine ReadSpectrum.", count, ncols,
                         kUnread);

  datafile::Array2<double>& data = *SpecDat.Data;
  std::int32_t nrows = count;
  std::int32_t ncols_read = ncols;
  m_iomod::readdouble2d(name, data, nrows, ncols_read);

  // Rows after the last line that holds a number are not rows: a blank line
  // at the end of the file would otherwise be a row of energy 0.
  std::int32_t last = 0;
  for (int i = 1; i <= nrows; ++i) {
    for (int j = 1; j <= ncols; ++j) {
      if (!unread(data(i, j))) {
        last = i;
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
}

}  // namespace conv
