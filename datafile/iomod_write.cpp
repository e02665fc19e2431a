#include "datafile/iomod_write.h"

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/keywords.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_padio.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/units.h"

namespace m_iomod {

namespace {

constexpr int kCellWidth = 80;  // characters a text value keeps
constexpr int kNPack = 8;       // characters of a packed real token

using str::trim_right;

// A caller's text as it may stand inside one line: a line end or carriage
// return becomes a blank, so that no text can start a line of its own.
std::string one_line(std::string_view s) {
  std::string t(s);
  for (char& c : t) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return t;
}

// ------------------------------------------------------------------ file type

struct FileKind {
  bool pad = false;
  // As the "#DF#" line shows it.
  std::string_view word() const { return pad ? "PAD " : "TXT "; }
};

// The first four characters of the left-adjusted word, upper-cased, must be
// TXT or PAD (trailing blanks ignored). False for any other word.
bool take_file_type(std::optional<std::string_view> FileType, FileKind& kind) {
  if (!FileType) return true;
  const std::optional<bool> pad = datafile::is_pad(*FileType, 4);
  if (!pad) return false;
  kind.pad = *pad;
  return true;
}

// ------------------------------------------------------------ registry checks

// A file that a reader opened is not written to.
void refuse_if_reading(std::string_view FileName, std::string_view action) {
  if (trim_right(action) != "READ") return;
  const std::string name(FileName);
  m_errormod::errorsm("Error: file " + name + " was already opened for reading.", 0);
  m_errormod::fatal("Please use CALL CloseFl('" + name + "') before writing.");
}

// The registry keeps type lines for a fixed number of sections; a section
// beyond them is refused before anything of it is written.
void check_room_for_section(std::string_view routine, std::string_view FileName, int n) {
  if (n < m_iofiles::kMaxSections) return;
  m_errormod::fatal("Error in " + std::string(routine) + ": file " + std::string(FileName) + " already holds " +
                    ftext::edit_i(m_iofiles::kMaxSections, 0) + " sections; no further section can be written.");
}

// ---------------------------------------------------- section block, headers, labels

void write_record(int unit, std::string_view text) { ftext::write_line(unit, text); }

// Section line, data-format line (when `word` is given) and "#H#".
void write_block_start(int unit, int n, std::optional<std::string_view> word) {
  static const ftext::EditFormat section_fmt("(A,I4)");
  write_record(unit, section_fmt.line({std::string_view("#SN#   Section: "), std::int64_t{n}}));
  if (word) write_record(unit, "#DF# This section written in " + std::string(*word) + ".");
  write_record(unit, "#H#");
}

void write_type_description(int unit, std::string_view typeline) {
  write_record(unit, "#H# The following data types are written in this section.");
  write_record(unit, "#DT# " + std::string(trim_right(typeline)));
}

// "#H# " and the header, for every header that is not blank and does not
// begin with NUL.
void write_header_lines(int unit, const std::optional<core::Span1<const std::string>>& headers) {
  if (!headers) return;
  for (int i = 1; i <= headers->size(); ++i) {
    const std::string& h = (*headers)(i);
    if (!h.empty() && h[0] == '\0') continue;
    const std::string text = one_line(h);
    if (trim_right(text).empty()) continue;
    write_record(unit, "#H# " + std::string(trim_right(text)));
  }
}

// The label columns of a section: the width of each label field, in order.
struct LabelColumns {
  int nlabels = 0;          // labels the caller gave; 0: no label line
  std::vector<int> widths;  // the entries of clformats in use

