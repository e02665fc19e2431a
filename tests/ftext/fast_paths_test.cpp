// The quick paths of the text layer against the general ones they stand in
// for: the E and F edit descriptors' digits from to_chars against the C
// library's printf, the joined output of a format against its records, and the plain
// one-number read against the general free-form reader and against its version for
// a standard library without from_chars for floating point.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ftext/decimal.h"
#include "ftext/format.h"
#include "ftext/listread.h"

namespace {

// Ew.d(Ee) with the digits rounded by printf, as the text layer made them
// before it took them from to_chars: the reference for edit_e.
std::string printf_edit_e(double v, int w, int d, int e) {
  auto stars = [&] { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); };
  auto right = [&](std::string s) {
    if (w <= 0) return s;
    if (static_cast<int>(s.size()) > w) return stars();
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
  };
  if (std::isnan(v)) return right("NaN");
  if (std::isinf(v)) {
    const bool neg = v < 0;
    std::string s = (w == 0 || w - (neg ? 1 : 0) >= 8) ? "Infinity" : "Inf";
    return right(neg ? "-" + s : s);
  }
  if (d < 1) d = 1;
  std::string digits;
  int exp10 = 0;
  if (v == 0) {
    digits.assign(static_cast<std::size_t>(d), '0');
  } else {
    std::string buf(static_cast<std::size_t>(d) + 16, '\0');
    const int len = std::snprintf(buf.data(), buf.size(), "%.*e", d - 1, std::fabs(v));
    buf.resize(static_cast<std::size_t>(len));
    const std::size_t epos = buf.find('e');
    digits = buf.substr(0, 1) + (d > 1 ? buf.substr(2, epos - 2) : "");
    exp10 = std::atoi(buf.c_str() + epos + 1) + 1;
  }
  const int aexp = std::abs(exp10);
  const char esign = exp10 < 0 ? '-' : '+';
  std::string expo;
  if (e > 0) {
    const std::string ed = std::to_string(aexp);
    if (static_cast<int>(ed.size()) > e) return stars();
    expo = std::string("E") + esign + std::string(static_cast<std::size_t>(e) - ed.size(), '0') + ed;
  } else if (aexp <= 99) {
    expo = std::string("E") + esign + (aexp < 10 ? "0" : "") + std::to_string(aexp);
  } else if (aexp <= 999) {
    expo = std::string(1, esign) + std::to_string(aexp);
  } else {
    return stars();
  }
  const std::string sign = std::signbit(v) ? "-" : "";
  std::string s = sign + "0." + digits + expo;
  if (w > 0 && static_cast<int>(s.size()) > w) s = sign + "." + digits + expo;
  return right(s);
}

const double kTiny = std::numeric_limits<double>::denorm_min();

// Values where rounding to a few digits is delicate or the layout is at an edge.
const std::vector<double> kAwkward = {
    0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 0.5, 1.5, 2.5, 3.5, 0.125, 0.375, 0.625, -0.875,
    1234567890.5, 1234567891.5, 9.99999999995, 0.99999999995, 9999999999.5, 99999.5, 0.0099999999995,
    1.0000000005, 1e-310, -1e-310, kTiny, -kTiny, 3 * kTiny, DBL_MIN, DBL_MAX, -DBL_MAX, 1e99, 9.9999999999e98,
    9.99999999996e98, 1e100, 1e-99, 1e-100, 9.99999999995e-101, 1e308, 1e-308, 123456.0, 0.1f, 1.0 / 3.0,
    2.0 / 3.0, 5e-324 * 7, 4503599627370496.5, 9007199254740993.0,
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN()};

struct EForm {
  int w, d, e;
};
// The formats the system writes with, narrow fields that take asterisks or
// lose the leading zero, exponent widths.
const std::vector<EForm> kForms = {{20, 10, -1}, {16, 6, -1}, {12, 4, -1}, {9, 4, -1}, {8, 1, -1}, {7, 2, -1},
                                   {5, 2, -1},   {0, 3, -1},  {12, 3, 3},  {10, 3, 1},  {30, 17, -1}, {40, 30, 4},
                                   {3, 1, -1},   {25, 1, 2},  {120, 90, -1}};

