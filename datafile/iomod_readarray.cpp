#include "datafile/iomod_readarray.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/iomod_readcommon.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/units.h"

namespace m_iomod {

namespace {

using namespace readcommon;

// One data row as read: its words and the line it came from.
struct StoredRow {
  RowWords words;
  long line = 0;
};

// The working state of one call, shared by its column readers.
struct ReadArrayCall {
  std::string_view FileName;
  bool pad = false;
  std::vector<StoredRow> DataArray;  // rows 1..nrowsread, stored as read
  TypeWords types;
  int maxdata = 0;
  // Words every stored row holds: the checks measure the arrays against the
  // rows actually stored. No rows: nothing is converted, so no word is needed.
  int nwords = 0;
  bool rows_stored = false;
  int iword = 0;
  std::array<bool, kPositions + 1> ispresent{};

  int nrowsread() const { return static_cast<int>(DataArray.size()); }

  void too_many() const {
    m_errormod::fatal("Too many arguments passed to ReadData when compared number of fields in file " +
                      std::string(FileName));
  }

  void checkarrayforerrors(int iplace, std::string_view typeword) {
    if (ispresent[iplace]) {
      m_errormod::fatal("Error in ReadData: multiple arguments in place " + place_text(iplace) + ".");
    }
    ispresent[iplace] = true;
    if (rows_stored && iword >= nwords) too_many();
    if (str::trimmed(types.datatypes(1)) != "Unknown") {
      if (iplace > types.ntypes) {
        m_errormod::fatal("Error: Number of arguments passed to ReadData does not match that defined in the file " +
                          std::string(FileName));
      }
      if (str::trimmed(types.datatypes(iplace)) != typeword) {
        m_errormod::fatal(
            "Error: Arguments passed to ReadData are of different type than those defined in the file " +
            std::string(FileName) + ".");
      }
    }
  }

  WordOrigin origin(int r, ElementType t) const { return {FileName, DataArray[r - 1].line, type_word(t)}; }
  const std::string& cell(int r, int k) const { return DataArray[r - 1].words.args(k); }

  template <class T>
  void read_column(core::Span1<T> arg, ElementType t) {
    ++iword;
    for (int r = 1; r <= nrowsread(); ++r) convert_word(cell(r, iword), pad, arg(r), origin(r, t));
  }

  template <class Part>
  void read_complex_column(core::Span1<std::complex<Part>> arg, ElementType t) {
    ++iword;
    if (rows_stored && iword >= nwords) too_many();
    ++iword;
    for (int r = 1; r <= nrowsread(); ++r) {
      Part re{};
      Part im{};
      convert_word(cell(r, iword - 1), pad, re, origin(r, t));
      convert_word(cell(r, iword), pad, im, origin(r, t));
      arg(r) = std::complex<Part>(re, im);
    }
  }

  // getarrayargint .. getarrayargstring: the checks, then one column.
  void getarrayarg(const ReadColumn& c) {
    const ElementType t = c.type();
    checkarrayforerrors(c.position, type_word(t));
    if (c.size() != maxdata) m_errormod::fatal("Error in ReadArrayData: All arrays must be same size.");
    std::visit(
        [&](const auto& arg) {
          using A = std::decay_t<decltype(arg)>;
          if constexpr (std::is_same_v<A, TextColumn>) {
            ++iword;
            for (int r = 1; r <= nrowsread(); ++r) {
              convert_word(cell(r, iword), pad, arg.v(r), arg.width, origin(r, t));
            }
          } else if constexpr (std::is_same_v<A, core::Span1<std::complex<float>>> ||
                               std::is_same_v<A, core::Span1<std::complex<double>>>) {
            read_complex_column(arg, t);
          } else {
            read_column(arg, t);
          }
        },
        c.ref);
  }
};

}  // namespace

void ReadArrayData(std::string_view FileName, std::span<const ReadColumn> columns,
                   const ReadArrayDataOptions& options) {
  ReadArrayCall call;
  call.FileName = FileName;
  call.pad = file_type_is_pad(options.FileType);
  const std::string cmtchars = comment_field(options.CommentChars, "#!cC");

  auto [unit, section] = start_read(FileName, options.Section, std::nullopt);
  // Once the end has been met nothing more is read, even if the file has
  // been moved back since.
  if (endoffile(FileName)) return;

  std::string line;
  ReadHeaders(FileName, line, kLineWidth, {.cmtchars = cmtchars, .headers = options.headers});
  if (endoffile(FileName)) return;

  m_iofiles::GetIOFileInfo(FileName, {.NSections = &section});
  call.types = section_type_words(FileName);

  if (const ReadColumn* first = last_at_position_one(columns)) call.maxdata = first->size();

  bool ended = false;  // the rows ended at the end of the file or at another section
  try {
    for (int i = 1; i <= call.maxdata; ++i) {
      if (endoffile(FileName) || m_iofiles::readingnewsection(FileName, section)) {
        if (options.EndOfSection != nullptr) *options.EndOfSection = true;
        ended = true;
        break;
      }
      StoredRow row{split_row(line), ftext::line_number(unit) - 1};  // the unit stands in the next line
      call.nwords = call.rows_stored ? std::min(call.nwords, row.words.nwords) : row.words.nwords;
      call.rows_stored = true;
      call.DataArray.push_back(std::move(row));
      if (i == call.maxdata) break;
      ReadHeaders(FileName, line, kLineWidth, {.cmtchars = cmtchars, .headers = std::nullopt});
    }
  } catch (const std::bad_alloc&) {
    m_errormod::checkallocation(1, "Error: Failed to allocate space for DataArray in subroutine WriteArrayData.");
  }

  if (!options.AllowPartial.value_or(true) && !ended && NextLineIsData(FileName, cmtchars)) {
    m_errormod::errorsm("Error: Arrays passed to ReadArrayData are not long enough to hold", 0);
    const std::string number(str::adjust_left(ftext::edit_i(section, 4)));
    m_errormod::errorsm("the data defined in section " + number + " of " + std::string(str::trim_right(FileName)), 0);
  }

  call.iword = 0;
  visit_slots(columns, "ReadArrayData", [&](const ReadColumn& c) { call.getarrayarg(c); });

  if (options.NRead != nullptr) *options.NRead = call.nrowsread();
}

}  // namespace m_iomod
