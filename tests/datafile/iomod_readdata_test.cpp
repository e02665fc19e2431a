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
using datafile_test::nsections;
using testing_support::write_file;

using ReadDataTest = datafile_test::FileTest;

TEST_F(ReadDataTest, FileWithoutMarkersIsOneUntypedSection) {
  fixture("read", "plain.inp");
  double a = 0, b = 0;
  std::int32_t n = 0;
  std::string word;
  int eos = 0;
  ReadData("plain.inp", {{1, &a}, {2, &b}});  // the third word of the line is ignored
  EXPECT_EQ(a, 1.5);
  EXPECT_EQ(b, 2.5);
  ReadData("plain.inp", {{1, &n}});  // no type line: any type at any position
  EXPECT_EQ(n, 4);
  ReadData("plain.inp", {{1, &word}});
  EXPECT_EQ(word, "last");
  EXPECT_EQ(nsections("plain.inp"), 1);
  ReadData("plain.inp", {{1, &n}}, {.EndOfSection = &eos});
  EXPECT_EQ(eos, 1);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(out.text(), "");
}

TEST_F(ReadDataTest, CommentSets) {
  fixture("read", "plain.inp");
  std::string first;
  // "#!" makes the c, C and * lines data.
  ReadData("plain.inp", {{1, &first}}, {.CommentChars = "#!"});
  EXPECT_EQ(first, "c");
  ReadData("plain.inp", {{1, &first}}, {.CommentChars = "#!"});
  EXPECT_EQ(first, "C");
  ReadData("plain.inp", {{1, &first}}, {.CommentChars = "#!cC"});
  EXPECT_EQ(first, "*");
  // An all-blank set: even "#" lines are data.
  write_file("hash.inp", "# not a comment\n");
  ReadData("hash.inp", {{1, &first}}, {.CommentChars = "   "});
  EXPECT_EQ(first, "#");
}

TEST_F(ReadDataTest, SectionsHeadersAndEndOfSection) {
  fixture("read", "sections.dat");
  std::int32_t n = 0;
  double e = 0, x = 0, y = 0;
  std::complex<double> z;
  std::vector<std::string> headers(6, "untouched");
  int eos = 0;
  ReadData("sections.dat", {{1, &n}, {2, &e}}, {.headers = m_iomod::TextList{headers, std::nullopt}});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(e, 1.0);
  EXPECT_EQ(headers, (std::vector<std::string>{"#H#", "#H# The following data types are written in this section.",
                                               "#H# two rows", "#CL#     n                    e", "untouched",
                                               "untouched"}));
  ReadData("sections.dat", {{1, &n}, {2, &e}});
  EXPECT_EQ(n, 2);
  EXPECT_EQ(e, 2.0);
  // The next data line begins section 2: nothing is set and that line is gone.
  ReadData("sections.dat", {{1, &x}, {2, &y}, {3, &z}}, {.EndOfSection = &eos});
  EXPECT_EQ(eos, 1);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(nsections("sections.dat"), 2);
  eos = 0;
  ReadData("sections.dat", {{1, &x}, {2, &y}, {3, &z}}, {.EndOfSection = &eos});  // the "#HD#" row
  EXPECT_EQ(eos, 0);
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(y, 6.0);
  EXPECT_EQ(z, std::complex<double>(7.0, 8.0));
  ReadData("sections.dat", {{1, &x}, {2, &y}, {3, &z}});
  EXPECT_EQ(z, std::complex<double>(11.0, 12.0));
  // End of file, and it stays so, with or without a section.
  ReadData("sections.dat", {{1, &x}}, {.EndOfSection = &eos});
  EXPECT_EQ(eos, 1);
  eos = 0;
  ReadData("sections.dat", {{1, &n}, {2, &e}}, {.Section = 1, .EndOfSection = &eos});
  EXPECT_EQ(eos, 0);
  EXPECT_EQ(n, 2);
  ReadData("sections.dat", {{1, &x}}, {.EndOfSection = &eos});
  EXPECT_EQ(eos, 1);
  EXPECT_EQ(x, 9.0);
  // After closing, the file is read from its top again.
  m_iomod::CloseFl("sections.dat");
  ReadData("sections.dat", {{1, &n}, {2, &e}});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(e, 1.0);
}