TEST(FastPaths, EDigitsMatchPrintfOnAwkwardValues) {
  for (double v : kAwkward) {
    for (const EForm& f : kForms) {
      EXPECT_EQ(ftext::edit_e(v, f.w, f.d, f.e), printf_edit_e(v, f.w, f.d, f.e))
          << "value bits " << std::bit_cast<std::uint64_t>(v) << " E" << f.w << "." << f.d << " e" << f.e;
    }
  }
}

// A value and its two texts, the quick path's and the reference's.
struct Texts {
  double v;
  std::string got, want;
};

// Runs texts(k) for k = 0 .. n - 1 up to the first value whose two texts
// differ, which fails the test; returns how many agreed.
template <class F>
int agreeing(int n, F texts) {
  for (int k = 0; k < n; ++k) {
    const Texts t = texts(k);
    if (t.got != t.want) {
      ADD_FAILURE() << "value bits " << std::bit_cast<std::uint64_t>(t.v) << ": " << t.got << " vs " << t.want;
      return k;
    }
  }
  return n;
}

TEST(FastPaths, EDigitsMatchPrintfOnRandomBitPatterns) {
  std::mt19937_64 gen(20261216);
  const int compared = agreeing(200000, [&](int k) {
    const double v = std::bit_cast<double>(gen());
    const EForm& f = kForms[static_cast<std::size_t>(k) % 3];  // E20.10, E16.6, E12.4
    return Texts{v, ftext::edit_e(v, f.w, f.d, f.e), printf_edit_e(v, f.w, f.d, f.e)};
  });
  EXPECT_EQ(compared, 200000);
}

// Values of a few significant digits on a decimal grid hit exact ties of
// the binary value when rounded to fewer digits.
TEST(FastPaths, EDigitsMatchPrintfOnDecimalTies) {
  for (int m = 0; m < 4096; ++m) {
    for (int s : {-6, -3, 0, 3, 7}) {
      const double v = std::ldexp(m + 0.5, s);  // exact: few bits, often a decimal tie
      for (int d : {1, 2, 3, 4, 6, 10}) {
        ASSERT_EQ(ftext::edit_e(v, 0, d), printf_edit_e(v, 0, d, -1)) << "m " << m << " s " << s << " d " << d;
      }
    }
  }
}

