// Shared by the datafile tests: the frame of the library's messages, stops
// checked in process, queries of the file registry, and fixtures that give
// each test a clean library state with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"
#include "tests/common/stops.h"

namespace datafile_test {

inline const std::string kStars(84, '*');
// The first block of a run opens with these lines.
inline const std::string kOpening = "\n" + kStars + "\n" + kStars + "\n";
// A closed block ends with these.
inline const std::string kClosing = kStars + "\n" + kStars + "\n\n";

// What a fatal message prints as the run's first block: the opening, the
// message lines (each after one blank), the closing.
inline std::string framed(const std::vector<std::string>& lines) {
  std::string text = kOpening;
  for (const std::string& l : lines) text += " " + l + "\n";
  return text + kClosing;
}

// A new run of the library: no block of messages opened yet, no file
// registered, units 7 to 100 closed. A stopped call can leave all three
// mid-way, as a stopped run would.
inline void new_run() {
  m_errormod::reset_module_state();
  for (int u = 7; u <= 100; ++u) ftext::close_unit_status(u);
  m_iofiles::reset_module_state();
}

// `call` stops with `status`; meanwhile the library printed exactly `text`
// and standard error received exactly `err`.
inline testing::AssertionResult stops_printing(const std::function<void()>& call, int status, const std::string& text,
                                               std::string_view err = "") {
  libout::Capture cap;
  const testing_support::Ending e = testing_support::run_to_stop(call);
  testing::AssertionResult r = testing_support::stopped_with(e, status, err);
  if (!r) return r << "\n  library text:   " << testing::PrintToString(cap.text());
  if (cap.text() != text) {
    return testing::AssertionFailure() << "the library printed " << testing::PrintToString(cap.text())
                                       << "\n  expected:           " << testing::PrintToString(text);
  }
  return r;
}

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
  void SetUp() override { new_run(); }
  void TearDown() override { new_run(); }
  libout::Capture out;
};

// A new run of the library in a fresh scratch working directory; every
// unit the test left open is closed afterwards. Nothing is captured.
class ScratchRun : public testing_support::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    new_run();
  }
  void TearDown() override {
    new_run();
    ScratchDir::TearDown();
  }
};

// As CoreTest, in a fresh scratch working directory; every unit the test
// left open is closed afterwards.
class FileTest : public ScratchRun {
 protected:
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
