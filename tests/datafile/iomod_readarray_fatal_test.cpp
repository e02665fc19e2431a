// ReadArrayData: the calls it refuses, each stopping with its message.
#include "datafile/iomod_readarray.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/iomod_readdata.h"
#include "tests/datafile/test_support.h"

namespace {

using m_iomod::ReadArrayData;
using m_iomod::ReadData;
using datafile_test::framed;
using datafile_test::stops_printing;
using testing_support::write_file;

using ReadArrayDataTest = datafile_test::FileTest;

TEST_F(ReadArrayDataTest, FatalMessages) {
  write_file("two.dat", "1 2\n3 4\n");
  write_file("short.dat", "1 2\n3\n4 5\n");
  // typed.dat declares two types, while its row holds three words.
  write_file("typed.dat", "#SN#\n#DT# Int Double\n1 2 3\n");
  // Type words are compared with case, so the lowercase "int" does not match an Int array.
  write_file("lower.dat", "#SN#\n#DT# int\n1\n");
  std::vector<std::int32_t> i2(2), i3(3), j3(3);
  std::vector<float> r2(2), r3(3);
  std::vector<double> d2(2), e2(2), f2(2);
  std::vector<std::complex<double>> z2(2);
  // One-element arrays, since typed.dat and lower.dat each hold one row.
  std::vector<std::int32_t> t1(1);
  std::vector<double> u1(1), v1(1);
  std::vector<float> w1(1);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Each call below stops with status 1 after one framed line, and the names are shown as passed,
  // trailing blanks included.
  const std::vector<Case> cases{
      {[&] { ReadArrayData("two.dat", {{1, i2}, {1, r2}}); }, "Error in ReadData: multiple arguments in place  1."},
      {[&] { ReadArrayData("two.dat", {{1, i2}, {2, i3}}); }, "Error in ReadArrayData: All arrays must be same size."},
      {[&] { ReadArrayData("two.dat", {{2, i2}}); }, "Error in ReadArrayData: All arrays must be same size."},
      {[&] { ReadArrayData("two.dat", {{1, d2}, {2, e2}, {3, f2}}); },
       "Too many arguments passed to ReadData when compared number of fields in file two.dat"},
      {[&] { ReadArrayData("two.dat", {{1, d2}, {2, z2}}); },  // no word for the imaginary part
       "Too many arguments passed to ReadData when compared number of fields in file two.dat"},
      {[&] { ReadArrayData("short.dat", {{1, i3}, {2, j3}}); },  // a short row among the rows
       "Too many arguments passed to ReadData when compared number of fields in file short.dat"},
      {[&] { ReadArrayData("typed.dat", {{1, t1}, {2, u1}, {3, v1}}); },
       "Error: Number of arguments passed to ReadData does not match that defined in the file typed.dat"},
      {[&] { ReadArrayData("typed.dat", {{1, t1}, {2, w1}}); },
       "Error: Arguments passed to ReadData are of different type than those defined in the file typed.dat."},
      {[&] { ReadArrayData("lower.dat      ", {{1, t1}}); },
       "Error: Arguments passed to ReadData are of different type than those defined in the file lower.dat      ."},
      {[&] { ReadArrayData("two.dat", {{1, d2}}, {.FileType = "TXT2"}); }, "Error: Illegal file type passed to WriteData"},
      {[&] {
         // Opening w.dat for writing first makes the ReadArrayData call below stop instead of
         // reading it.
         m_iomod::openfl("w.dat", {.Status = "REPLACE", .Position = std::nullopt, .Action = "WRITE",
                                   .errormessage = std::nullopt});
         ReadArrayData("w.dat", {{1, d2}});
       },
       "Error in ReadData. File w.dat is already open for writing."},
  };
  for (const Case& c : cases) {
    datafile_test::new_run();  // each call is the first of a run of its own
    // The framed text must be exactly the case's single message.
    EXPECT_TRUE(stops_printing(c.call, 1, framed({c.message}))) << c.message;
  }
}

TEST_F(ReadArrayDataTest, UnreadablePlainValueStopsInTheFileLayer) {
  write_file("bad.dat", "1\n2\n# note\n3.5\n");
  std::vector<std::int32_t> n(3);
  // "3.5" on the fourth line is not an Int; the file layer stops with status 2 and no framed text,
  // and its line number counts the "# note" line.
  EXPECT_TRUE(stops_printing([&] { ReadArrayData("bad.dat", {{1, n}}); }, 2, "",
                             "File \"bad.dat\", line 4: cannot read \"3.5\" as a value of type Int\n"));
}

}  // namespace
