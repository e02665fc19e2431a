#include "datafile/m_padio.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "datafile/m_errormod.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "ftext/iofail.h"

namespace m_padio {

namespace {

constexpr int kWork = 128;  // work field of the coders, the longest token
constexpr int kExpBias = 82;
constexpr int kDigitBase = 37;  // code of digit 0 after the first character
constexpr int kIntBase = 48;    // code of integer digit 0

int code(char c) { return static_cast<unsigned char>(c); }
char chr(int c) { return static_cast<char>(c); }

// base^k by repeated squaring over the bits of |k|; 1/r for k < 0. The same
// products on every machine, so exponents and digits do not depend on a
// library power function.
double padpow(double base, int k) {
  unsigned m = k < 0 ? 0u - static_cast<unsigned>(k) : static_cast<unsigned>(k);
  double b = base;
  double r = (m & 1u) ? b : 1.0;
  m >>= 1;
  while (m != 0) {
    b = b * b;
    if (m & 1u) r = r * b;
    m >>= 1;
  }
  return k < 0 ? 1.0 / r : r;
}

using str::adjust_left;
using str::trim_right;

[[noreturn]] void read_pad_error(const std::string& str) {
  m_errormod::errorsm(" -- Read_PAD error:  bad data at line:", 0);
  m_errormod::errorsm(ftext::excerpt(trim_right(str)), 0);  // a huge token is quoted in part
  m_errormod::fatal(" -- fatal error in reading PAD data file -- ");
}

[[noreturn]] void bad_length(std::string_view routine, int npack) {
  m_errormod::fatal("Error in " + std::string(routine) + ": packed-ASCII token length " + ftext::edit_i(npack, 0) +
                    " is outside 3 to 128.");
}

// Cleans and left-justifies str; returns the length of its text, measured
// before the shift, so leading blanks come back as trailing blank digits.
int prepare(std::string& str) {
  sclean(str);
  int len = str::istrln(str);
  str::triml(str);
  return len;
}

}  // namespace

namespace {

// x, clamped to 1e38 in size (a NaN as -1e38), as sign, mantissa a in
// [0.1, 1) (0 for a size of 1e-38 or less) and decimal exponent e.
struct Scaled {
  int s = 0;  // 1 for a positive value
  double a = 0;
  int e = 0;
};

Scaled scale(double x) {
  const double v = std::isnan(x) ? -1e38 : std::fmin(std::fmax(x, -1e38), 1e38);
  Scaled r;
  r.s = v > 0 ? 1 : 0;
  double a = std::fabs(v);
  int e;
  if (a > 1e-38 && a < 1e38) {
    e = static_cast<int>(std::log(a) / 2.302585092994046) + 1;
    a = a / padpow(10.0, e);
  } else if (a >= 1e38) {
    a = 1.0;
    e = 38;
  } else {
    a = 0.0;
    e = 0;
  }
  do {
    if (a >= 1.0) {
      a = a * 0.1;
      e = e + 1;
    } else if (a <= 0.099999999994) {
      a = a * 10.0;
      e = e - 1;
    }
  } while (a >= 1.0);
  r.a = a;
  r.e = e;
  return r;
}

// The digits of the mantissa: d[2] (0..44) shares character 2 with the
// sign, d[3..n] are base 90; `f` receives the remainder after the last one.
struct Digits {
  std::array<int, kWork + 1> v{};
  int& operator[](int i) { return v[static_cast<std::size_t>(i)]; }
  int operator[](int i) const { return v[static_cast<std::size_t>(i)]; }
};

Digits digits(Scaled& x, int n, double& f) {
  Digits d{};
  d[2] = static_cast<int>(45.0 * x.a);
  f = 45.0 * x.a - d[2];
  for (int i = 3; i <= n; ++i) {
    d[i] = static_cast<int>(90.0 * f + 1e-9);
    f = 90.0 * f - d[i];
  }
  // The 1e-9 nudge can round a digit up by one, to 90 at most, and leave a
  // small negative remainder, whose later digits then come out negative
  // (down to -89). Such digits would be written as blanks, control
  // characters or line ends. Carrying and borrowing between neighbours keeps
  // the value and brings every digit into 0..89; a carry that makes d1 45
  // means the mantissa is exactly 1, which is 0.1 of the next decade.
  for (int i = n; i >= 3; --i) {
    if (d[i] < 0) {
      d[i] += 90;
      d[i - 1] -= 1;
    } else if (d[i] >= 90) {
      d[i] -= 90;
      d[i - 1] += 1;
    }
  }
  if (d[2] == 45) {
    x.e = x.e + 1;
    d[2] = 4;
    d[3] = 45;
    for (int i = 4; i <= n; ++i) d[i] = 0;
  }
  return d;
}

// The token of n characters: the exponent, the sign with the first digit,
// the other digits, the last one rounded by the remainder f.
void encode(const Scaled& x, const Digits& d, int n, double f, std::string& str) {
  str[0] = chr(kExpBias + x.e);
  str[1] = chr(kDigitBase + 2 * d[2] + x.s);
  for (int i = 3; i <= n; ++i) str[static_cast<std::size_t>(i - 1)] = chr(kDigitBase + d[i]);

  // Round the last digit. A carry out of a last digit 89 goes into the digit
  // before it when that one is below 89; it never goes into character 2,
  // where one more would change the sign: there, as before a second 89, the
  // token stays as truncated, within one unit of its last digit.
  if (f >= 0.5) {
    const int dn = d[n];
    if (dn + 38 <= 126) {
      str[static_cast<std::size_t>(n - 1)] = chr(dn + 38);
    } else if (n - 1 >= 3 && code(str[static_cast<std::size_t>(n - 2)]) <= 125) {
      str[static_cast<std::size_t>(n - 2)] = chr(code(str[static_cast<std::size_t>(n - 2)]) + 1);
      str[static_cast<std::size_t>(n - 1)] = '%';
    }
  }
}

}  // namespace

void padx(double x, int npack, std::string& str) {
  const int n = npack;
  if (n < 3 || n > kWork) bad_length("padx", n);
  str.assign(static_cast<std::size_t>(n), ' ');
  Scaled scaled = scale(x);
  double f = 0;
  const Digits d = digits(scaled, n, f);
  encode(scaled, d, n, f, str);
}

double unpadx(std::string_view str, int npack) {
  const int n = npack;
  if (n <= 2) return 0.0;
  auto at = [&](int i) {
    const auto k = static_cast<std::size_t>(i - 1);
    return k < str.size() ? code(str[k]) : code(' ');
  };
  const int e = at(1) - kExpBias;
  const int t = at(2) - kDigitBase;
  const int sign = 2 * (t % 2) - 1;
  double x = static_cast<double>(t / 2) / 8100.0;
  for (int i = n; i >= 3; --i) x = x + static_cast<double>(at(i) - kDigitBase) / padpow(90.0, i);
  const double v = padpow(10.0, e) * (static_cast<double>(sign * 180) * x);
  // The token of zero carries the negative sign bit; a zero mantissa reads
  // as plain zero so that a written 0 does not come back as -0.
  return v == 0.0 ? 0.0 : v;
}

void sclean(std::string& str) {
  for (std::size_t i = 0; i < str.size(); ++i) {
    const int c = code(str[i]);
    if (c == 0 || (c >= 10 && c <= 15)) {
      for (std::size_t j = i; j < str.size(); ++j) str[j] = ' ';
      return;
    }
    if (c <= 31) str[i] = ' ';
  }
}

void wrpaddsc(std::string& str, int npack, double value) {
  std::string work;
  padx(value, npack, work);
  str = work.substr(0, static_cast<std::size_t>(npack));
}

void wrpadrsc(std::string& str, int npack, float value) { wrpaddsc(str, npack, static_cast<double>(value)); }

void wrpadxsc(std::string& str, int npack, std::complex<double> value) {
  std::string re;
  std::string im;
  padx(value.real(), npack, re);
  padx(value.imag(), npack, im);
  str = std::string(str::trimmed(re)) + " " + std::string(str::trimmed(im));
}

void wrpadcsc(std::string& str, int npack, std::complex<float> value) {
  wrpadxsc(str, npack, std::complex<double>(value.real(), value.imag()));
}

void wrpadisc(std::string& str, std::int32_t value) {
  // Digits from the right end of a work field; 100 digits is the limit of
  // the field, far beyond the 5 that any 32-bit value needs.
  constexpr int kMaxDigits = 100;
  std::string work(kMaxDigits + 2, ' ');
  const int n = static_cast<int>(work.size());
  const char sign = value < 0 ? '-' : '+';
  std::int64_t m = std::llabs(static_cast<std::int64_t>(value));
  int i = 0;
  std::int64_t p = 1;  // 75^i
  while (p * 75 < m) {
    const std::int64_t r = m % (p * 75);
    work[static_cast<std::size_t>(n - i - 1)] = chr(kIntBase + static_cast<int>(r / p));
    m = m - r;
    i = i + 1;
    p = p * 75;
    if (i >= kMaxDigits) m_errormod::fatal("Error in wrpadisc: integer too large.");
  }
  work[static_cast<std::size_t>(n - i - 1)] = chr(kIntBase + static_cast<int>(m / p));
  work[static_cast<std::size_t>(n - i - 2)] = sign;
  str = std::string(str::trimmed(work));
}

void wrpadssc(std::string& str, std::string_view value) { str = std::string(str::trimmed(value)); }

void rdpaddsc(std::string& str, int /*npack*/, double& value) {
  const int len = prepare(str);
  if (len == 0) read_pad_error(str);
  value = unpadx(str, len);
}

void rdpadrsc(std::string& str, int /*npack*/, float& value) {
  const int len = prepare(str);
  if (len == 0) read_pad_error(str);
  value = static_cast<float>(unpadx(str, len));
}

namespace {
// Two tokens of npack characters back to back, each part rounded to 32 bits.
std::complex<float> two_tokens(std::string& str, int npack) {
  const int len = prepare(str);
  if (len < 2 * static_cast<std::int64_t>(npack)) read_pad_error(str);  // twice npack may be past an int
  const std::string_view s(str);
  const auto n = static_cast<std::size_t>(npack);
  return {static_cast<float>(unpadx(s.substr(0, n), npack)), static_cast<float>(unpadx(s.substr(n, n), npack))};
}
}  // namespace

void rdpadxsc(std::string& str, int npack, std::complex<double>& value) {
  const std::complex<float> c = two_tokens(str, npack);
  value = std::complex<double>(c.real(), c.imag());
}

void rdpadcsc(std::string& str, int npack, std::complex<float>& value) { value = two_tokens(str, npack); }

void rdpadisc(std::string_view str, std::int32_t& value) {
  const std::string_view tok = trim_right(adjust_left(str).substr(0, kWork));
  const int len = static_cast<int>(tok.size());
  if (len == 0) {
    value = 0;
    return;
  }
  const std::int32_t sign = tok[0] == '+' ? 1 : -1;
  // Wraps modulo 2^32, as 32-bit arithmetic does.
  std::uint32_t total = 0;
  std::uint32_t p = 1;
  for (int i = len; i >= 2; --i) {
    total += static_cast<std::uint32_t>(code(tok[static_cast<std::size_t>(i - 1)]) - kIntBase) * p;
    p *= 75u;
  }
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(sign) * total);
}

void rdpadssc(std::string_view str, std::string& value, std::optional<int> width) {
  value = std::string(str::trimmed(str));
  if (width) value.resize(static_cast<std::size_t>(*width > 0 ? *width : 0), ' ');
}

}  // namespace m_padio