  // A value whose cell text is L characters long, at position iplace.
  // Each label and the blank after it are right-aligned in a field of the
  // value's width and its separator (L + 1), so that in a plain-text file
  // the label ends over the last character of its value; the first field
  // of a plain-text row is 5 narrower (L - 4) because "#CL# " takes those
  // columns. A complex value has two fields of half its text (L / 2, the
  // division rounding down). In packed ASCII the first field is not
  // narrowed. Files written so far, and readers that rely on the columns,
  // keep these widths: they are not to be "evened out".
  void add(int L, int iplace, bool pad, bool complex) {
    const bool first_txt = iplace == 1 && !pad;
    const int n = static_cast<int>(widths.size());
    if (!complex) {
      if (n < nlabels) widths.push_back(first_txt ? L - 4 : L + 1);
    } else if (n + 2 <= nlabels) {
      const int h = L / 2;
      widths.push_back(first_txt ? h - 4 : h + 1);
      widths.push_back(h + 1);
    }
  }
};

// "#CL# " and each label followed by one blank, right-aligned in its field.
// Without any label column no line is written. A field that would be
// narrower than one character takes the label at its own length.
void write_label_line(int unit, const LabelColumns& columns, core::Span1<const std::string> labels) {
  if (columns.widths.empty()) return;
  std::string CLFmt = "(A5";
  for (int w : columns.widths) {
    CLFmt += ",A";
    if (w >= 1) CLFmt += str::adjust_left(ftext::edit_i(w, 3));
  }
  CLFmt += ")";
  std::vector<std::string> texts;
  texts.reserve(columns.widths.size());
  for (int i = 1; i <= static_cast<int>(columns.widths.size()); ++i)
    texts.push_back(std::string(trim_right(one_line(labels(i)))) + " ");
  std::vector<ftext::FValue> values;
  values.reserve(texts.size() + 1);
  values.emplace_back(std::string_view("#CL# "));
  for (const std::string& t : texts) values.emplace_back(std::string_view(t));
  write_record(unit, ftext::EditFormat(CLFmt).line(values));
}

// --------------------------------------------------------------- value to text

// The file's six edit formats, each parsed when first used.
struct Formats {
  std::array<std::string, kElementTypes> text;
  std::array<std::optional<ftext::EditFormat>, kElementTypes> parsed;

  const ftext::EditFormat& of(ElementType t) {
    const auto k = static_cast<std::size_t>(t);
    if (!parsed[k]) parsed[k].emplace(trim_right(text[k]));
    return *parsed[k];
  }
};

struct FileState {
  int unit = 0;
  int NSections = 0;
};

// The six formats and the access word of a registered file.
void fetch_formats(std::string_view FileName, Formats& f, std::string& action) {
  using T = ElementType;
  auto at = [&](T t) { return &f.text[static_cast<std::size_t>(t)]; };
  m_iofiles::GetIOFileInfo(FileName, {.IFormat = at(T::Int),
                                      .RFormat = at(T::Real),
                                      .DFormat = at(T::Double),
                                      .CFormat = at(T::Complex),
                                      .DCFormat = at(T::DComplex),
                                      .SFormat = at(T::String),
                                      .FileAction = &action});
}

// The text of a text value: without leading and trailing blanks, kept to
// 80 characters. A longer value is reported (when `warn`) and cut.
std::string prepared_text(std::string_view value, std::string_view routine, bool warn = true) {
  const std::string text = one_line(value);
  if (warn && trim_right(text).size() > static_cast<std::size_t>(kCellWidth)) {
    m_errormod::errorsm("Warning: String argument is too long in " + std::string(routine) + ". Will be truncated.",
                        0);
  }
  return std::string(trim_right(str::adjust_left(text).substr(0, kCellWidth)));
}

// One value as the text of its cell, appended to a line. A text value is
// prepared without its warning, which the taking of the values gave.
struct CellWriter {
  bool pad = false;
  Formats* formats = nullptr;
  std::string_view routine;
  mutable std::string token;  // the packed token of a value

