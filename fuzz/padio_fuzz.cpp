// The packed-ASCII decoders: the input, less two control bytes, is a token
// given to every reader; the control bytes also give a token length and,
// with the first bytes of the token, a number that must come back from
// its own token.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>

#include "datafile/m_padio.h"
#include "fuzz/harness.h"

namespace {

// npack as the callers pass it: a token length of 3 to 128.
void decode_all(std::string_view token, int npack) {
  std::string s;
  double d = 0;
  float f = 0;
  std::complex<double> z;
  std::complex<float> c;
  std::int32_t i = 0;
  std::string text;
  fuzz::run([&] { s = token; m_padio::rdpaddsc(s, npack, d); });
  fuzz::run([&] { s = token; m_padio::rdpadrsc(s, npack, f); });
  fuzz::run([&] { s = token; m_padio::rdpadxsc(s, npack, z); });
  fuzz::run([&] { s = token; m_padio::rdpadcsc(s, npack, c); });
  fuzz::run([&] { m_padio::rdpadisc(token, i); });
  fuzz::run([&] { m_padio::rdpadssc(token, text, npack % 3 == 0 ? std::nullopt : std::optional<int>(npack)); });
  s = token;
  m_padio::sclean(s);
}

// What is written must read back: an integer exactly, a real in range to
// the precision of its token length.
void round_trip(std::string_view bytes, int npack) {
  std::int32_t i = 0;
  std::memcpy(&i, bytes.data(), std::min(bytes.size(), sizeof i));
  fuzz::run([&] {
    std::string tok;
    m_padio::wrpadisc(tok, i);
    std::int32_t back = 0;
    m_padio::rdpadisc(tok, back);
    if (back != i) fuzz::finding("integer token does not read back", i);
  });

  double x = 0;
  std::memcpy(&x, bytes.data(), std::min(bytes.size(), sizeof x));
  const int n = npack;
  fuzz::run([&] {
    std::string tok;
    m_padio::wrpaddsc(tok, n, x);
    double back = 0;
    m_padio::rdpaddsc(tok, n, back);
    const double a = std::fabs(x);
    if (a > 1e-30 && a < 1e30 && !(std::fabs(back - x) <= 1e-2 * a)) fuzz::finding("real token does not read back", n);
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Control c(data, size, 2);
  const int any = static_cast<std::int8_t>(c.byte()) * 2 + (c.byte() & 1);
  const int npack = 3 + (any & 0x7f) % 126;
  m_padio::unpadx(c.rest(), any);
  decode_all(c.rest(), npack);
  round_trip(c.rest(), npack);
  return 0;
}
