#include "datafile/m_padio.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "tests/datafile/test_support.h"

namespace {

using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::stops_printing;

std::string enc(double x, int npack = 8) {
  std::string s;
  m_padio::wrpaddsc(s, npack, x);
  return s;
}

double dec(std::string s) {
  double v = 0;
  m_padio::rdpaddsc(s, 8, v);
  return v;
}

// Printable, no blank: the token survives as one word of a text line.
void expect_one_word(const std::string& tok) {
  for (char c : tok) {
    EXPECT_GE(static_cast<unsigned char>(c), 37) << tok;
    EXPECT_LE(static_cast<unsigned char>(c), 126) << tok;
  }
}

// One unit of the last base-90 digit of an 8-character token, relative to
// the value: the mantissa is at least (nearly) 0.1 of its decade.
constexpr double kRelUnit8 = 4.3e-13;

class PadioTest : public datafile_test::CoreTest {};

TEST_F(PadioTest, RealTokenTableBothWays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    const char* token;
  };
  const Case cases[] = {
      {1.0, "S.R%%%%%"},  {-1.0, "S-R%%%%%"},  {0.5, "RRR%%%%%"},   {2.0, "S8%%%%%%"},   {10.0, "T.R%%%%%"},
      {0.0, "Q%%%%%%%"},  {1e-39, "Q&%%%%%%"}, {-1e-39, "Q%%%%%%%"}, {1e38, "y.R%%%%%"},  {5e38, "y.R%%%%%"},
      {-1e38, "y-R%%%%%"}, {nan, "y-R%%%%%"},  {inf, "y.R%%%%%"},   {-inf, "y-R%%%%%"},
  };
  for (const Case& c : cases) EXPECT_EQ(enc(c.x), c.token) << c.x;
  // The examples read back exactly.
  for (double x : {1.0, -1.0, 0.5, 2.0, 10.0}) EXPECT_EQ(dec(enc(x)), x);
  EXPECT_EQ(dec("Q%%%%%%%"), 0.0);
  EXPECT_FALSE(std::signbit(dec("Q%%%%%%%")));  // zero comes back as zero, not -0
  EXPECT_FALSE(std::signbit(dec("Q&%%%%%%")));
}

TEST_F(PadioTest, TokenLengthSetsTheDigitsRead) {
  EXPECT_EQ(dec("S.R"), 1.0);
  EXPECT_EQ(dec("S."), 0.0);
  // A control character before the token becomes a blank before the length
  // is taken, so it comes back as one trailing blank digit.
  EXPECT_EQ(dec("\tS.R%%%%%"), m_padio::unpadx("S.R%%%%% ", 9));
  EXPECT_LT(dec("\tS.R%%%%%"), 1.0);
  // A line end, carriage return or NUL ends the token whatever follows.
  EXPECT_EQ(dec(std::string("S.R%%%%%\nT.R")), 1.0);
  EXPECT_EQ(dec(std::string("S.R%%%%%\rx")), 1.0);
  EXPECT_EQ(dec(std::string("S.R%%%%%\0T", 10)), 1.0);
  std::string s = std::string("a\tb\x01" "c\x1f" "d\re", 9);
  m_padio::sclean(s);
  EXPECT_EQ(s, "a b c d  ");
}

TEST_F(PadioTest, LastDigitRoundingCarries) {
  const double unit = 10.0 * 180.0 / std::pow(90.0, 8);  // last digit of a token near 1
  // Last digit 89 ("~") rounding up carries into the digit before it.
  EXPECT_EQ(enc(m_padio::unpadx("S.R%%%%~", 8) + 0.7 * unit), "S.R%%%&%");
  EXPECT_EQ(enc(m_padio::unpadx("S.R%%%%&", 8) + 0.7 * unit), "S.R%%%%'");
  // Two trailing "~" digits stay unrounded.
  EXPECT_EQ(enc(m_padio::unpadx("S.R%%%~~", 8) + 0.7 * unit), "S.R%%%~~");
}

TEST_F(PadioTest, ShortTokensNeverChangeSign) {
  // With 3 characters a carry out of the only base-90 digit would land in the
  // character that holds the sign.
  for (double x : {0.2443703, -0.2443703, 9.99, -9.99, 3.1}) {
    std::string tok;
    m_padio::padx(x, 3, tok);
    expect_one_word(tok);
    const double back = m_padio::unpadx(tok, 3);
    EXPECT_EQ(std::signbit(back), std::signbit(x)) << x << " " << tok;
    const double unit3 = 10.0 * 180.0 / std::pow(90.0, 3);  // relative to the decade
    EXPECT_LE(std::fabs(back - x), unit3 * std::fabs(x)) << x << " " << tok;
  }
}

TEST_F(PadioTest, NudgedDigitsStayPrintableAndKeepTheValue) {
  // Values just below a digit boundary, where the nudge of the digit loop
  // rounds one digit up (to 90 at most) and leaves later digits negative.
  for (double x : {2.982716049380259, 48.8888888888733, 1.1283950617263825, -2.982716049380259}) {
    const std::string tok = enc(x);
    ASSERT_EQ(tok.size(), 8u);
    expect_one_word(tok);
    EXPECT_LE(std::fabs(dec(tok) - x), kRelUnit8 * std::fabs(x)) << x << " " << tok;
  }
  // A carry that reaches the first digit moves to the next decade.
  EXPECT_EQ(enc(9.9999999999998), "T.R%%%%%");
}

