// What the writers write, the readers read back: WriteData to ReadData,
// WriteArrayData to ReadArrayData and each Write2D member to its Read2D
// member, in plain text and packed ASCII.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/m_iomod.h"
#include "tests/datafile/test_support.h"

namespace {

using cfloat = std::complex<float>;
using cdouble = std::complex<double>;
using Strings = std::vector<std::string>;
using WriteReadTest = datafile_test::FileTest;

// Packed tokens hold about 13 digits, and their decoding rounds: 64-bit
// values come back to within that; every other type comes back exactly.
bool same(double a, double b) { return std::abs(a - b) <= 1e-12 * std::abs(b); }
// Complex doubles compare part by part with the relative test above, so a part written as 0 must
// come back exactly 0. Float, int, complex float and string values pick the template's exact ==,
// an exact match that beats promotion or conversion to double.
bool same(cdouble a, cdouble b) { return same(a.real(), b.real()) && same(a.imag(), b.imag()); }
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}
template <class T>
bool same_all(const std::vector<T>& a, const std::vector<T>& b) {
  // Different lengths fail at once, so an empty read-back never passes against a non-empty
  // expected vector.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!same(a[k], b[k])) return false;
  return true;
}

// Each file type gets its own file. Two calls write two rows of six values, and two ReadData calls
// on that file give the rows back in the order written.
TEST_F(WriteReadTest, LinesOfEveryTypeComeBack) {
  for (const char* type : {"TXT", "PAD"}) {
    const std::string name = std::string("line_") + type + ".dat";
    const Strings h = {"two lines"};
    // Eight labels for six values: each complex value is given two labels.
    const Strings l = {"i", "r", "d", "c1", "c2", "x1", "x2", "s"};
    m_iomod::WriteData(name, {{1, -123456}, {2, 0.1f}, {3, 2.5}, {4, cfloat(-0.5f, 4.0f)}, {5, cdouble(1e-3, -7.0)},
                              {6, "word"}},
                       {.headers = h, .columnlabels = l, .NewSection = true, .FileType = type});
    // The second row holds the largest 32-bit integer and one third, which has no finite decimal
    // form.
    m_iomod::WriteData(name, {{1, 2147483647}, {2, -3.0f}, {3, 1.0 / 3.0}, {4, cfloat(0, 0)}, {5, cdouble(5, 6)},
                              {6, "x"}},
                       {.WriteHD = true, .FileType = type});
    m_iomod::CloseFl(name);

    std::int32_t i = 0;
    float r = 0;
    double d = 0;
    cfloat c;
    cdouble x;
    std::string s;
    // Each pointer receives the value of the matching column number from the next row read.
    m_iomod::ReadData(name, {{1, &i}, {2, &r}, {3, &d}, {4, &c}, {5, &x}, {6, &s}}, {.FileType = type});
    EXPECT_EQ(i, -123456) << type;
    EXPECT_EQ(r, 0.1f) << type;
    EXPECT_TRUE(same(d, 2.5)) << type;
    EXPECT_EQ(c, cfloat(-0.5f, 4.0f)) << type;
    EXPECT_TRUE(same(x, cdouble(1e-3, -7.0))) << type;
    EXPECT_EQ(s, "word") << type;
    m_iomod::ReadData(name, {{1, &i}, {2, &r}, {3, &d}, {4, &c}, {5, &x}, {6, &s}}, {.FileType = type});
    EXPECT_EQ(i, 2147483647) << type;
    EXPECT_EQ(r, -3.0f) << type;
    // One third is held to an absolute 1e-10, looser than the 1e-12 relative bound of same.
    EXPECT_NEAR(d, 1.0 / 3.0, 1e-10) << type;
    EXPECT_EQ(c, cfloat(0, 0)) << type;
    EXPECT_TRUE(same(x, cdouble(5, 6))) << type;
    EXPECT_EQ(s, "x") << type;
  }
  // Neither file type may print anything through the captured library output.
  EXPECT_EQ(out.text(), "");
}

