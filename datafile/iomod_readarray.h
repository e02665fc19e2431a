// ReadArrayData: the data rows of a section of a sectioned data file into up
// to ten typed one-dimensional arrays, one per position 1..10, one row per
// array element. The array at position 1 sets how many rows are read; every
// array given must have its length. Each call continues where the previous
// ReadData or ReadArrayData call on the file stopped.
//
//   m_iomod::ReadArrayData(PoleFile, {{1, wpscl}, {2, gamma}, {3, ampfac}});
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "datafile/iomod_origins.h"
#include "datafile/iomod_scan.h"
#include "datafile/iomod_slots.h"

namespace m_iomod {

struct ReadArrayDataOptions {
  std::optional<int> Section{};                    // section to read, counted by "#SN#" lines
  std::optional<TextList> headers{};               // receives the comment lines before the first row
  std::optional<int> ReadHD{};                     // accepted; has no effect
  std::optional<std::string_view> CommentChars{};  // first 10 characters; default "#!cC"
  bool* EndOfSection = nullptr;  // set true when the rows end at the end of the file or at another section
  int* NRead = nullptr;          // number of rows read
  std::optional<std::string_view> FileType{};      // "TXT" (default) or "PAD", any case
  std::optional<bool> AllowPartial{};              // false: warn when the section has more rows than the arrays
  ValueOrigins* origins = nullptr;  // receives the line of each row read and the words of its values
};

void ReadArrayData(std::string_view FileName, std::span<const ReadColumn> columns,
                   const ReadArrayDataOptions& options = {});
inline void ReadArrayData(std::string_view FileName, std::initializer_list<ReadColumn> columns,
                          const ReadArrayDataOptions& options = {}) {
  ReadArrayData(FileName, std::span<const ReadColumn>(columns.begin(), columns.size()), options);
}

}  // namespace m_iomod
