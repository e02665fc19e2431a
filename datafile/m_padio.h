// Packed-ASCII tokens: numbers as short printable words, and back.
//
// A real becomes `npack` characters: a decimal exponent, then a signed
// mantissa in base 90. An integer becomes a sign and base-75 digits. A text
// is stored as it is, and a complex value is two real tokens. Every token is
// printable, so a packed file stays a text file of blank-separated words.
// Tokens are a file format: the steps are fixed, floating-point order
// included, so that every machine writes and reads the same characters.
//
// Writers set `str` to the token itself (no padding); readers that take a
// text in/out clean and left-adjust it in place, as the token is read.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace m_padio {

// Encodes x as one real token of npack characters (3 to 128).
void padx(double x, int npack, std::string& str);
// Decodes characters 1 to npack of str (missing ones count as blanks);
// 0 for npack <= 2.
double unpadx(std::string_view str, int npack);
// Blanks control characters; a NUL or a code from 10 to 15 blanks the rest.
void sclean(std::string& str);

// Writers.
void wrpaddsc(std::string& str, int npack, double value);
void wrpadrsc(std::string& str, int npack, float value);
void wrpadxsc(std::string& str, int npack, std::complex<double> value);
void wrpadcsc(std::string& str, int npack, std::complex<float> value);
void wrpadisc(std::string& str, std::int32_t value);
void wrpadssc(std::string& str, std::string_view value);

// Readers. The real readers decode the whole token in str, whatever npack
// says; a blank token ends the run with the packed-data error block.
void rdpaddsc(std::string& str, int npack, double& value);
void rdpadrsc(std::string& str, int npack, float& value);
// Two tokens of npack characters written back to back in one word.
void rdpadxsc(std::string& str, int npack, std::complex<double>& value);
void rdpadcsc(std::string& str, int npack, std::complex<float>& value);
void rdpadisc(std::string_view str, std::int32_t& value);
// value = str left-adjusted without trailing blanks; cut or blank-padded to
// `width` when the target has one.
void rdpadssc(std::string_view str, std::string& value, std::optional<int> width = std::nullopt);

}  // namespace m_padio
