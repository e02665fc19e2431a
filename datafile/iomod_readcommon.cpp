/*
 * Shared helpers behind ReadData and ReadArrayData. A read begins with start_read, which opens the
 * file, refuses one open for writing and moves to the asked section. A row line is then split with
 * split_row, and the section's type words are taken with section_type_words. Each word is checked
 * with check_cut before convert_word turns it into a value, either free-form or through the PAD
 * token decoders. Every failure ends the run, through m_errormod::fatal, ftext::io_fail or
 * refuse_cut.
 */
#include "datafile/iomod_readcommon.h"

#include <algorithm>
#include <cstring>

#include "core/stop.h"
#include "datafile/iomod_open.h"
#include "datafile/iomod_scan.h"
#include "datafile/keywords.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_padio.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/listread.h"
#include "ftext/units.h"

namespace m_iomod::readcommon {

namespace {

// Characters of a PAD real or double token that the decoders are told to read.
constexpr int kPackLength = 8;

// The origin's type word is named when it is set, else the converter's own; trailing blanks of the
// file name are dropped.
[[noreturn]] void bad_value(std::string_view word, std::string_view type, const WordOrigin& at) {
  ftext::io_fail(str::trim_right(at.FileName), at.line,
                 cannot_read(word, at.type.empty() ? type : at.type, at.whole));
}

void read_text(std::string_view word, ftext::ListTarget target, std::string_view type, const WordOrigin& at) {
  // Any status other than zero from the free-form read ends the run with the word and its origin.
  if (ftext::read_list_one(word, target) != 0) bad_value(word, type, at);
}

// The 80-character cell of a word. A number reads the same from the word
// alone; a text or a packed token is taken from the cell.
std::string cell_of(std::string_view word) {
  std::string cell(word);
  cell.resize(kWordWidth, ' ');
  return cell;
}

}  // namespace

ReadStart start_read(std::string_view FileName, std::optional<int> Section,
                     std::optional<core::Span1<const std::string>> errormessage) {
  // The file must already exist, and it is opened only for reading; `errormessage` is shown if the
  // open fails.
  openfl(FileName, {.Status = "OLD", .Position = std::nullopt, .Action = "READ", .errormessage = errormessage});

  ReadStart start;
  const m_iofiles::IOFile& f = record_of(FileName);
  start.unit = f.UnitNumber;
  // A file where no "#SN#" line has been passed yet counts as being in section 1.
  start.section = f.NSections == 0 ? 1 : f.NSections;
  // Only the first five characters of the action are compared, so any action beginning "WRITE" is
  // fatal.
  if (std::string_view(f.FileAction).substr(0, 5) == "WRITE") {
    m_errormod::fatal("Error in ReadData. File " + std::string(FileName) + " is already open for writing.");
  }
  if (Section) {
    // The file is moved only when the asked section differs from the current one. With the file in
    // section 2, Section 3 rescans to section 3, while Section 2 continues where the last read
    // stopped.
    if (*Section != start.section) ReadToSection(FileName, *Section);
    start.section = *Section;
  }
  return start;
}

bool file_type_is_pad(std::optional<std::string_view> FileType) {
  if (!FileType) return false;
  if (const std::optional<bool> pad = datafile::is_pad(*FileType, 10)) return *pad;
  m_errormod::fatal("Error: Illegal file type passed to WriteData");
}

std::string comment_field(std::optional<std::string_view> CommentChars, std::string_view fallback) {
  std::string set(CommentChars ? *CommentChars : fallback);
  // For example, "#!cC*" gains five blanks, and a set longer than 10 characters loses its tail.
  set.resize(10, ' ');
  return set;
}

const m_iofiles::IOFile& record_of(std::string_view FileName) {
  const int i = m_iofiles::indexiofile(FileName);
  if (i == 0) m_iofiles::GetIOFileInfo(FileName, {});  // the registry's message for an unknown file
  return m_iofiles::filestack(i);
}

TypeWords section_type_words(std::string_view FileName) { return section_type_words(record_of(FileName)); }

TypeWords section_type_words(const m_iofiles::IOFile& f) {
  // A file with no sections yet reads as "Unknown", which leaves ntypes at 0 and skips every type
  // check.
  std::string_view typeline = f.NSections > 0 ? std::string_view(f.DataTypeLine(f.NSections)) : "Unknown";
  typeline = typeline.substr(0, kTypeLineWidth);
  TypeWords t;
  if (str::trimmed(typeline) == "Unknown") return t;
  // The words are kept as places in a copy of the line: the registry's line
  // may change while the rows are read.
  std::copy(typeline.begin(), typeline.end(), t.line_.begin());
  const std::string_view line(t.line_.data(), typeline.size());
  std::array<std::string_view, kMaxTypes> words;
  t.ntypes = str::word_views(line, words, kTypeWidth, true);
  for (int k = 0; k < t.ntypes; ++k) {
    const auto w = static_cast<std::size_t>(k);
    // The offsets fit in a byte because the copied line is at most 120 characters.
    t.words_[w].first = static_cast<std::uint8_t>(words[w].data() - line.data());
    t.words_[w].size = static_cast<std::uint8_t>(words[w].size());
  }
  return t;
}

void split_row(std::string_view line, RowWords& row) {
  // Dropping "#HD#" lets a marked row be read like any other data row.
  std::string_view buffer = str::adjust_left(line.substr(0, kLineWidth));
  if (buffer.starts_with("#HD#")) buffer.remove_prefix(4);
  row.nwords = str::word_views(buffer, row.words, kWordWidth, false);
  // The whole line is kept, not the 1000-character cut, so whole_word and goes_on can look past
  // the limits.
  row.line = line;
}

std::string_view RowWords::whole_word(int k) const {
  const std::string_view w = args(k);
  // The word is a view into `line`, so its offset is found by subtracting pointers.
  const auto first = static_cast<std::size_t>(w.data() - line.data());
  // The whole word runs to the next blank or tab; a 95-character token cut to 80 gives 95 here.
  const std::size_t end = std::min(line.find_first_of(" \t", first), line.size());
  return line.substr(first, end - first);
}

bool RowWords::goes_on() const {
  // True only when a non-blank character stands at index 1000 or later.
  return line.size() > static_cast<std::size_t>(kLineWidth) &&
         line.find_first_not_of(" \t", kLineWidth) != std::string_view::npos;
}

namespace {

// Whether two words read as the same value of type t (a text of `width`).
template <class T>
bool same_number(std::string_view a, std::string_view b) {
  T x{};
  T y{};
  const int sa = ftext::read_list_one(a, &x);
  const int sb = ftext::read_list_one(b, &y);
  // If either read fails, the two count as the same only when both fail with the same status.
  if (sa != ftext::kIoOk || sb != ftext::kIoOk) return sa == sb;
  // The values are compared as bytes, so "1.0" and "1.00" read as the same value.
  return std::memcmp(&x, &y, sizeof(T)) == 0;
}

bool same_value(std::string_view cut, std::string_view whole, ElementType t, bool pad, int width) {
  // A packed real is read from its first 8 characters, which no cut reaches.
  if (pad) return t != ElementType::Int && t != ElementType::String;
  switch (t) {
    case ElementType::Int:
      return same_number<std::int32_t>(cut, whole);
    case ElementType::Real:
    case ElementType::Complex:
      return same_number<float>(cut, whole);
    case ElementType::Double:
    case ElementType::DComplex:
      return same_number<double>(cut, whole);
    case ElementType::String:
    default: {
      std::string x;
      std::string y;
      // The cut is read from its padded cell, as convert_word reads it, so both sides compare as
      // they would be converted.
      const int sa = ftext::read_list_one(cell_of(cut), ftext::TextTarget{&x, width});
      const int sb = ftext::read_list_one(whole, ftext::TextTarget{&y, width});
      return sa == sb && x == y;
    }
  }
}

}  // namespace

void check_cut(const RowWords& row, int k, ElementType t, bool pad, int width, const WordOrigin& at) {
  const std::string_view cut = row.args(k);
  const std::string_view whole = row.whole_word(k);
  // A word that no limit cut passes without being read.
  if (whole.size() == cut.size() || same_value(cut, whole, t, pad, width)) return;
  const auto end = static_cast<std::size_t>(cut.data() - row.line.data()) + cut.size();
  // A cut word that ends exactly at character 1000 was cut by the line limit; any other was cut by
  // the 80-character word limit.
  if (end == static_cast<std::size_t>(kLineWidth)) refuse_cut(at.FileName, at.line, Cut::kValueAtLine, kLineWidth);
  refuse_cut(at.FileName, at.line, Cut::kValueAtWord, kWordWidth);
}

void check_beyond(const RowWords& row, int needed, const WordOrigin& at) {
  // A short row is refused only when the 20-word cap did not stop the split and words stand past
  // character 1000.
  if (row.nwords < needed && row.nwords < kMaxWords && row.goes_on()) {
    refuse_cut(at.FileName, at.line, Cut::kBeyondLine, kLineWidth);
  }
}

std::string cannot_read(std::string_view word, std::string_view type, std::size_t whole) {
  word = str::trim_right(word);
  std::string shown = ftext::excerpt(word);
  // The length note is added only for a word that was cut and still fits the excerpt.
  if (whole > word.size() && word.size() <= ftext::kExcerptBytes) {
    shown += "... (" + std::to_string(whole) + " bytes in all)";
  }
  return "cannot read \"" + shown + "\" as a value of type " + std::string(type);
}

RowWords split_row(std::string_view line) {
  RowWords r;
  split_row(line, r);
  return r;
}

void convert_word(std::string_view word, bool pad, std::int32_t& value, const WordOrigin& at) {
  if (pad) {
    m_padio::rdpadisc(cell_of(word), value);
  } else {
    read_text(word, &value, "Int", at);
  }
}

void convert_word(std::string_view word, bool pad, float& value, const WordOrigin& at) {
  if (pad) {
    std::string token = cell_of(word);
    m_padio::rdpadrsc(token, kPackLength, value);
  } else {
    read_text(word, &value, "Real", at);
  }
}

void convert_word(std::string_view word, bool pad, double& value, const WordOrigin& at) {
  if (pad) {
    std::string token = cell_of(word);
    m_padio::rdpaddsc(token, kPackLength, value);
  } else {
    read_text(word, &value, "Double", at);
  }
}

void convert_word(std::string_view word, bool pad, std::string& value, int width, const WordOrigin& at) {
  if (pad) {
    // A negative width passes no width, so the decoded text keeps its own length.
    m_padio::rdpadssc(cell_of(word), value, width < 0 ? std::nullopt : std::optional<int>(width));
  } else {
    read_text(cell_of(word), ftext::TextTarget{&value, width}, "String", at);
  }
}

// Position 3, for example, is shown as " 3".
std::string place_text(int iplace) { return ftext::edit_i(iplace, 2); }

}  // namespace m_iomod::readcommon