// Fw.d with the digits rounded by printf, as the text layer made them before
// it took them from to_chars: the reference for edit_f.
std::string printf_edit_f(double v, int w, int d) {
  if (!std::isfinite(v)) return printf_edit_e(v, w, 1, -1);  // the same words as E
  if (d < 0) d = 0;
  if (w > 0 && d >= w) return std::string(static_cast<std::size_t>(w), '*');
  std::string body(static_cast<std::size_t>(d) + 400, '\0');
  body.resize(static_cast<std::size_t>(std::snprintf(body.data(), body.size(), "%.*f", d, std::fabs(v))));
  if (d == 0) body += '.';
  const std::string sign = std::signbit(v) ? "-" : "";
  std::string s = sign + body;
  if (w > 0 && static_cast<int>(s.size()) > w && d > 0 && body[0] == '0') s = sign + body.substr(1);
  if (w <= 0) return s;
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

struct FForm {
  int w, d;
};
// The system's own F12.6, fields that just fit, lose the leading zero or take
// asterisks, no decimals, minimal width, long digit strings.
const std::vector<FForm> kFForms = {{12, 6}, {16, 8}, {6, 3}, {5, 4}, {4, 3}, {3, 2}, {2, 1}, {10, 0},
                                    {2, 0},  {0, 3},  {0, 0}, {40, 30}, {120, 100}, {330, 6}, {0, 400}};

TEST(FastPaths, FDigitsMatchPrintfOnAwkwardValues) {
  std::vector<double> values = kAwkward;
  for (double v : {0.0005, 0.0015, 0.0025, 1.0000005, 2.0000005, 0.9999995, 999999.9999995, 0.05, -0.05,
                   0.95, 9.5, 10.5, 99.5, 0.45, 1e15 + 0.5, 1e22, 1e23, -1e23})
    values.push_back(v);
  for (double v : values) {
    for (const FForm& f : kFForms) {
      EXPECT_EQ(ftext::edit_f(v, f.w, f.d), printf_edit_f(v, f.w, f.d))
          << "value bits " << std::bit_cast<std::uint64_t>(v) << " F" << f.w << "." << f.d;
    }
  }
}

TEST(FastPaths, FDigitsMatchPrintfOnRandomValues) {
  std::mt19937_64 gen(20261217);
  std::uniform_real_distribution<double> spread(-12.0, 8.0);
  const int compared = agreeing(200000, [&](int k) {
    // Half of them of the sizes results have, half any bit pattern.
    const double v = k % 2 == 0 ? std::copysign(std::pow(10.0, spread(gen)), static_cast<double>(gen() % 2) - 0.5)
                                : std::bit_cast<double>(gen());
    const FForm& f = kFForms[static_cast<std::size_t>(k) % 4];  // F12.6, F16.8, F6.3, F5.4
    return Texts{v, ftext::edit_f(v, f.w, f.d), printf_edit_f(v, f.w, f.d)};
  });
  EXPECT_EQ(compared, 200000);
}

TEST(FastPaths, FDigitsMatchPrintfOnDecimalTies) {
  for (int m = 0; m < 4096; ++m) {
    for (int s : {-12, -6, -3, 0, 3}) {
      const double v = std::ldexp(m + 0.5, s);
      for (int d : {0, 1, 2, 3, 6, 10}) {
        ASSERT_EQ(ftext::edit_f(v, 0, d), printf_edit_f(v, 0, d)) << "m " << m << " s " << s << " d " << d;
        ASSERT_EQ(ftext::edit_f(-v, 12, d), printf_edit_f(-v, 12, d)) << "m " << m << " s " << s << " d " << d;
      }
    }
  }
}

TEST(FastPaths, JoinedLineIsTheRecordsOneAfterTheOther) {
  struct Case {
    const char* format;
    std::vector<ftext::FValue> values;
  };
  const std::vector<Case> cases = {
      {"(E20.10)", {1.5, -2.25e-12, 3.0}},         // reversion: three records
      {"(I3/I3)", {std::int64_t{1}, std::int64_t{2}}},
      {"(I3,5X)", {std::int64_t{7}}},            // blanks at the record's end are dropped
      {"(2X,A,3X)", {std::string_view("ab"), std::string_view("cd")}},
      {"(I2,(I3,I4))", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}, std::int64_t{5}}},
      {"(1E20.10,1X,1E20.10)", {0.1, -0.0}},
      {"(A,' = ',F8.3,/,'end')", {std::string_view("x"), 2.5}},
  };
  for (const Case& c : cases) {
    const ftext::EditFormat f(c.format);
    std::string joined;
    for (const std::string& r : f.records(c.values)) joined += r;
    EXPECT_EQ(f.line(c.values), joined) << c.format;
    std::string appended = "prefix";
    f.append_line(appended, c.values);
    EXPECT_EQ(appended, "prefix" + joined) << c.format;
  }
}

// Words for the one-number read: plain numbers of every form, and texts the
// plain read must leave to the general reader.
const std::vector<std::string> kWords = {
    "0.1234567890E+01", "-0.1234567890E-01", "  0.5000000000E+00", "1", "-1", "+7", "007", "-0", "-0.0",
    "0.0E+00", "1.5D3", "1.5d-3", "2.5e+3", "+.5", "-.5", "5.", "1.e5", ".", "e5", "1e", "1e+", "1.0+5",
    "1.0-5", "1,2", "1/", "1 2", "1\t", "\r3.25", "2*3", "3*", "*", ",", "/", "", "   ", "inf", "-Infinity",
    "NaN", "nan(0x1)", "0x10", "1.2.3", "--1", "+-1", "'1.5'", "1.5x", "1.5 x", "12abc",
    // halfway and near-halfway decimals, ranges, huge exponents
    "9007199254740993", "9007199254740995", "9007199254740993.0000000000000001",
    "0.1000000000000000055511151231257827", "1.7976931348623157e308", "1.7976931348623158e308",
    "1.797693134862315807937e308", "1.8e308", "1e400", "-1e400", "1e-400", "2.2250738585072011e-308",
    "2.2250738585072014e-308", "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
    "1e-320", "1e0000000000000000000001", "1e-0000000000000000000307", "1e99999999999999999999",
    "1e-99999999999999999999", "3.4028235e38", "3.4028236e38", "1.4e-45", "7e-46", "1e-50",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999",
    "1234567890123456789012345678901234567890.5e-20", std::string(400, '9'), "0." + std::string(380, '0') + "1",
    "1D", "1E5,", "1E5/", "1E5 trailing words"};

