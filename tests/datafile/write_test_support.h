// Shared by the writer tests: a scratch directory, a clean library state per
// test, captured library output, and the committed expected files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/common/scratch.h"
#include "datafile/iomod_open.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"

namespace write_test {

class WriteTest : public testing_support::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    m_errormod::reset_module_state();
    m_iofiles::reset_module_state();
  }
  void TearDown() override {
    m_iomod::CloseFl("ALL");
    m_iofiles::reset_module_state();
    ScratchDir::TearDown();
  }

  // The file's content once it is closed.
  static std::string closed(const std::string& name) {
    m_iomod::CloseFl(name);
    return testing_support::read_file(name);
  }
  static std::string expected(const std::string& fixture) {
    return testing_support::read_file(testing_support::fixtures_dir() + "/g/" + fixture);
  }
  static int sections(const std::string& name) {
    int n = -1;
    m_iofiles::GetIOFileInfo(name, {.NSections = &n});
    return n;
  }
  static std::string type_line(const std::string& name) {
    std::string t;
    m_iofiles::GetIOFileInfo(name, {.DataTypeLine = &t});
    return t;
  }

  libout::Capture out;
};

}  // namespace write_test
