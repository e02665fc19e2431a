// Reading one section of a data file into a 2-D array: one data line per
// row, the words of the line in column order. One member per element type;
// all share one reader and differ only where their element type makes them.
//
// Every member first sets NRows and NCols to the array's extents. The first
// call on a file opens and registers it (a missing file is a failed open);
// the file stays open, positioned after what was read, until CloseFl.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datafile/array2.h"
#include "datafile/iomod_scan.h"

namespace m_iomod {

struct Read2DOptions {
  // Section to read, counted from 1 by section lines; absent: read on from
  // where the file stands.
  std::optional<std::int32_t> Section{};
  // Receives the comment lines of the header block before the first row.
  std::optional<TextList> headers{};
  // Accepted; has no effect.
  std::optional<std::int32_t> ReadHD{};
  // "TXT" (default) or "PAD", any letter case.
  std::optional<std::string_view> FileType{};
  // Comment characters (the first 100 count); default "#!cC". Inside the
  // rows only the first of them marks a comment, at the start of any word
  // ("#", whatever the set, for the double complex and text members).
  std::optional<std::string_view> CommentChars{};
};

// The four numeric members of one-part or 32-bit complex elements. NRows
// ends as the number of rows completed. Result: true only when the file
// ends while the rest of a line is skipped; false after the last row, at
// the end of the file and at the start of the next section.
bool readdouble2d(std::string_view FileName, datafile::Array2<double>& doublearray, std::int32_t& NRows,
                  std::int32_t& NCols, const Read2DOptions& options = {});
bool readreal2d(std::string_view FileName, datafile::Array2<float>& realarray, std::int32_t& NRows,
                std::int32_t& NCols, const Read2DOptions& options = {});
bool readint2d(std::string_view FileName, datafile::Array2<std::int32_t>& intarray, std::int32_t& NRows,
               std::int32_t& NCols, const Read2DOptions& options = {});
bool readcomplex2d(std::string_view FileName, datafile::Array2<std::complex<float>>& complexarray,
                   std::int32_t& NRows, std::int32_t& NCols, const Read2DOptions& options = {});

// These two leave NRows at the first extent. Result: false at the start of
// the next section, true otherwise (after the last row or at the end of the
// file).
bool readdcomplex2d(std::string_view FileName, datafile::Array2<std::complex<double>>& dcomplexarray,
                    std::int32_t& NRows, std::int32_t& NCols, const Read2DOptions& options = {});
// Each word is stored left-adjusted; with ElementWidth it is cut or
// blank-padded to that many characters.
bool readstring2d(std::string_view FileName, datafile::Array2<std::string>& stringarray, std::int32_t& NRows,
                  std::int32_t& NCols, const Read2DOptions& options = {},
                  std::optional<int> ElementWidth = std::nullopt);

}  // namespace m_iomod
