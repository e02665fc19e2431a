#include "datafile/iomod_scan.h"

#include <cstdint>

#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/units.h"

namespace m_iomod {

namespace {

constexpr std::size_t kScanWidth = 1000;  // line width of the section and look-ahead scans
constexpr std::size_t kTypeWidth = 200;   // type text and classified line, as read
constexpr std::size_t kNameWidth = 300;   // file name and lines of a read-error report

using str::adjust_left;
using str::trim_right;

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// The characters of a comment set up to its last non-blank one.
std::string_view comment_set(const std::optional<std::string_view>& given, std::size_t width) {
  return trim_right(given ? given->substr(0, width) : std::string_view("#!cC"));
}

bool starts(std::string_view s, std::string_view marker) { return s.substr(0, marker.size()) == marker; }

int unit_of(std::string_view FileName) {
  int unit = 0;
  m_iofiles::GetIOFileInfo(FileName, {.UnitNumber = &unit});
  return unit;
}

// The next line, cut to `width` (the rest of a longer line is skipped).
int next_line(int unit, std::string& line, std::size_t width) {
  const int status = ftext::read_line(unit, line);
  if (status == ftext::kIoOk && line.size() > width) line.resize(width);
  return status;
}

// The scanners' report of a failed read; the last line ends the run.
[[noreturn]] void scan_read_failed(std::string_view routine, std::string_view FileName, int status) {
  m_errormod::errorsm("Error ocurred in " + std::string(routine), 0);
  m_errormod::errorsm("while reading from file " + std::string(trim_right(adjust_left(FileName))) + ".", 0);
  m_errormod::fatal("Error: " + ftext::edit_i(status, 5));
}

// The next line of a scan of FileName, cut to `width`: false at the end of
// the file, which is then recorded; a failed read ends the run. `whole`
// receives the line as the file holds it (a view of the unit's copy).
bool scan_line(std::string_view routine, std::string_view FileName, int unit, std::string_view& whole) {
  const int status = ftext::read_line_view(unit, whole);
  if (status == ftext::kEnd) {
    m_iofiles::setiofileinfo(FileName, {.EOFReached = true});
    return false;
  }
  if (status != ftext::kIoOk) scan_read_failed(routine, FileName, status);
  return true;
}

// What a header scan makes of a line (the left-adjusted text, its first
// four characters deciding a marker).
enum class Kind { kSection, kType, kFormat, kRow, kBlank, kComment };

Kind kind_of(std::string_view line, std::string_view cset) {
  const std::string_view t = adjust_left(line).substr(0, kTypeWidth);
  if (!t.empty() && t[0] == '#') {  // every marker begins so
    if (starts(t, "#SN#")) return Kind::kSection;
    if (starts(t, "#DT#")) return Kind::kType;
    if (starts(t, "#DF#")) return Kind::kFormat;
    if (starts(t, "#HD#")) return Kind::kRow;
  }
  if (blank(t)) return Kind::kBlank;
  return cset.find(t[0]) != std::string_view::npos ? Kind::kComment : Kind::kRow;
}

// Lines the scan passes without a trace in the rows or the sections.
bool passed(Kind k) { return k == Kind::kBlank || k == Kind::kComment || k == Kind::kFormat; }

// A line cut to `width` must keep what the scan makes of it: a row or a
// marker that the cut would hide, or a marker it would break, is refused.
void check_cut_line(std::string_view FileName, int unit, std::string_view whole, std::size_t width,
                    std::string_view cset) {
  if (whole.size() <= width) return;
  const Kind cut = kind_of(whole.substr(0, width), cset);
  const Kind full = kind_of(whole, cset);
  if (cut == full || (passed(cut) && passed(full))) return;
  refuse_cut(FileName, ftext::line_number(unit) - 1, Cut::kBeyondLine, width);
}

// ReadHeaders into a text of its own or into a view of the unit's line.
template <class Text>
void read_headers(std::string_view FileName, const m_iofiles::IOFile* record, Text& Line, int LineWidth,
                  const ReadHeadersOptions& options, std::string_view* whole_row) {
  const std::string_view cset = comment_set(options.cmtchars, 10);
  const auto width = static_cast<std::size_t>(LineWidth > 0 ? LineWidth : 0);
  int k = 0;
  int unit = 0;
  int n = 0;
  if (record != nullptr) {
    unit = record->UnitNumber;
    n = record->NSections;
  } else {
    m_iofiles::GetIOFileInfo(FileName, {.UnitNumber = &unit, .NSections = &n});
  }
  const int before = n;  // the count as stored

  for (;;) {
    // A read that meets the end of the file leaves Line as it was.
    std::string_view whole;
    if (!scan_line("ReadHeaders", FileName, unit, whole)) return;
    check_cut_line(FileName, unit, whole, width, cset);
    Line = whole.substr(0, width);

    const std::string_view left = adjust_left(Line);
    const Kind kind = kind_of(Line, cset);
    if (kind == Kind::kSection) {
      ++n;
      m_iofiles::setiofileinfo(FileName, {.NSections = n});
      continue;
    }
    if (kind == Kind::kType) {
      // Taken from the left-adjusted line, so an indented type line reads
      // like one that is not.
      const std::string type(adjust_left(left.substr(4)).substr(0, kTypeWidth));
      m_iofiles::setiofileinfo(FileName, {.DataTypeLine = type});
      continue;
    }
    if (kind == Kind::kFormat || kind == Kind::kBlank) continue;
    if (kind == Kind::kComment) {
      ++k;
      if (options.headers && k <= options.headers->lines.size()) {
        std::string h(trim_right(left));
        if (options.headers->width) h.resize(static_cast<std::size_t>(*options.headers->width > 0 ? *options.headers->width : 0), ' ');
        options.headers->lines(k) = std::move(h);
      }
      continue;
    }
    if (whole_row != nullptr) *whole_row = whole;
    break;
  }
  if (n == 0) n = 1;
  if (n != before) m_iofiles::setiofileinfo(FileName, {.NSections = n});
}

}  // namespace

void refuse_cut(std::string_view FileName, long line, Cut cut, std::size_t limit) {
  const std::string where = "Error: Line " + ftext::edit_i(line, 0) + " of file " + std::string(trim_right(FileName));
  const std::string chars = ftext::edit_i(static_cast<std::int64_t>(limit), 0) + " characters read of a ";
  switch (cut) {
    case Cut::kValueAtLine:
      m_errormod::fatal(where + " is longer than the " + chars + "line, and a value is cut there.");
    case Cut::kBeyondLine:
      m_errormod::fatal(where + " is longer than the " + chars + "line, and what it holds lies beyond them.");
    case Cut::kValueAtWord:
    default:
      m_errormod::fatal(where + " holds a value longer than the " + chars + "word.");
  }
}

void ReadHeaders(std::string_view FileName, std::string& Line, int LineWidth, const ReadHeadersOptions& options) {
  const ftext::UnitsLock lock;
  read_headers(FileName, nullptr, Line, LineWidth, options, nullptr);
}

void ReadHeaders(std::string_view FileName, std::string_view& Line, int LineWidth,
                 const ReadHeadersOptions& options) {
  const ftext::UnitsLock lock;
  read_headers(FileName, nullptr, Line, LineWidth, options, nullptr);
}

void ReadHeaders(std::string_view FileName, const m_iofiles::IOFile& record, std::string_view& Line, int LineWidth,
                 const ReadHeadersOptions& options, std::string_view* whole) {
  const ftext::UnitsLock lock;
  read_headers(FileName, &record, Line, LineWidth, options, whole);
}

void ReadToSection(std::string_view FileName, std::int32_t SectionNumber) {
  const ftext::UnitsLock lock;
  const int unit = unit_of(FileName);
  ftext::rewind(unit);
  int c = 0;
  for (;;) {
    std::string_view line;
    if (!scan_line("ReadToSection", FileName, unit, line)) return;
    const bool section = starts(adjust_left(line.substr(0, kScanWidth)), "#SN#");
    // A section line that the cut would hide or break would move every section after it.
    if (line.size() > kScanWidth && section != starts(adjust_left(line), "#SN#")) {
      refuse_cut(FileName, ftext::line_number(unit) - 1, Cut::kBeyondLine, kScanWidth);
    }
    if (section) ++c;
    if (c == SectionNumber) {
      m_iofiles::setiofileinfo(FileName, {.NSections = c});
      return;
    }
  }
}

bool NextLineIsData(std::string_view FileName, std::optional<std::string_view> cmtchars) {
  const ftext::UnitsLock lock;
  const std::string_view cset = comment_set(cmtchars, 20);
  int unit = 0;
  bool eof = false;
  m_iofiles::GetIOFileInfo(FileName, {.UnitNumber = &unit, .EOFReached = &eof});
  if (eof) return false;

  std::string line;
  const int status = next_line(unit, line, kScanWidth);
  bool data = false;
  if (status == ftext::kIoOk) {
    const std::string_view t = trim_right(adjust_left(line)).substr(0, 20);
    if (starts(t, "#SN#") || starts(t, "#DT#")) {
      data = false;
    } else if (starts(t, "#HD#")) {
      data = true;
    } else if (starts(t, "#DF#") || t.empty()) {
      data = false;
    } else {
      data = cset.find(t[0]) == std::string_view::npos;
    }
  } else if (status != ftext::kEnd) {
    scan_read_failed("NextLineIsData", FileName, status);
  }
  ftext::backspace(unit);
  return data;
}

std::int32_t numberoflines(std::string_view FileName) {
  const ftext::UnitsLock lock;
  std::string line;
  ReadHeaders(FileName, line, 200);
  const int unit = unit_of(FileName);
  ftext::backspace(unit);
  std::int32_t count = 0;
  for (;;) {
    const int status = ftext::read_line(unit, line);
    if (status == ftext::kEnd) break;
    if (status != ftext::kIoOk) ftext::io_fail_unit(unit, "read failed while counting lines");
    // The count is an int32 that callers size tables with and loop up to.
    if (count == INT32_MAX - 1) ftext::io_fail_unit(unit, "more lines than a count can hold");
    ++count;
  }
  ftext::rewind(unit);
  return count;
}

bool endoffile(std::string_view FileName) {
  const ftext::UnitsLock lock;
  bool eof = false;
  m_iofiles::GetIOFileInfo(FileName, {.EOFReached = &eof});
  return eof;
}

namespace {
// A character read that the caller does not check: anything but a
// character, a line end or the end of the file ends the run.
int word_char(int unit, char& c) {
  const int status = ftext::read_char(unit, c);
  if (status != ftext::kIoOk && status != ftext::kEor && status != ftext::kEnd)
    ftext::io_fail_unit(unit, "read failed");
  return status;
}

// Sets the flag of the end that a read's `status` stands for, if any; true
// when it stands for the end of the record or of the file.
bool at_an_end(int status, bool& AtEndOfRecord, bool& AtEndOfFile) {
  if (status == ftext::kEnd) {
    AtEndOfFile = true;
  } else if (status == ftext::kEor) {
    AtEndOfRecord = true;
  } else {
    return false;
  }
  return true;
}
}  // namespace

void readnextword(std::int32_t UnitNumber, std::string& Word, int WordWidth, std::int32_t& NChars, bool& IsComment,
                  bool& AtEndOfRecord, bool& AtEndOfFile, std::string_view commentcharacters) {
  const ftext::UnitsLock lock;
  NChars = 0;
  IsComment = false;
  AtEndOfRecord = false;
  AtEndOfFile = false;
  Word.clear();
  const auto width = static_cast<std::size_t>(WordWidth > 0 ? WordWidth : 0);
  const char comment = commentcharacters.empty() ? ' ' : commentcharacters[0];

  char c = ' ';
  do {
    if (at_an_end(word_char(UnitNumber, c), AtEndOfRecord, AtEndOfFile)) return;
  } while (c == ' ');

  if (width > 0) Word += c;
  if (c == comment) {
    IsComment = true;
    ftext::skip_line(UnitNumber);
    return;
  }
  NChars = 1;
  for (;;) {
    if (at_an_end(word_char(UnitNumber, c), AtEndOfRecord, AtEndOfFile)) return;
    if (c == ' ') return;
    if (Word.size() < width) Word += c;
    ++NChars;
  }
}

void StripHDLine(std::int32_t UnitNumber, bool& IsComment, bool& AtEndOfRecord, bool& AtEndOfFile) {
  const ftext::UnitsLock lock;
  IsComment = false;
  AtEndOfRecord = false;
  AtEndOfFile = false;
  std::string s;
  const int status = ftext::read_chars(UnitNumber, 4, s);
  if (at_an_end(status, AtEndOfRecord, AtEndOfFile)) return;
  if (status != ftext::kIoOk) ReadError({.UnitNumber = UnitNumber, .RoutineName = "StripHDLine", .ErrorCode = status});
  if (s == "#HD#") return;
  if (!s.empty() && s[0] == '#') {
    IsComment = true;
    return;
  }
  ReadError({.UnitNumber = UnitNumber, .RoutineName = "StripHDLine"});
  AtEndOfRecord = true;
}

void ReadError(const ReadErrorOptions& options) {
  const ftext::UnitsLock lock;
  std::string name;
  if (options.FileName) {
    name = std::string(options.FileName->substr(0, kNameWidth));
  } else if (options.UnitNumber) {
    // A unit with no file open on it is shown by its number.
    name = ftext::name_of_unit(*options.UnitNumber).value_or("on unit " + ftext::edit_i(*options.UnitNumber, 0));
  } else {
    m_errormod::fatal("ReadError called without either FileName or UnitNumber present.");
  }

  core::Array1<std::string> lines(options.RoutineName ? 3 : 2);
  lines(1) = "READ ERROR:";
  if (options.ErrorCode) lines(1) += " " + ftext::edit_i(*options.ErrorCode, 0);
  lines(2) = "Read error occured while reading from file " + std::string(trim_right(name)) + ".";
  if (options.RoutineName)
    lines(3) = "This error occured inside the " + std::string(trim_right(*options.RoutineName)) + " routine.";
  // Each report line is a text of 300 characters: a longer one is cut.
  for (int i = 1; i <= lines.size(); ++i) {
    if (lines(i).size() > kNameWidth) lines(i).resize(kNameWidth);
  }
  m_errormod::errormm(lines);
}

}  // namespace m_iomod