  void operator()(std::string& out, std::int32_t v) const {
    if (!pad) return formats->of(ElementType::Int).append_line(out, {std::int64_t{v}});
    m_padio::wrpadisc(token, v);
    out += token;
  }
  void operator()(std::string& out, float v) const {
    if (!pad) return formats->of(ElementType::Real).append_line(out, {double(v)});
    m_padio::wrpadrsc(token, kNPack, v);
    out += token;
  }
  void operator()(std::string& out, double v) const {
    if (!pad) return formats->of(ElementType::Double).append_line(out, {v});
    m_padio::wrpaddsc(token, kNPack, v);
    out += token;
  }
  void operator()(std::string& out, std::complex<float> v) const {
    if (!pad) return formats->of(ElementType::Complex).append_line(out, {double(v.real()), double(v.imag())});
    m_padio::wrpadcsc(token, kNPack, v);
    out += token;
  }
  void operator()(std::string& out, std::complex<double> v) const {
    if (!pad) return formats->of(ElementType::DComplex).append_line(out, {v.real(), v.imag()});
    m_padio::wrpadxsc(token, kNPack, v);
    out += token;
  }
  void operator()(std::string& out, const std::string& v) const {
    const std::string text = prepared_text(v, routine, false);
    if (!pad) return formats->of(ElementType::String).append_line(out, {std::string_view(text)});
    m_padio::wrpadssc(token, text);
    out += token;
  }
};

// ------------------------------------------------------ WriteData, WriteArrayData

// The state of one WriteData or WriteArrayData call, shared by its inner
// procedures: the values taken, the type list and the label columns.
//
// A call makes every check, warning and failure that its values can give
// while it takes them, before it writes its first line: each text value is
// prepared (and reported when too long) and the first row of every column
// is made into its cell text (which parses the format and measures the
// label field). The rows are then made and written one at a time.
struct TableCall {
  std::string_view routine;  // "WriteData" or "WriteArrayData"
  std::string_view FileName;
  bool arrays = false;  // WriteArrayData: the row count comes from the position-1 array
  FileKind kind;
  Formats formats;
  std::array<bool, kPositions + 1> ispresent{};
  int NData = 0;
  int maxdata = 1;
  std::vector<WriteColumn::Ref> columns;  // positions 1..NData
  std::deque<std::string> texts;          // text values of WriteData, held for the row
  std::string typeline;
  LabelColumns labels;

  CellWriter writer() { return CellWriter{kind.pad, &formats, routine, {}}; }

  void checkforerrors(int iplace, int nelements, std::string_view typeword) {
    if (ispresent[static_cast<std::size_t>(iplace)]) {
      static const ftext::EditFormat place("(I2)");
      m_errormod::fatal("Error in WriteData multiple arguments in place " + place.line({std::int64_t{iplace}}) +
                        ".");
    }
    // Positions are visited in ascending order, so a new position that is
    // not the next one leaves a cell that no value would fill.
    if (iplace != NData + 1) {
      m_errormod::fatal("Error in " + std::string(routine) + ": no " + (arrays ? "array" : "value") +
                        " at position " + ftext::edit_i(NData + 1, 0) + " for file " + std::string(FileName) +
                        "; the positions must be filled from 1 without a gap.");
    }
    ispresent[static_cast<std::size_t>(iplace)] = true;
    ++NData;
    if (!arrays) {
      maxdata = 1;
    } else if (iplace == 1) {
      maxdata = nelements;
    } else if (nelements != maxdata) {
      m_errormod::fatal("Error in writearray: All arrays must be same size.");
    }
    typeline = std::string(trim_right(typeline)) + " " + std::string(typeword);
  }

  // Takes a column: the checks, the warnings of its text values, the cell
  // text of its first row (for the label fields), then the label fields.
  template <class Element>
  void setarg(core::Span1<const Element> arg, int iplace, ElementType t) {
    checkforerrors(iplace, arg.size(), type_word(t));
    const CellWriter w = writer();
    std::string first;
    for (int i = 1; i <= maxdata; ++i) {
      if constexpr (std::is_same_v<Element, std::string>) {
        prepared_text(arg(i), routine);  // the warning of a long text
      } else if (i > 1) {
        break;
      }
      if (i == 1) w(first, arg(1));
    }
    columns.emplace_back(arg);
    if (maxdata > 0) {
      const int L = static_cast<int>(trim_right(first).size());
      labels.add(L, iplace, kind.pad, words_per_value(t) == 2);
    }
  }

