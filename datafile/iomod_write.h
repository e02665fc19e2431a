// Writing sectioned data files: one line of typed values (WriteData), typed
// arrays as the columns of a table (WriteArrayData), and one 2-D array as a
// section of its own (the Write2D family).
//
// The first call on a file creates it (an existing file is replaced) and
// registers it; every later call appends to it until CloseFl. A call that
// starts a section writes the section block first: section line, format
// line, type description, the caller's header lines and, where asked, a
// column-label line.
//
//   m_iomod::WriteData("poles.dat", {{1, 5}, {2, 2.5}}, {.headers = hdr, .NewSection = true});
//   m_iomod::WriteArrayData("poles.dat", {{1, energies}, {2, widths}});
//   m_iomod::writedouble2d("table.dat", table, {.FileType = "PAD"});
#pragma once

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/onebased.h"
#include "datafile/array2.h"
#include "datafile/iomod_slots.h"

namespace m_iomod {

// The options of WriteData and WriteArrayData.
struct WriteDataOptions {
  // Header lines, written when the call starts a section or gives no value;
  // blank ones and ones that begin with NUL are skipped.
  std::optional<core::Span1<const std::string>> headers{};
  // Labels of the value columns, in order; written when the call starts a section.
  std::optional<core::Span1<const std::string>> columnlabels{};
  std::optional<bool> WriteHD{};              // begin each data row with "#HD# "
  std::optional<bool> NewSection{};           // start a section even when the types did not change
  std::optional<std::string_view> FileType{};  // "TXT" (default) or "PAD", any case
};

// Appends one data row of the values (positions 1..n without a gap).
void WriteData(std::string_view FileName, std::span<const WriteValue> values, const WriteDataOptions& options = {});
inline void WriteData(std::string_view FileName, std::initializer_list<WriteValue> values,
                      const WriteDataOptions& options = {}) {
  WriteData(FileName, std::span<const WriteValue>(values.begin(), values.size()), options);
}

// Appends one data row per element of the arrays, which must all have the
// length of the position-1 array.
void WriteArrayData(std::string_view FileName, std::span<const WriteColumn> columns,
                    const WriteDataOptions& options = {});
inline void WriteArrayData(std::string_view FileName, std::initializer_list<WriteColumn> columns,
                           const WriteDataOptions& options = {}) {
  WriteArrayData(FileName, std::span<const WriteColumn>(columns.begin(), columns.size()), options);
}

// The options of the Write2D family.
struct Write2DOptions {
  std::optional<core::Span1<const std::string>> headers{};  // extra header lines of the section
  // "TXT" (default) or "PAD", any case. WriteString2D never reads it.
  std::optional<std::string_view> FileType{};
  std::optional<bool> WriteHD{};  // plain text only: begin each row with "#HD# "
};

// Each appends the array as a new section: the block, the header lines, then
// one line per row, the second index running along the line.
void WriteString2D(std::string_view FileName, const datafile::Array2<std::string>& stringarray,
                   const Write2DOptions& options = {});
void WriteDComplex2D(std::string_view FileName, const datafile::Array2<std::complex<double>>& dcomplexarray,
                     const Write2DOptions& options = {});
void WriteComplex2D(std::string_view FileName, const datafile::Array2<std::complex<float>>& complexarray,
                    const Write2DOptions& options = {});
void writedouble2d(std::string_view FileName, const datafile::Array2<double>& doublearray,
                   const Write2DOptions& options = {});
void WriteReal2D(std::string_view FileName, const datafile::Array2<float>& realarray,
                 const Write2DOptions& options = {});
void WriteInt2D(std::string_view FileName, const datafile::Array2<std::int32_t>& intarray,
                const Write2DOptions& options = {});

}  // namespace m_iomod