template <class T>
std::uint64_t bits(T v) {
  if constexpr (sizeof(T) == 8) {
    return std::bit_cast<std::uint64_t>(v);
  } else {
    return std::bit_cast<std::uint32_t>(v);
  }
}

template <class T>
void expect_plain_matches_general(const std::string& word, T start) {
  T plain = start, general = start, one = start;
  const bool took = ftext::read_plain(word, plain);
  const int code = ftext::read_list_text(word, {&general});
  const int code_one = ftext::read_list_one(word, &one);
  EXPECT_EQ(code_one, code) << "[" << word << "]";
  if (took) {
    ASSERT_EQ(code, 0) << "[" << word << "]";
    EXPECT_EQ(bits(plain), bits(general)) << "[" << word << "]";
  } else {
    EXPECT_EQ(bits(plain), bits(start)) << "[" << word << "] was changed though not taken";
  }
  if (code == 0) {
    EXPECT_EQ(bits(one), bits(general)) << "[" << word << "]";
  }
  // Where the standard library has from_chars for floating point, the C
  // library's version (which the others build) answers as it does.
  if constexpr (!std::is_same_v<T, std::int32_t>) {
    T c = start;
    EXPECT_EQ(ftext::detail::read_plain_c(word, c), took) << "[" << word << "]";
    EXPECT_EQ(bits(c), bits(plain)) << "[" << word << "]";
  }
}

TEST(FastPaths, PlainReadMatchesTheGeneralReader) {
  for (const std::string& w : kWords) {
    expect_plain_matches_general<double>(w, -7.0);
    expect_plain_matches_general<float>(w, -7.0f);
    expect_plain_matches_general<std::int32_t>(w, -7);
  }
}

TEST(FastPaths, PlainReadTakesTheCommonForms) {
  double d = 0;
  for (const char* w : {"0.1234567890E+01", "  -12.5", "1d3", "+.5", "5.", "7", "1.5 2.5", "3.0,", "4e-7/"}) {
    EXPECT_TRUE(ftext::read_plain(w, d)) << w;
  }
  float f = 0;
  EXPECT_TRUE(ftext::read_plain("0.1000000015E+00", f));
  EXPECT_EQ(f, 0.1f);
  std::int32_t i = 0;
  EXPECT_TRUE(ftext::read_plain("  -2147483648 ", i));
  EXPECT_EQ(i, INT32_MIN);
}

// Numbers as the edit formats and the C library print them, with D
// exponents, and decimals within a hair of the midpoint of two doubles.
TEST(FastPaths, PlainReadMatchesTheGeneralReaderOnRandomNumbers) {
  std::mt19937_64 gen(7);
  char buf[128];
  for (int k = 0; k < 60000; ++k) {
    double v = std::bit_cast<double>(gen());
    if (!std::isfinite(v)) continue;
    std::vector<std::string> words;
    words.push_back(ftext::edit_e(v, 0, 10));
    std::snprintf(buf, sizeof buf, "%.17g", v);
    words.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%.3e", v);
    std::string dexp = buf;
    dexp[dexp.find('e')] = 'D';
    words.push_back(dexp);
    const long double mid = (static_cast<long double>(v) + std::nextafter(v, HUGE_VAL)) / 2;
    std::snprintf(buf, sizeof buf, "%.40Le", mid);
    words.emplace_back(buf);
    for (const std::string& w : words) {
      expect_plain_matches_general<double>(w, -7.0);
      expect_plain_matches_general<float>(w, -7.0f);
    }
  }
}

}  // namespace
