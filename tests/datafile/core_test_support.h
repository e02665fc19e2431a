// Shared by the tests of the error module and the registry: a clean module
// state per test, captured library output, and exact-text matching of what
// a stopped child process printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"

namespace core_test {

inline const std::string kStars(84, '*');
// The first block of a run opens with these lines.
inline const std::string kOpening = "\n" + kStars + "\n" + kStars + "\n";
// A closed block ends with these.
inline const std::string kClosing = kStars + "\n" + kStars + "\n\n";

// A regular expression that matches exactly `text` (what the library wrote
// before stopping, echoed on standard error by libout).
inline std::string exactly(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_errormod::reset_module_state();
    m_iofiles::reset_module_state();
  }
  void TearDown() override { m_iofiles::reset_module_state(); }
  libout::Capture out;
};

}  // namespace core_test
