// ReadData: the calls that stop, each with its message, and how the file's
// bytes are shown in them.
#include "datafile/iomod_readdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/iomod_readarray.h"
#include "tests/datafile/test_support.h"

namespace {

using m_iomod::ReadData;
using datafile_test::framed;
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::stops_printing;
using testing_support::write_file;

using ReadDataTest = datafile_test::FileTest;
using ReadDataDeathTest = ReadDataTest;

// Every fatal message of a mismatch: the run stops with status 1 after the
// framed message.
TEST_F(ReadDataTest, FatalMessages) {
  write_file("one.dat", "1.5\n");
  write_file("int.dat", "1 2\n");
  // Type words are compared with case, so "int" does not match an Int argument.
  write_file("typed.dat", "#SN#\n#DT# int Double\n1 2 3\n");
  // One type is declared, so two arguments do not match the count.
  write_file("counted.dat", "#SN#\n#DT# Double\n1 2 3\n");
  double a = 0, b = 0;
  float r = 0;
  std::int32_t i = 0;
  std::complex<double> z;
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Place numbers in the "multiple arguments" lines are right-aligned in two columns, giving " 1"
  // and "10"; the names are shown as passed, trailing blanks included.
  const std::vector<Case> cases{
      {[&] { ReadData("one.dat", {{1, &a}, {2, &b}}); },
       "Too many arguments passed to ReadData when compared number of fields in file one.dat"},
      {[&] { ReadData("one.dat", {{1, &z}}); },  // no word for the imaginary part
       "Too many arguments passed to ReadData when compared number of fields in file one.dat"},
      {[&] { ReadData("typed.dat  ", {{1, &i}}); },  // type words compare with case
       "Error: Arguments passed to ReadData are of different type than those defined in the file typed.dat  ."},
      {[&] { ReadData("counted.dat", {{1, &a}, {2, &b}}); },
       "Error: Number of arguments passed to ReadData does not match that defined in the file counted.dat"},
      {[&] { ReadData("int.dat", {{1, &i}, {1, &r}}); }, "Error in ReadData multiple arguments in place  1."},
      {[&] { ReadData("int.dat", {{10, &i}, {10, &r}}); }, "Error in ReadData multiple arguments in place 10."},
      {[&] { ReadData("one.dat", {{1, &a}}, {.FileType = "TEXT"}); }, "Error: Illegal file type passed to WriteData"},
      {[&] {
         // Opening w.dat for writing makes the ReadData call below refuse to read it.
         m_iomod::openfl("w.dat", {.Status = "REPLACE", .Position = std::nullopt, .Action = "WRITE",
                                   .errormessage = std::nullopt});
         ReadData("w.dat", {{1, &a}});
       },
       "Error in ReadData. File w.dat is already open for writing."},
  };
  for (const Case& c : cases) {
    datafile_test::new_run();  // each call is the first of a run of its own
    EXPECT_TRUE(stops_printing(c.call, 1, framed({c.message}))) << c.message;
  }
}

TEST_F(ReadDataTest, HelpLinesOfAFailedOpen) {
  // The help lines are printed inside the frame, between the error line and the error number.
  const std::vector<std::string> help{"File: selfenergy.inp", "Comment lines begin with #*!cC."};
  std::int32_t mode = 0;
  EXPECT_TRUE(stops_printing(
      [&] { ReadData("selfenergy.inp", {{1, &mode}}, {.errormessage = core::Span1<const std::string>(help)}); }, 1,
      kOpening + " Error opening file: selfenergy.inp\n File: selfenergy.inp\n Comment lines begin with #*!cC.\n" +
          kClosing + " OPEN returned error number   11\n" + kClosing,
      "File \"selfenergy.inp\": cannot open: No such file or directory\n"));
}

// In a real process: the file layer's line on standard error, status 2.
TEST_F(ReadDataDeathTest, UnreadablePlainValueStopsInTheFileLayer) {
  write_file("bad.dat", "# header\n1 2\n3 x4\n");
  std::int32_t i = 0, j = 0;
  ReadData("bad.dat", {{1, &i}, {2, &j}});
  // EXPECT_EXIT runs the call in a child process, so exit status 2 and the exact line on standard
  // error can be checked.
  EXPECT_EXIT(ReadData("bad.dat", {{1, &i}, {2, &j}}), ::testing::ExitedWithCode(2),
              ::testing::Eq("File \"bad.dat\", line 3: cannot read \"x4\" as a value of type Int\n"));
}

TEST_F(ReadDataTest, ControlBytesOfTheFileAreShownEscaped) {
  write_file("nul.dat", std::string("# header\n1 \x01\0\n", 14));
  std::int32_t i = 0, j = 0;
  // The control bytes appear escaped as \x01\x00 in the line on standard error, and there is no
  // framed text.
  EXPECT_TRUE(stops_printing([&] { ReadData("nul.dat", {{1, &i}, {2, &j}}); }, 2, "",
                             "File \"nul.dat\", line 2: cannot read \"\\x01\\x00\" as a value of type Int\n"));
}

}  // namespace
