#include "datafile/iomod_readarray.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/iomod_readcommon.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/listread.h"
#include "ftext/units.h"

namespace m_iomod {

namespace {

using namespace readcommon;

// One word of the rows, as the arrays take them: word k of every row goes to
// the k-th word an array takes. A plain-text number is converted as its row
// is read (its value is the one the converter gives); any other word (a
// text, a packed token, a number in another form, a word that is no number)
// is kept as text and converted when its array is filled, after the checks
// of the arrays before it, so that its value or its failure comes at the
// point where the column readers meet it.
struct RowWord {
  // A word kept as text: its row, the line it was read from, and where it
  // lies in the call's text pool.
  struct Kept {
    int row = 0;
    long line = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t whole = 0;  // the word's length as the line holds it
  };
  bool converts = false;  // numbers are converted while the rows are read
  ElementType type = ElementType::Int;
  int width = -1;         // of a text column
  bool first = true;      // the first word of its value
  // The values of rows 1..nrowsread (for a row whose word is kept, a placeholder).
  std::variant<std::vector<std::int32_t>, std::vector<float>, std::vector<double>> values;
  std::vector<Kept> kept;  // in row order

  template <class T>
  std::vector<T>& of() {
    return std::get<std::vector<T>>(values);
  }
};

// The working state of one call, shared by its column readers.
struct ReadArrayCall {
  std::string_view FileName;
  bool pad = false;
  int unit = 0;
  int nrows = 0;            // rows 1..nrowsread stored
  std::vector<RowWord> words;  // words 1..words.size() of the rows
  std::string pool;            // the texts of the kept words
  TypeWords types;
  int maxdata = 0;
  // Words every stored row holds: the checks measure the arrays against the
  // rows actually stored. No rows: nothing is converted, so no word is needed.
  int nwords = 0;
  bool rows_stored = false;
  int iword = 0;
  std::array<bool, kPositions + 1> ispresent{};
  ValueOrigins* origins = nullptr;

  int nrowsread() const { return nrows; }

  // The words the arrays take, in their visiting order, and how each converts.
  void plan(std::span<const ReadColumn> columns) {
    std::vector<const ReadColumn*> order;
    for (const ReadColumn& c : columns) {
      if (c.position < 1 || c.position > kPositions) return;  // the run stops before any array is filled
      order.push_back(&c);
    }
    std::stable_sort(order.begin(), order.end(), [](const ReadColumn* x, const ReadColumn* y) {
      return x->position * kElementTypes + static_cast<int>(x->type()) <
             y->position * kElementTypes + static_cast<int>(y->type());
    });
    for (const ReadColumn* c : order) {
      const ElementType t = c->type();
      for (int k = 0; k < words_per_value(t) && words.size() < static_cast<std::size_t>(kMaxWords); ++k) {
        RowWord w;
        w.converts = !pad && t != ElementType::String;
        w.type = t;
        w.first = k == 0;
        if (const auto* text = std::get_if<TextColumn>(&c->ref)) w.width = text->width;
        if (t == ElementType::Int) {
          w.values = std::vector<std::int32_t>();
        } else if (t == ElementType::Real || t == ElementType::Complex) {
          w.values = std::vector<float>();
        } else {
          w.values = std::vector<double>();
        }
        if (w.converts) std::visit([&](auto& v) { v.reserve(static_cast<std::size_t>(maxdata)); }, w.values);
        words.push_back(std::move(w));
      }
    }
  }

  // The limits may not alter a value of the row: only a long line or a long
  // word can be cut. Returns the row's line when it was needed, else -1.
  long check_row(const RowWords& row) const {
    bool long_word = false;
    const int n = std::min(row.nwords, static_cast<int>(words.size()));
    for (int k = 1; k <= n && !long_word; ++k) long_word = row.args(k).size() == static_cast<std::size_t>(kWordWidth);
    if (!long_word && row.line.size() <= static_cast<std::size_t>(kLineWidth)) return -1;
    const long line = ftext::line_number(unit) - 1;  // the unit stands in the next line
    check_beyond(row, static_cast<int>(words.size()), {FileName, line, {}});
    for (int k = 1; k <= n; ++k) {
      const RowWord& w = words[static_cast<std::size_t>(k - 1)];
      check_cut(row, k, w.type, pad, w.width, {FileName, line, type_word(w.type)});
    }
    return line;
  }

  // The row's words, value by value, for the caller's messages.
  void note_origins(const RowWords& row, long line) {
    origins->start_row(line < 0 ? ftext::line_number(unit) - 1 : line);
    for (std::size_t k = 0; k < words.size(); ++k) {
      const int index = static_cast<int>(k) + 1;
      origins->add_word(index <= row.nwords ? row.args(index) : std::string_view(), words[k].first);
      if (k + 1 == words.size() || words[k + 1].first) origins->end_value();
    }
  }

  // Row nrows + 1, split into its words.
  void store_row(const RowWords& row) {
    ++nrows;
    long line = check_row(row);
    if (origins != nullptr) note_origins(row, line);
    for (std::size_t k = 0; k < words.size(); ++k) {
      RowWord& w = words[k];
      const int index = static_cast<int>(k) + 1;
      if (index > row.nwords) {  // no array takes this word: the checks stop the run first
        if (w.converts) std::visit([](auto& v) { v.emplace_back(); }, w.values);
        continue;
      }
      const std::string_view text = row.args(index);
      if (w.converts) {
        const bool plain = std::visit(
            [&](auto& v) {
              v.emplace_back();
              return ftext::read_plain(text, v.back());
            },
            w.values);
        if (plain) continue;
      }
      if (line < 0) line = ftext::line_number(unit) - 1;  // the unit stands in the next line
      w.kept.push_back({nrows, line, pool.size(), text.size(), row.whole_word(index).size()});
      pool.append(text);
    }
  }

