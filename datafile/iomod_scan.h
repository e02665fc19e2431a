// Scanning data files: header blocks, sections, line counts, words.
//
// The scanning state of a file (section count, the current section's type
// line, the end-of-file flag) lives in its registry record; the operations
// that take a name find the unit there. They read from wherever the file
// stands and never write to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/onebased.h"
#include "datafile/m_iofiles.h"

namespace m_iomod {

// A list of text fields to fill: element i is lines(i). A text stored in an
// element is cut to `width` when one is given, else kept whole.
struct TextList {
  core::Span1<std::string> lines;
  std::optional<int> width = std::nullopt;
};

struct ReadHeadersOptions {
  std::optional<std::string_view> cmtchars = std::nullopt;  // first 10 characters; default "#!cC"
  std::optional<TextList> headers = std::nullopt;           // receives the comment lines, in order
};

// Reads the header block at the file's position: counts its section lines,
// stores its type line, skips format, blank and comment lines (collecting
// the comments) and leaves the first data row in Line, as read and cut to
// LineWidth characters. At the end of the file the end-of-file flag is set
// and Line keeps what it held.
void ReadHeaders(std::string_view FileName, std::string& Line, int LineWidth,
                 const ReadHeadersOptions& options = {});
// The same with Line a view of the unit's copy of the line, valid while the
// file is only read (until it is written, closed or reopened).
void ReadHeaders(std::string_view FileName, std::string_view& Line, int LineWidth,
                 const ReadHeadersOptions& options = {});
// The same for a reader that holds the file's registry record already;
// `whole` (when given) receives the data row as the file holds it, before
// the cut to LineWidth.
void ReadHeaders(std::string_view FileName, const m_iofiles::IOFile& record, std::string_view& Line, int LineWidth,
                 const ReadHeadersOptions& options = {}, std::string_view* whole = nullptr);

// Rewinds the file and positions it just after its SectionNumber-th section
// line; sets the end-of-file flag when there are fewer sections.
void ReadToSection(std::string_view FileName, std::int32_t SectionNumber);

// Whether the next line is a data row, without consuming it. cmtchars: first
// 20 characters; default "#!cC".
bool NextLineIsData(std::string_view FileName,
                    std::optional<std::string_view> cmtchars = std::nullopt);

// The number of lines from the first data row at the file's position to the
// end of the file; leaves the file rewound.
std::int32_t numberoflines(std::string_view FileName);

// The file's end-of-file flag.
bool endoffile(std::string_view FileName);

// Reads the next blank-delimited word of the current line character by
// character. Word receives at most WordWidth characters of it, NChars counts
// them all. A word that starts with commentcharacters (one character) skips
// the rest of the line and reports a comment.
void readnextword(std::int32_t UnitNumber, std::string& Word, int WordWidth,
                  std::int32_t& NChars, bool& IsComment, bool& AtEndOfRecord,
                  bool& AtEndOfFile, std::string_view commentcharacters);

// Consumes the "#HD#" prefix of the current line.
void StripHDLine(std::int32_t UnitNumber, bool& IsComment, bool& AtEndOfRecord,
                 bool& AtEndOfFile);

// The readers' limits keep what a cut line or word would alter from being
// read: a value cut at the limit of a line, a row or marker that lies beyond
// it, a value cut at the limit of a word. Ends the run with a framed message
// naming the file, the line and the limit.
enum class Cut { kValueAtLine, kBeyondLine, kValueAtWord };
[[noreturn]] void refuse_cut(std::string_view FileName, long line, Cut cut, std::size_t limit);

struct ReadErrorOptions {
  std::optional<std::string_view> FileName = std::nullopt;
  std::optional<std::int32_t> UnitNumber = std::nullopt;
  std::optional<std::string_view> RoutineName = std::nullopt;
  std::optional<std::int32_t> ErrorCode = std::nullopt;
};

// Prints a framed read-error report and returns. Without FileName and
// UnitNumber it ends the run.
void ReadError(const ReadErrorOptions& options);

}  // namespace m_iomod