TEST_F(PadioTest, RandomRoundTripWithinPrecision) {
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-30, 30);
  for (int k = 0; k < 20000; ++k) {
    const double x = mant(gen) * std::pow(10.0, expo(gen));
    if (x == 0.0) continue;
    const std::string tok = enc(x);
    ASSERT_EQ(tok.size(), 8u);
    expect_one_word(tok);
    const double back = dec(tok);
    ASSERT_EQ(std::signbit(back), std::signbit(x)) << x;
    ASSERT_LE(std::fabs(back - x), kRelUnit8 * std::fabs(x)) << x << " " << tok;

    const auto f = static_cast<float>(x);
    std::string ftok;
    m_padio::wrpadrsc(ftok, 8, f);
    float fback = 0;
    m_padio::rdpadrsc(ftok, 8, fback);
    ASSERT_EQ(fback, f) << x;
  }
}

TEST_F(PadioTest, ComplexAndTextValues) {
  std::string s;
  m_padio::wrpadxsc(s, 8, {1.0, -1.0});
  EXPECT_EQ(s, "S.R%%%%% S-R%%%%%");
  m_padio::wrpadcsc(s, 8, {0.5f, 2.0f});
  EXPECT_EQ(s, "RRR%%%%% S8%%%%%%");

  std::string joined = "S.R%%%%%S-R%%%%%";
  std::complex<double> z;
  m_padio::rdpadxsc(joined, 8, z);
  EXPECT_EQ(z, std::complex<double>(1.0, -1.0));
  std::string third = "T.R%%%%%RRR%%%%%";
  std::complex<float> c;
  m_padio::rdpadcsc(third, 8, c);
  EXPECT_EQ(c, std::complex<float>(10.0f, 0.5f));

  m_padio::wrpadssc(s, "  two words  ");
  EXPECT_EQ(s, "two words");
  std::string v;
  m_padio::rdpadssc("  abc  ", v);
  EXPECT_EQ(v, "abc");
  m_padio::rdpadssc("  abc  ", v, 5);
  EXPECT_EQ(v, "abc  ");
  m_padio::rdpadssc("  abc  ", v, 2);
  EXPECT_EQ(v, "ab");
}

TEST_F(PadioTest, IntegerTokensBothWays) {
  struct Case {
    std::int32_t v;
    const char* token;
  };
  const Case cases[] = {{0, "+0"},     {-1, "-1"},       {74, "+z"},           {75, "+{"},
                        {76, "+11"},   {-5, "-5"},       {5625, "+{0"},        {2147483647, "+sqHqF"},
                        {-2147483647, "-sqHqF"}, {-2147483647 - 1, "-sqHqG"}};
  for (const Case& c : cases) {
    std::string s = "previous";
    m_padio::wrpadisc(s, c.v);
    EXPECT_EQ(s, c.token) << c.v;
    std::int32_t back = 1;
    m_padio::rdpadisc(s, back);
    EXPECT_EQ(back, c.v) << c.token;
  }
  std::int32_t v = 7;
  m_padio::rdpadisc("", v);
  EXPECT_EQ(v, 0);
  m_padio::rdpadisc("+", v);
  EXPECT_EQ(v, 0);
  m_padio::rdpadisc("  -11  ", v);
  EXPECT_EQ(v, -76);
  m_padio::rdpadisc("11", v);  // no "+": negative
  EXPECT_EQ(v, -1);
}

TEST_F(PadioTest, BlankRealTokenStops) {
  EXPECT_TRUE(stops_printing(
      [] {
        std::string s = "   ";
        double v;
        m_padio::rdpaddsc(s, 8, v);
      },
      1,
      kOpening + "  -- Read_PAD error:  bad data at line:\n \n  -- fatal error in reading PAD data file --\n" +
          kClosing));
}

// Too short for two tokens of npack characters; also for an npack whose
// double is past what an int holds.
TEST_F(PadioTest, ShortJoinedComplexStops) {
  for (const int npack : {8, INT_MAX}) {
    SCOPED_TRACE(npack);
    EXPECT_TRUE(stops_printing(
        [npack] {
          std::string s = "S.R%%%%%S-R";
          std::complex<float> c;
          m_padio::rdpadcsc(s, npack, c);
        },
        1,
        kOpening + "  -- Read_PAD error:  bad data at line:\n S.R%%%%%S-R\n"
                   "  -- fatal error in reading PAD data file --\n" +
            kClosing));
    datafile_test::new_run();
  }
}

TEST_F(PadioTest, TokenLengthOutsideTheFormatStops) {
  EXPECT_TRUE(stops_printing(
      [] {
        std::string s;
        m_padio::padx(1.0, 2, s);
      },
      1, datafile_test::framed({"Error in padx: packed-ASCII token length 2 is outside 3 to 128."})));
}

}  // namespace
