// Tests that open data files: a scratch working directory, a clean library
// state, captured library output, and every unit closed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core_test_support.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"

namespace open_scan_test {

class FileTest : public testing_support::ScratchDir {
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
    std::filesystem::copy_file(testing_support::fixtures_dir() + "/c/" + name, name);
  }
  static int unit(const std::string& name) {
    int u = 0;
    m_iofiles::GetIOFileInfo(name, {.UnitNumber = &u});
    return u;
  }
  static int nsections(const std::string& name) {
    int n = 0;
    m_iofiles::GetIOFileInfo(name, {.NSections = &n});
    return n;
  }
  static std::string typeline(const std::string& name) {
    std::string t;
    m_iofiles::GetIOFileInfo(name, {.DataTypeLine = &t});
    return t;
  }
  libout::Capture out;
};

}  // namespace open_scan_test