TEST_F(WriteReadTest, TableColumnsComeBack) {
  const std::vector<std::int32_t> n = {1, -2, 300};
  const std::vector<double> e = {0.5, -1.25, 1e6};
  const std::vector<cdouble> z = {{1, 2}, {-3, 0.25}, {0, -1}};
  const std::vector<float> f = {1.5f, 0.1f, -8.0f};
  const Strings w = {"alpha", "b", "gamma"};
  for (const char* type : {"TXT", "PAD"}) {
    const std::string name = std::string("table_") + type + ".dat";
    m_iomod::WriteArrayData(name, {{1, n}, {2, e}, {3, z}, {4, f}, {5, w}}, {.NewSection = true, .FileType = type});
    m_iomod::CloseFl(name);
    // The read-back vectors are sized to the three rows beforehand; NRead reports how many rows
    // were filled.
    std::vector<std::int32_t> n2(3);
    std::vector<double> e2(3);
    std::vector<cdouble> z2(3);
    std::vector<float> f2(3);
    Strings w2(3);
    int nread = 0;
    m_iomod::ReadArrayData(name, {{1, n2}, {2, e2}, {3, z2}, {4, f2}, {5, w2}}, {.NRead = &nread, .FileType = type});
    EXPECT_EQ(nread, 3) << type;
    EXPECT_EQ(n2, n) << type;
    EXPECT_TRUE(same_all(e2, e)) << type;
    EXPECT_TRUE(same_all(z2, z)) << type;
    EXPECT_EQ(f2, f) << type;
    EXPECT_EQ(w2, w) << type;
  }
}

// Fills a rows × cols array from value(i, j), with both indices starting at 1. For example, the
// double table below gets (1, 1) = (1 - 2) * 0.25 + 1 * 100.0 = 99.75.
template <class T>
datafile::Array2<T> table(int rows, int cols, T (*value)(int, int)) {
  datafile::Array2<T> a(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) a(i, j) = value(i, j);
  return a;
}

// Writes a one-value section, then the array with its header, and closes the file. It then reads
// section 2 into an array of the same size and checks the reported dimensions and every element.
template <class T, class Write, class Read>
void round_trip(const std::string& name, const datafile::Array2<T>& a, Write write, Read read, const char* type) {
  const Strings h = {"a header line"};
  // A section in front, so the array's section is found by its number.
  m_iomod::WriteData(name, {{1, 1}}, {.NewSection = true, .FileType = type});
  write(name, a, m_iomod::Write2DOptions{.headers = h, .FileType = type});
  m_iomod::CloseFl(name);
  datafile::Array2<T> b(a.rows(), a.cols());
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  read(name, b, rows, cols, m_iomod::Read2DOptions{.Section = 2, .FileType = type});
  EXPECT_EQ(rows, a.rows()) << name;
  EXPECT_EQ(cols, a.cols()) << name;
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) EXPECT_TRUE(same(b(i, j), a(i, j))) << name << " (" << i << ", " << j << ")";
  // Closed again so the reading leaves no file open under this name.
  m_iomod::CloseFl(name);
}

TEST_F(WriteReadTest, EveryArrayMemberComesBack) {
  for (const char* type : {"TXT", "PAD"}) {
    // Names such as "dTXT" and "dPAD" keep each member and file type in a file of its own.
    const std::string t = type;
    round_trip("d" + t, table<double>(3, 4, [](int i, int j) { return (i - 2) * 0.25 + j * 100.0; }),
               m_iomod::writedouble2d, m_iomod::readdouble2d, type);
    round_trip("r" + t, table<float>(2, 3, [](int i, int j) { return float(i) / float(j) - 1.0f; }),
               m_iomod::WriteReal2D, m_iomod::readreal2d, type);
    // Column 2 is negated, so (3, 1) gives 3001 and (3, 2) gives -3002.
    round_trip("i" + t, table<std::int32_t>(3, 2, [](int i, int j) { return (i * 1000 + j) * (j == 2 ? -1 : 1); }),
               m_iomod::WriteInt2D, m_iomod::readint2d, type);
    round_trip("c" + t, table<cfloat>(2, 2, [](int i, int j) { return cfloat(float(i), -0.5f * float(j)); }),
               m_iomod::WriteComplex2D, m_iomod::readcomplex2d, type);
    round_trip("x" + t, table<cdouble>(2, 3, [](int i, int j) { return cdouble(i * 0.125, -j * 2.0); }),
               m_iomod::WriteDComplex2D, m_iomod::readdcomplex2d, type);
  }
  // Text arrays are always plain text.
  round_trip("s", table<std::string>(2, 2, [](int i, int j) { return std::string(size_t(i + j), 'a' + char(j)); }),
             m_iomod::WriteString2D,
             [](std::string_view n, datafile::Array2<std::string>& a, std::int32_t& r, std::int32_t& c,
                const m_iomod::Read2DOptions& o) { return m_iomod::readstring2d(n, a, r, c, o); },
             "TXT");
}

}  // namespace
