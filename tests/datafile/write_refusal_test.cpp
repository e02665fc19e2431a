// The calls the writers refuse, and what they leave behind.
#include "datafile/iomod_write.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datafile/iomod_readdata.h"
#include "tests/common/scratch.h"
#include "tests/datafile/test_support.h"
#include "tests/datafile/write_support.h"

namespace {

using datafile_test::framed;
using datafile_test::new_run;
using datafile_test::stops_printing;
using m_iomod::WriteArrayData;
using m_iomod::WriteData;
using testing_support::read_file;
using testing_support::write_file;
using WriteTest = datafile_test::FileTest;

using WriteRefusalTest = WriteTest;
using datafile_test::block;

// ---------------------------------------------------------------- refusals

TEST_F(WriteRefusalTest, ChecksComeBeforeTheFirstLine) {
  // Arrays of two and of one element, so that a call passing both breaks the same-size rule.
  const std::vector<std::int32_t> two = {1, 2};
  const std::vector<double> one = {1.0};
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Each call breaks one rule: a position given twice, no array at position 1, a gap at position
  // 2, and arrays of different sizes.
  const std::vector<Case> cases = {
      {[] { WriteData("c.dat", {{1, 1}, {1, 1.0f}}); }, "Error in WriteData multiple arguments in place  1."},
      {[&] { WriteArrayData("c.dat", {{10, two}, {10, one}}); },
       "Error in WriteArrayData: no array at position 1 for file c.dat; the positions must be filled from 1 "
       "without a gap."},
      {[] { WriteData("c.dat", {{1, 1}, {3, 2}}); },
       "Error in WriteData: no value at position 2 for file c.dat; the positions must be filled from 1 without a "
       "gap."},
      {[&] { WriteArrayData("c.dat", {{1, two}, {2, one}}); }, "Error in writearray: All arrays must be same size."},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(stops_printing(c.call, 1, framed({c.message}))) << c.message;
    new_run();  // the stopped run's units closed: anything written is in the file
    // Created or emptied by the open, and nothing written.
    EXPECT_TRUE(std::filesystem::exists("c.dat"));
    // The file exists and is empty, so each check stops the call after the open but before any
    // line is written.
    EXPECT_EQ(read_file("c.dat"), "");
  }
}

// None of these words is TXT or PAD, and each of three writers refuses each of them before
// anything is registered or created.
TEST_F(WriteRefusalTest, IllegalFileTypeStopsBeforeTheOpen) {
  const auto refused = [](auto call, const std::string& message) {
    new_run();
    EXPECT_TRUE(stops_printing(call, 1, framed({message})));
    // The stop leaves the registry holding no file.
    EXPECT_EQ(m_iofiles::NFiles(), 0);
  };
  for (const char* word : {"TEXT", "", "  ", "XYZ", "PAD-"}) {
    SCOPED_TRACE(word);
    refused([&] { WriteData("f.dat", {{1, 1}}, {.FileType = word}); }, "Error: Illegal file type passed to WriteData");
    refused([&] { WriteArrayData("f.dat", {}, {.FileType = word}); }, "Error: Illegal file type passed to WriteData");
    refused([&] { m_iomod::WriteReal2D("f.dat", datafile::Array2<float>(1, 1), {.FileType = word}); },
            "Illegal FileType passed to Write2D.");
    EXPECT_FALSE(std::filesystem::exists("f.dat"));
  }
}

TEST_F(WriteRefusalTest, AFileOpenForReadingIsNotWritten) {
  write_file("in.dat", "5\n");
  std::int32_t v = 0;
  m_iomod::ReadData("in.dat", {{1, &v}});
  ASSERT_EQ(v, 5);
  // The name appears as it was passed, trailing blanks included, in both lines.
  const std::string refusal = framed({"Error: file in.dat   was already opened for reading.",
                                      "Please use CALL CloseFl('in.dat  ') before writing."});
  // Each refusal is the first block of a run of its own; in.dat stays open for reading.
  const auto refused = [&](auto call) {
    // Only the error module is reset, so the registry keeps in.dat open for reading across the
    // three refusals.
    m_errormod::reset_module_state();
    EXPECT_TRUE(stops_printing(call, 1, refusal));
  };
  // The name with trailing blanks still finds in.dat open for reading.
  refused([] { WriteData("in.dat  ", {{1, 1}}); });
  refused([] { WriteArrayData("in.dat  ", {}); });
  refused([] { m_iomod::writedouble2d("in.dat  ", datafile::Array2<double>(1, 1)); });
  new_run();
  // Once its unit is closed, in.dat still holds what it was written with.
  EXPECT_EQ(read_file("in.dat"), "5\n");
}

// The table is filled with kMaxSections empty 2-D sections, and one more section from WriteData is
// refused; the second block reverses the writers.
TEST_F(WriteRefusalTest, NoSectionBeyondTheRegistrysTable) {
  EXPECT_TRUE(stops_printing(
      [] {
        for (int k = 1; k <= m_iofiles::kMaxSections; ++k) m_iomod::WriteInt2D("big.dat", {});
        WriteData("big.dat", {{1, 1}}, {.NewSection = true});
      },
      1,
      framed({"Error in WriteData: file big.dat already holds 1000 sections; no further section can be written."})));
  new_run();
  const std::string text = read_file("big.dat");
  EXPECT_NE(text.find("#SN#   Section: 1000\n"), std::string::npos);
  // The last section written is an empty array section, ending with its 42-character "#H# ... ."
  // line.
  EXPECT_EQ(text.substr(text.size() - 42), "#H#                                     .\n");
  EXPECT_TRUE(stops_printing(
      [] {
        // In this order it is Write2D's own message that reports the full table.
        for (int k = 1; k <= m_iofiles::kMaxSections; ++k) WriteData("big.dat", {}, {.NewSection = true});
        m_iomod::WriteInt2D("big.dat", {});
      },
      1, framed({"Error in Write2D: file big.dat already holds 1000 sections; no further section can be written."})));
}

}  // namespace