  void write_rows(int unit, bool WriteHD) {
    if (NData == 0) return;
    const CellWriter w = writer();
    std::string line;
    for (int i = 1; i <= maxdata; ++i) {
      line.clear();
      if (WriteHD) line += "#HD# ";
      for (const WriteColumn::Ref& c : columns) {
        const std::size_t start = line.size();
        std::visit([&](const auto& arg) { w(line, arg(i)); }, c);
        line.resize(start + trim_right(std::string_view(line).substr(start)).size());  // the cell without trailing blanks
        line += ' ';
      }
      write_record(unit, line);
    }
  }
};

// The part WriteData and WriteArrayData share once the values are taken: the
// new-section decision, the block, the header and label lines, the rows.
void write_table(TableCall& call, const WriteDataOptions& options) {
  const bool WriteHD = options.WriteHD.value_or(false);
  const bool NewSection = options.NewSection.value_or(false);
  FileState fs;
  m_iofiles::GetIOFileInfo(call.FileName, {.UnitNumber = &fs.unit, .NSections = &fs.NSections});
  int n = fs.NSections;

  const bool typed = !trim_right(call.typeline).empty();
  if (m_iofiles::writingnewsection(call.FileName, call.typeline) || NewSection) {
    check_room_for_section(call.routine, call.FileName, n);
    n = n + 1;
    write_block_start(fs.unit, n, call.kind.word());
    // WriteArrayData always describes the types, WriteData only when it has values.
    if (call.arrays || typed) write_type_description(fs.unit, call.typeline);
    write_header_lines(fs.unit, options.headers);
    if (options.columnlabels) write_label_line(fs.unit, call.labels, *options.columnlabels);
    m_iofiles::setiofileinfo(call.FileName, {.DataTypeLine = call.typeline, .NSections = n});
  } else if (options.headers && call.NData == 0) {
    write_header_lines(fs.unit, options.headers);
    if (!call.arrays) m_iofiles::setiofileinfo(call.FileName, {.DataTypeLine = call.typeline});
  }
  call.write_rows(fs.unit, WriteHD);
}

// Steps shared up to the taking of the values: file type, open, formats and
// the refusal of a file opened for reading.
void begin_table(TableCall& call, const WriteDataOptions& options) {
  if (!take_file_type(options.FileType, call.kind)) m_errormod::fatal("Error: Illegal file type passed to WriteData");
  openfl(call.FileName, {.Status = "REPLACE", .Action = "WRITE"});
  std::string action;
  fetch_formats(call.FileName, call.formats, action);
  refuse_if_reading(call.FileName, action);
  if (options.columnlabels) call.labels.nlabels = options.columnlabels->size();
}

// ------------------------------------------------------------------- Write2D

// What distinguishes the members of the Write2D family.
struct Member2D {
  std::string_view typetext;  // text of the "#DT#" line before the sizes
  ElementType type;
};

template <class T>
void write2d(std::string_view FileName, const datafile::Array2<T>& a, const Write2DOptions& options,
             const Member2D& m) {
  constexpr bool is_text = std::is_same_v<T, std::string>;
  const bool WriteHD = options.WriteHD.value_or(false);
  FileKind kind;
  if (!is_text && !take_file_type(options.FileType, kind)) m_errormod::fatal("Illegal FileType passed to Write2D.");

  openfl(FileName);
  Formats formats;
  std::string action;
  fetch_formats(FileName, formats, action);
  refuse_if_reading(FileName, action);
  FileState fs;
  m_iofiles::GetIOFileInfo(FileName, {.UnitNumber = &fs.unit, .NSections = &fs.NSections});
  const int n = fs.NSections;
  check_room_for_section(is_text ? "WriteString2D" : "Write2D", FileName, n);
  const ftext::EditFormat* fmt = kind.pad ? nullptr : &formats.of(m.type);

  const int r = a.rows();
  const int c = a.cols();
  const int unit = fs.unit;
  write_block_start(unit, n + 1, is_text ? std::nullopt : std::optional<std::string_view>(kind.word()));
  static const ftext::EditFormat sizes("(A,I4,I4)");
  write_record(unit, sizes.line({m.typetext, std::int64_t{r}, std::int64_t{c}}));
  write_record(unit, "#H# File is organized as follows:  Array(1,i)     Array(1,i+1)    Array(1,i+2)  . . .");
  write_record(unit, "#H#                                Array(2,i)");
  for (int k = 0; k < 3; ++k) write_record(unit, "#H#                                     .");

  if (options.headers) {
    WriteData(FileName, std::span<const WriteValue>(), {.headers = options.headers});
  }

  // Each row is made in full, then written as one record.
  const CellWriter w{kind.pad, &formats, "Write2D", {}};
  std::string line;
  for (int i = 1; i <= r; ++i) {
    line.clear();
    if (!kind.pad && WriteHD) line += "#HD# ";
    for (int j = 1; j <= c; ++j) {
      if constexpr (is_text) {
        const std::string text = one_line(a(i, j));
        fmt->append_line(line, {str::trimmed(text)});
        line += "  ";
      } else if (kind.pad) {
        const std::size_t start = line.size();
        w(line, a(i, j));
        line.resize(start + trim_right(std::string_view(line).substr(start)).size());
        line += ' ';
      } else {
        w(line, a(i, j));
      }
    }
    write_record(unit, line);
  }
  m_iofiles::setiofileinfo(FileName, {.NSections = n + 1});
}

}  // namespace

void WriteData(std::string_view FileName, std::span<const WriteValue> values, const WriteDataOptions& options) {
  const ftext::UnitsLock lock;
  TableCall call;
  call.routine = "WriteData";
  call.FileName = FileName;
  begin_table(call, options);
  visit_slots(values, "WriteData", [&](const WriteValue& v) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::string_view>) {
            const std::string& s = call.texts.emplace_back(x);
            call.setarg(core::Span1<const std::string>(&s, 1), v.position, v.type());
          } else {
            call.setarg(core::Span1<const X>(&x, 1), v.position, v.type());
          }
        },
        v.ref);
  });
  write_table(call, options);
}