  void too_many() const {
    m_errormod::fatal("Too many arguments passed to ReadData when compared number of fields in file " +
                      std::string(FileName));
  }

  void checkarrayforerrors(int iplace, std::string_view typeword) {
    if (ispresent[static_cast<std::size_t>(iplace)]) {
      m_errormod::fatal("Error in ReadData: multiple arguments in place " + place_text(iplace) + ".");
    }
    ispresent[static_cast<std::size_t>(iplace)] = true;
    if (rows_stored && iword >= nwords) too_many();
    if (types.datatypes(1) != "Unknown") {
      if (iplace > types.ntypes) {
        m_errormod::fatal("Error: Number of arguments passed to ReadData does not match that defined in the file " +
                          std::string(FileName));
      }
      if (types.datatypes(iplace) != typeword) {
        m_errormod::fatal(
            "Error: Arguments passed to ReadData are of different type than those defined in the file " +
            std::string(FileName) + ".");
      }
    }
  }

  std::string_view text_of(const RowWord::Kept& kept) const {
    return std::string_view(pool).substr(kept.offset, kept.size);
  }
  WordOrigin origin(const RowWord::Kept& kept, ElementType t) const {
    return {FileName, kept.line, type_word(t), kept.whole};
  }

  // Reads word k of the rows in row order: next(r, x) stores the word of row
  // r into x, from its converted value or by converting its text.
  template <class Part>
  struct Reader {
    ReadArrayCall& call;
    RowWord& w;
    ElementType t;
    std::size_t kept = 0;

    void next(int r, Part& x) {
      if (kept < w.kept.size() && w.kept[kept].row == r) {
        const RowWord::Kept& k = w.kept[kept++];
        convert_word(call.text_of(k), call.pad, x, call.origin(k, t));
      } else if constexpr (!std::is_same_v<Part, std::string>) {
        x = w.of<Part>()[static_cast<std::size_t>(r - 1)];
      }
    }
  };

  template <class Part>
  Reader<Part> reader(int k, ElementType t) {
    return Reader<Part>{*this, words[static_cast<std::size_t>(k - 1)], t};
  }

  template <class T>
  void read_column(core::Span1<T> arg, ElementType t) {
    ++iword;
    if (nrows == 0) return;
    Reader<T> word = reader<T>(iword, t);
    for (int r = 1; r <= nrows; ++r) word.next(r, arg(r));
  }

  template <class Part>
  void read_complex_column(core::Span1<std::complex<Part>> arg, ElementType t) {
    ++iword;
    if (rows_stored && iword >= nwords) too_many();
    ++iword;
    if (nrows == 0) return;
    Reader<Part> real = reader<Part>(iword - 1, t);
    Reader<Part> imag = reader<Part>(iword, t);
    for (int r = 1; r <= nrows; ++r) {
      Part re{};
      Part im{};
      real.next(r, re);
      imag.next(r, im);
      arg(r) = std::complex<Part>(re, im);
    }
  }

  void read_text_column(const TextColumn& arg, ElementType t) {
    ++iword;
    if (nrows == 0) return;
    RowWord& w = words[static_cast<std::size_t>(iword - 1)];
    for (const RowWord::Kept& k : w.kept) convert_word(text_of(k), pad, arg.v(k.row), arg.width, origin(k, t));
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
            read_text_column(arg, t);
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
  const ftext::UnitsLock lock;
  ReadArrayCall call;
  call.FileName = FileName;
  call.pad = file_type_is_pad(options.FileType);
  const std::string cmtchars = comment_field(options.CommentChars, "#!cC");

  auto [unit, section] = start_read(FileName, options.Section, std::nullopt);
  call.unit = unit;
  const m_iofiles::IOFile& file = record_of(FileName);  // its end-of-file flag and section count, as they change
  // Once the end has been met nothing more is read, even if the file has
  // been moved back since.
  if (file.EOFReached) return;

  std::string_view line;   // the unit's copy of the line: nothing writes to the file during the call
  std::string_view whole;  // the same before the cut to the limit of a line
  ReadHeaders(FileName, file, line, kLineWidth, {.cmtchars = cmtchars, .headers = options.headers}, &whole);
  if (file.EOFReached) return;

  section = file.NSections;
  call.types = section_type_words(file);

  if (const ReadColumn* first = last_at_position_one(columns)) call.maxdata = first->size();

  bool ended = false;  // the rows ended at the end of the file or at another section
  try {
    call.plan(columns);
    if (options.origins != nullptr) {
      call.origins = options.origins;
      int values = 0;
      for (const RowWord& w : call.words) values += w.first ? 1 : 0;
      call.origins->start(values);
    }
    const ReadHeadersOptions next_rows{.cmtchars = cmtchars, .headers = std::nullopt};
    RowWords row;
    for (int i = 1; i <= call.maxdata; ++i) {
      if (file.EOFReached || file.NSections == section + 1) {  // endoffile, readingnewsection
        if (options.EndOfSection != nullptr) *options.EndOfSection = true;
        ended = true;
        break;
      }
      split_row(whole, row);
      call.nwords = call.rows_stored ? std::min(call.nwords, row.nwords) : row.nwords;
      call.rows_stored = true;
      call.store_row(row);
      if (i == call.maxdata) break;
      ReadHeaders(FileName, file, line, kLineWidth, next_rows, &whole);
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
