// The C library's decimal conversions, in the "C" locale whatever locale
// the program has set: a host program may set one of its own, in which
// strtod would stop at the point of "1.5" (internal to the folder, and for
// tests).
#pragma once

#include <locale.h>

#include <string_view>

namespace ftext::detail {

// The "C" locale, made once.
locale_t c_locale();

// strtod and strtof of `text` in it: correctly rounded; out of range gives
// Inf or 0 (errno ERANGE, which also marks every result below the normal
// range).
double c_strtod(const char* text);
float c_strtof(const char* text);

// read_plain through c_strtod and c_strtof, as a standard library without
// from_chars for floating point reads a plain number: the same values and
// the same answers as the from_chars version.
template <class T>
bool read_plain_c(std::string_view text, T& out);
extern template bool read_plain_c(std::string_view, double&);
extern template bool read_plain_c(std::string_view, float&);

}  // namespace ftext::detail