void WriteArrayData(std::string_view FileName, std::span<const WriteColumn> columns,
                    const WriteDataOptions& options) {
  const ftext::UnitsLock lock;
  TableCall call;
  call.routine = "WriteArrayData";
  call.FileName = FileName;
  call.arrays = true;
  call.maxdata = 0;
  begin_table(call, options);
  visit_slots(columns, "WriteArrayData",
              [&](const WriteColumn& col) { std::visit([&](const auto& a) { call.setarg(a, col.position, col.type()); },
                                                       col.ref); });
  write_table(call, options);
}

void WriteString2D(std::string_view FileName, const datafile::Array2<std::string>& stringarray,
                   const Write2DOptions& options) {
  const ftext::UnitsLock lock;
  write2d(FileName, stringarray, options, {"#DT# 2D string array with sizes ", ElementType::String});
}

void WriteDComplex2D(std::string_view FileName, const datafile::Array2<std::complex<double>>& dcomplexarray,
                     const Write2DOptions& options) {
  const ftext::UnitsLock lock;
  write2d(FileName, dcomplexarray, options, {"#DT# 2D double complex array with sizes ", ElementType::DComplex});
}

void WriteComplex2D(std::string_view FileName, const datafile::Array2<std::complex<float>>& complexarray,
                    const Write2DOptions& options) {
  const ftext::UnitsLock lock;
  write2d(FileName, complexarray, options, {"#DT# 2D complex array with sizes ", ElementType::Complex});
}

void writedouble2d(std::string_view FileName, const datafile::Array2<double>& doublearray,
                   const Write2DOptions& options) {
  const ftext::UnitsLock lock;
  write2d(FileName, doublearray, options, {"#DT# 2D double array with sizes ", ElementType::Double});
}

void WriteReal2D(std::string_view FileName, const datafile::Array2<float>& realarray, const Write2DOptions& options) {
  const ftext::UnitsLock lock;
  write2d(FileName, realarray, options, {"#DT# 2D real array with sizes ", ElementType::Real});
}

void WriteInt2D(std::string_view FileName, const datafile::Array2<std::int32_t>& intarray,
                const Write2DOptions& options) {
  const ftext::UnitsLock lock;
  write2d(FileName, intarray, options, {"#DT# 2D integer array with sizes ", ElementType::Int});
}

}  // namespace m_iomod
