// Helpers shared by ReadData and ReadArrayData: the start of a read, the
// file-type and comment arguments, the section's type words, the words of a data row, and the one
// converter of a row word into a value of each element type.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/onebased.h"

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

// The type words of the current section of FileName.
struct TypeWords {
  core::Array1<std::string> datatypes = core::Array1<std::string>(kMaxTypes, "Unknown");
  int ntypes = 0;  // 0: the section declares no types
};
TypeWords section_type_words(std::string_view FileName);

// The words of a data row: left-adjusted, a "#HD#" prefix removed, split at
// blanks and tabs into at most 20 words of 80 characters.
struct RowWords {
  core::Array1<std::string> args = core::Array1<std::string>(kMaxWords);
  int nwords = 0;
};
RowWords split_row(std::string_view line);

// Where a word was read, for the message of a word that does not convert.
struct WordOrigin {
  std::string_view FileName;
  long line = 0;
  std::string_view type;  // type word named in the message; empty: the target's own
};

// The one converter of a row word. Plain text: a free-form read of the word
// (a text ends at a comma or slash unless quoted); a word that is no valid
// value of the type ends the run through the file layer. PAD: the token
// decoders, 8 characters per real token.
void convert_word(const std::string& word, bool pad, std::int32_t& value, const WordOrigin& at);
void convert_word(const std::string& word, bool pad, float& value, const WordOrigin& at);
void convert_word(const std::string& word, bool pad, double& value, const WordOrigin& at);
// Texts are cut or blank-padded to `width` (width < 0: kept at their length).
void convert_word(const std::string& word, bool pad, std::string& value, int width, const WordOrigin& at);

// "(I2)" of a position, as the "multiple arguments in place" messages show it.
std::string place_text(int iplace);

}  // namespace m_iomod::readcommon
