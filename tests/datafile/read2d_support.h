// Shared by the Read2D tests: a small table, the start of a section block
// and whole arrays as rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "datafile/array2.h"

namespace datafile_test {

inline constexpr const char* kTable = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";

// The section line and data-format line a section block starts with.
inline std::string section(int n) {
  return "#SN#   Section:    " + std::to_string(n) + "\n#DF# This section written in TXT .\n";
}

// Rows of a double table, for comparing whole arrays.
inline std::vector<std::vector<double>> rows_of(const datafile::Array2<double>& a) {
  std::vector<std::vector<double>> r(static_cast<std::size_t>(a.rows()));
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) r[static_cast<std::size_t>(i - 1)].push_back(a(i, j));
  return r;
}

}  // namespace datafile_test
