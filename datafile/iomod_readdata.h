// ReadData: the next data line of a sectioned data file into up to ten
// typed values, one per position 1..10, checked against the section's type
// line. Each call continues where the previous ReadData or ReadArrayData
// call on the file stopped; the first call opens and registers the file.
//
//   m_iomod::ReadData("selfenergy.inp", {{1, &RunMode}}, {.errormessage = help});
//   m_iomod::ReadData(PoleFile, {{1, &rs}, {2, &egap}});
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/onebased.h"
#include "datafile/iomod_origins.h"
#include "datafile/iomod_scan.h"
#include "datafile/iomod_slots.h"

namespace m_iomod {

struct ReadDataOptions {
  std::optional<int> Section{};               // section to read from, counted by "#SN#" lines
  std::optional<TextList> headers{};          // receives the comment lines of the header block passed
  std::optional<int> ReadHD{};                // accepted; has no effect
  std::optional<std::string_view> CommentChars{};  // first 10 characters; default "#!cC*"
  int* EndOfSection = nullptr;              // set to 1 when no further data line of the section is found
  std::optional<std::string_view> FileType{};      // "TXT" (default) or "PAD", any case
  std::optional<int> IgnoreNewSection{};      // 1: read the line even when it begins a new section
  std::optional<core::Span1<const std::string>> errormessage{};  // help lines for a failed open
  ValueOrigins* origins = nullptr;  // receives the line and the words of each value read (none: not read)
};

void ReadData(std::string_view FileName, std::span<const ReadValue> values, const ReadDataOptions& options = {});

// A text read free-form ends at a slash or a comma unless it is quoted: the
// line a reader of file names adds where a name came out empty.
inline constexpr std::string_view kQuoteName =
    "Quote a name that holds / or , as in 'my/poles.dat': unquoted, the name ends there.";
inline void ReadData(std::string_view FileName, std::initializer_list<ReadValue> values,
                     const ReadDataOptions& options = {}) {
  ReadData(FileName, std::span<const ReadValue>(values.begin(), values.size()), options);
}

}  // namespace m_iomod
