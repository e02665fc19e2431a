// Shared by the datafile tests: the frame of the library's messages, exact
// matching of what a stopped child printed, queries of the file registry,
// and fixtures that give each test a clean library state with its output
// captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "datafile/iomod_open.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"

namespace datafile_test {

inline const std::string kStars(84, '*');
// The first block of a run opens with these lines.
inline const std::string kOpening = "\n" + kStars + "\n" + kStars + "\n";
// A closed block ends with these.
inline const std::string kClosing = kStars + "\n" + kStars + "\n\n";

// A regular expression matching `text` literally, anywhere.
inline std::string literal(const std::string& text) {
  std::string re;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re;
}

// A regular expression that matches exactly `text` (what the library wrote
// before stopping, echoed on standard error by libout).
inline std::string exactly(const std::string& text) { return "^" + literal(text) + "$"; }

// What the registry holds for a file; a file it does not hold stops the run.
inline int unit(std::string_view name) {
  int u = 0;
  m_iofiles::GetIOFileInfo(name, {.UnitNumber = &u});
  return u;
}
inline int nsections(std::string_view name) {
  int n = 0;
  m_iofiles::GetIOFileInfo(name, {.NSections = &n});
  return n;
}
inline std::string type_line(std::string_view name) {
  std::string t;
  m_iofiles::GetIOFileInfo(name, {.DataTypeLine = &t});
  return t;
}
inline bool eof(std::string_view name) {
  bool e = false;
  m_iofiles::GetIOFileInfo(name, {.EOFReached = &e});
  return e;
}

// The committed fixture `name` of the set `set` (a folder of fixtures/).
inline std::string fixture_path(const std::string& set, const std::string& name) {
  return testing_support::fixtures_dir() + "/" + set + "/" + name;
}

// The library's module state cleared for each test, its output captured.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_errormod::reset_module_state();
    m_iofiles::reset_module_state();
  }
  void TearDown() override { m_iofiles::reset_module_state(); }
  libout::Capture out;
};

// As CoreTest, in a fresh scratch working directory; every unit the test
// left open is closed afterwards.
class FileTest : public testing_support::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    m_errormod::reset_module_state();
    m_iofiles::reset_module_state();
  }
  void TearDown() override {
    for (int u = 7; u <= 100; ++u) ftext::close_unit_status(u);
    m_iofiles::reset_module_state();
    ScratchDir::TearDown();
  }
  // Copies a committed fixture into the working directory.
  static void fixture(const std::string& set, const std::string& name) {
    std::filesystem::copy_file(fixture_path(set, name), name);
  }
  // The file's content once it is closed.
  static std::string closed(const std::string& name) {
    m_iomod::CloseFl(name);
    return testing_support::read_file(name);
  }
  libout::Capture out;
};

}  // namespace datafile_test
