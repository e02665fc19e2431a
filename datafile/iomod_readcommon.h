// Helpers shared by ReadData and ReadArrayData: the start of a read, the
// file-type and comment arguments, the section's type words, the words of a data row, and the one
// converter of a row word into a value of each element type.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/onebased.h"
#include "datafile/iomod_slots.h"
#include "datafile/m_iofiles.h"

namespace m_iomod::readcommon {

inline constexpr int kLineWidth = 1000;  // characters of a line looked at
inline constexpr int kMaxWords = 20;     // words kept per row
inline constexpr int kWordWidth = 80;    // characters kept per word
inline constexpr int kMaxTypes = 10;     // type words kept per type line
inline constexpr int kTypeWidth = 20;    // characters kept per type word
inline constexpr int kTypeLineWidth = 120;

// The start of a read of FileName: the file is opened for reading unless it
// is open already (a failed open shows `errormessage`), a file open for
// writing is fatal, and with `Section` other than the current section the
// file is moved to that section. Returns the unit and the section read.
struct ReadStart {
  int unit = 0;
  int section = 1;
};
ReadStart start_read(std::string_view FileName, std::optional<int> Section,
                     std::optional<core::Span1<const std::string>> errormessage);

// True for "PAD", false for "TXT" (the default); any other word is fatal.
// Only the first 10 characters of the left-adjusted word count.
bool file_type_is_pad(std::optional<std::string_view> FileType);

// The comment set cut or blank-padded to 10 characters.
std::string comment_field(std::optional<std::string_view> CommentChars, std::string_view fallback);

// The registry record of FileName; an unregistered name ends the run with
// the registry's message. Records stay in place while no file is removed.
const m_iofiles::IOFile& record_of(std::string_view FileName);

// The type words of the current section of FileName: datatypes(k) is the
// k-th word of the section's type line (its first 120 characters), cut to
// 20 characters, or "Unknown" beyond the line's words.
class TypeWords {
 public:
  std::string_view datatypes(int k) const {
    if (k < 1 || k > ntypes) return "Unknown";
    const Word& w = words_[static_cast<std::size_t>(k - 1)];
    return std::string_view(line_.data() + w.first, w.size);
  }
  int ntypes = 0;  // 0: the section declares no types

 private:
  friend TypeWords section_type_words(const m_iofiles::IOFile& file);
  struct Word {
    std::uint8_t first, size;
  };
  std::array<char, kTypeLineWidth> line_;  // set up to the words' end
  std::array<Word, kMaxTypes> words_;      // 1..ntypes set
};
TypeWords section_type_words(std::string_view FileName);
TypeWords section_type_words(const m_iofiles::IOFile& file);  // of the file's registry record

// The words of a data row: left-adjusted, a "#HD#" prefix removed, split at
// blanks and tabs into at most 20 words, each cut to 80 characters, all
// from the first 1000 characters of the line. The words are views of the
// line split: they live as long as it does.
struct RowWords {
  std::array<std::string_view, kMaxWords> words;  // 1..nwords set
  int nwords = 0;
  std::string_view line;  // the line as split, whole
  std::string_view args(int k) const { return words[static_cast<std::size_t>(k - 1)]; }
  // Word k as the line holds it: longer than args(k) where a limit cut it.
  std::string_view whole_word(int k) const;
  // Whether words stand past the first 1000 characters.
  bool goes_on() const;
};
RowWords split_row(std::string_view line);
void split_row(std::string_view line, RowWords& row);  // the same into `row`

// Where a word was read, for the message of a word that does not convert.
struct WordOrigin {
  std::string_view FileName;
  long line = 0;
  std::string_view type;  // type word named in the message; empty: the target's own
  std::size_t whole = 0;  // the length of the word as the line holds it, when a limit cut it
};

// The one converter of a row word, which stands for its 80-character cell
// (the word blank-padded). Plain text: a free-form read of the cell (a text
// ends at a comma or slash unless quoted); a word that is no valid value of
// the type ends the run through the file layer. PAD: the token decoders, 8
// characters per real token.
void convert_word(std::string_view word, bool pad, std::int32_t& value, const WordOrigin& at);
void convert_word(std::string_view word, bool pad, float& value, const WordOrigin& at);
void convert_word(std::string_view word, bool pad, double& value, const WordOrigin& at);
// Texts are cut or blank-padded to `width` (width < 0: kept at their length).
void convert_word(std::string_view word, bool pad, std::string& value, int width, const WordOrigin& at);

// The limits never alter a value: word k of `row`, about to be read as a
// value of type `t` (a text of `width` characters), is refused when the cut
// at the limit of the line or of the word gives another value than the
// word whole would (or only one of them reads).
void check_cut(const RowWords& row, int k, ElementType t, bool pad, int width, const WordOrigin& at);
// A row too short for the `needed` words the caller takes is refused as cut
// when the rest of its words lie past the limit of the line.
void check_beyond(const RowWords& row, int needed, const WordOrigin& at);

// What was read and why it failed, for a message: at most 80 bytes of the
// word, then its length (`whole`, when a limit cut the word to `word`).
std::string cannot_read(std::string_view word, std::string_view type, std::size_t whole = 0);

// "(I2)" of a position, as the "multiple arguments in place" messages show it.
std::string place_text(int iplace);

}  // namespace m_iomod::readcommon
