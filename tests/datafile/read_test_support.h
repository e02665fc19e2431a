// Tests of the line and column readers: a scratch working directory holding
// copies of the committed fixtures, a clean library state, captured library
// output, and every unit closed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"

namespace read_test {

class ReadTest : public testing_support::ScratchDir {
 protected:
  void SetUp() override {
    testing_support::ScratchDir::SetUp();
    m_errormod::reset_module_state();
    m_iofiles::reset_module_state();
  }
  void TearDown() override {
    for (int u = 7; u <= 100; ++u) ftext::close_unit_status(u);
    m_iofiles::reset_module_state();
    testing_support::ScratchDir::TearDown();
  }
  // Copies a committed fixture into the working directory.
  static void fixture(const std::string& name) {
    std::filesystem::copy_file(testing_support::fixtures_dir() + "/e/" + name, name);
  }
  static int nsections(const std::string& name) {
    int n = 0;
    m_iofiles::GetIOFileInfo(name, {.NSections = &n});
    return n;
  }
  libout::Capture out;
};

// A regular expression matching `text` literally.
inline std::string literal(const std::string& text) {
  std::string re;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re;
}

}  // namespace read_test
