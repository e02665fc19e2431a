// Shared by the writer tests: the lines a section block starts with, and
// the committed expected files.
#pragma once

#include <string>

#include "tests/common/scratch.h"
#include "tests/datafile/test_support.h"

namespace datafile_test {

inline const std::string kTypesLine = "#H# The following data types are written in this section.\n";

inline std::string block(int n, const std::string& word) {
  std::string s = "#SN#   Section: " + std::string(n < 10 ? "   " : "  ") + std::to_string(n) + "\n";
  return s + "#DF# This section written in " + word + " .\n#H#\n";
}

// A committed expected file.
inline std::string expected(const std::string& name) { return testing_support::read_file(fixture_path("written", name)); }

}  // namespace datafile_test
