// The writers: the label line of each call, file type words, and an old
// file replaced.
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

using m_iomod::WriteData;
using testing_support::write_file;
using WriteTest = datafile_test::FileTest;
using Strings = std::vector<std::string>;
using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

using WriteDataTest = WriteTest;
using datafile_test::block;
using datafile_test::kTypesLine;

// The label line of each call: fields by value type, position and file type,
// and labels running out.
TEST_F(WriteDataTest, LabelFields) {
  struct Case {
    std::vector<m_iomod::WriteValue> values;
    Strings labels;
    const char* type;
    std::string line;
  };
  const std::vector<Case> cases = {
      // complex at position 1: A16 and A21; at position 2: A21 twice
      {{{1, cdouble(1, 2)}, {2, cfloat(1, 2)}}, {"a", "b", "c", "d"}, "TXT",
       "#CL# " + std::string(14, ' ') + "a " + std::string(19, ' ') + "b " + std::string(19, ' ') + "c " +
           std::string(19, ' ') + "d "},
      // two labels for int, complex, double: the complex column gets none
      {{{1, 1}, {2, cfloat(1, 2)}, {3, 1.0}}, {"p", "q"}, "TXT",
       "#CL#     p " + std::string(19, ' ') + "q "},
      // a text at position 1 shorter than 5: the label at its own length
      {{{1, "ab"}, {2, 1}}, {"long", "n"}, "TXT", "#CL# long " + std::string(9, ' ') + "n "},
      // a label longer than its field keeps its leftmost characters
      {{{1, 1.0f}}, {"a_label_longer_than_16"}, "PAD", "#CL# a_label_l"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "l" + std::to_string(++k) + ".dat";
    WriteData(name, std::span<const m_iomod::WriteValue>(c.values),
              {.columnlabels = c.labels, .NewSection = true, .FileType = c.type});
    const std::string text = closed(name);
    const std::size_t cl = text.find("#CL#");
    ASSERT_NE(cl, std::string::npos) << name;
    EXPECT_EQ(text.substr(cl, text.find('\n', cl) - cl), c.line) << name;
  }
  // No label column: no label line.
  const Strings labels = {"a"};
  WriteData("none.dat", {}, {.columnlabels = labels, .NewSection = true});
  const Strings empty;
  WriteData("none.dat", {{1, 1}}, {.columnlabels = empty, .NewSection = true});
  EXPECT_EQ(closed("none.dat").find("#CL#"), std::string::npos);
}

TEST_F(WriteDataTest, FileTypeWords) {
  WriteData("a.dat", {{1, 1}}, {.NewSection = true, .FileType = "TXT and more"});
  WriteData("b.dat", {{1, 1}}, {.NewSection = true, .FileType = "  Pad"});
  EXPECT_EQ(closed("a.dat"), block(1, "TXT") + kTypesLine + "#DT#  Int\n         1 \n");
  EXPECT_EQ(closed("b.dat"), block(1, "PAD") + kTypesLine + "#DT#  Int\n+1 \n");
}

TEST_F(WriteDataTest, AnExistingFileIsReplacedOnFirstUse) {
  write_file("old.dat", std::string(500, 'x') + "\n#SN#   Section:    1\n");
  WriteData("old.dat", {{1, 1}});
  EXPECT_EQ(closed("old.dat"), "         1 \n");
  // Closed, the next call replaces it again.
  WriteData("old.dat", {{1, 2}});
  EXPECT_EQ(closed("old.dat"), "         2 \n");
}

}  // namespace