TEST_F(ReadDataTest, SectionArgument) {
  fixture("read", "sections.dat");
  double x = 0, y = 0;
  int eos = 0;
  ReadData("sections.dat", {{1, &x}, {2, &y}}, {.Section = 2});
  EXPECT_EQ(x, 1.0);
  ReadData("sections.dat", {{1, &x}, {2, &y}}, {.Section = 2});  // the current section: no rewind
  EXPECT_EQ(x, 5.0);
  ReadData("sections.dat", {{1, &x}}, {.Section = 3, .EndOfSection = &eos});  // beyond the last section
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(eos, 0);
}

TEST_F(ReadDataTest, IgnoreNewSection) {
  fixture("read", "sections.dat");
  std::int32_t n = 0;
  double x = 0, y = 0;
  std::complex<double> z;
  int eos = 0;
  ReadData("sections.dat", {{1, &n}});
  ReadData("sections.dat", {{1, &n}});
  // The first line of section 2 is read, against section 2's types.
  ReadData("sections.dat", {{1, &x}, {2, &y}, {3, &z}}, {.EndOfSection = &eos, .IgnoreNewSection = 1});
  EXPECT_EQ(eos, 0);
  EXPECT_EQ(z, std::complex<double>(3.0, 4.0));
  ReadData("sections.dat", {{1, &x}});
  ReadData("sections.dat", {{1, &x}});
  // At the end of the file there is no line to read, new section or not.
  ReadData("sections.dat", {{1, &x}}, {.EndOfSection = &eos, .IgnoreNewSection = 1});
  EXPECT_EQ(eos, 1);
  EXPECT_EQ(x, 9.0);
}

TEST_F(ReadDataTest, PlainTextWords) {
  write_file("names.inp", "data/eps2.dat a,b 'dir/poles.dat' \"q,r\" abcdefgh\n");
  std::string s1, s2, s3, s4, s5;
  ReadData("names.inp", {{1, m_iomod::TextField(&s1, 30)}, {2, &s2}, {3, &s3}, {4, &s4},
                         {5, m_iomod::TextField(&s5, 4)}});
  EXPECT_EQ(s1, "data" + std::string(26, ' '));
  EXPECT_EQ(s2, "a");
  EXPECT_EQ(s3, "dir/poles.dat");
  EXPECT_EQ(s4, "q,r");
  EXPECT_EQ(s5, "abcd");
}

TEST_F(ReadDataTest, WordsGoToValuesInPositionOrder) {
  write_file("t.dat", "#SN#\n#DT# Int Double Int\n7 8 9\n7 8 9\n");
  std::int32_t a = 0, c = 0;
  double b = 0;
  // Listed out of order; visited int1, then int3, which takes the second word.
  ReadData("t.dat", {{3, &c}, {1, &a}});
  EXPECT_EQ(a, 7);
  EXPECT_EQ(c, 8);
  // double2 alone is checked against type word 2 and takes word 1.
  ReadData("t.dat", {{2, &b}});
  EXPECT_EQ(b, 7.0);
}

TEST_F(ReadDataTest, PackedFile) {
  fixture("read", "packed.dat");
  std::int32_t n = 0;
  double d = 0;
  std::complex<float> z;
  std::string s;
  ReadData("packed.dat", {{1, &n}, {2, &d}, {3, &z}, {4, &s}}, {.FileType = "pad"});
  EXPECT_EQ(n, 75);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(z, std::complex<float>(0.5f, -1.0f));
  EXPECT_EQ(s, "a,b");  // a packed text is the whole word
  ReadData("packed.dat", {{1, &n}, {2, &d}, {3, &z}, {4, &s}}, {.FileType = "  PAD"});
  EXPECT_EQ(n, -5);
  EXPECT_EQ(d, 10.0);
  EXPECT_EQ(z.real(), 2.0f);
  EXPECT_EQ(z.imag(), 0.0f);
  EXPECT_EQ(s, "'q'");
}

TEST_F(ReadDataTest, ComplexPartsAreReadApart) {
  write_file("c.dat", "1.5 Inf 2.5 NaN\n");
  std::complex<float> a;
  std::complex<double> b;
  ReadData("c.dat", {{1, &a}, {2, &b}});
  EXPECT_EQ(a.real(), 1.5f);
  EXPECT_TRUE(std::isinf(a.imag()));
  EXPECT_EQ(b.real(), 2.5);
  EXPECT_TRUE(std::isnan(b.imag()));
}

}  // namespace
