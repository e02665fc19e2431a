// Blank trimming of texts; only blanks count (a tab is text here), and
// nothing is cut.
#pragma once

#include <string>
#include <string_view>

namespace core {

inline std::string_view trim_left(std::string_view s) {
  const std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

inline std::string_view trim_right(std::string_view s) {
  const std::size_t i = s.find_last_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

inline std::string_view trimmed(std::string_view s) { return trim_right(trim_left(s)); }

// A keyword as the file layers compare it: the first `width` characters of
// the left-adjusted text, upper-cased (ASCII letters only), trailing blanks
// removed. A keyword with inner blanks cut inside them loses them with the
// rest: "ab   c" gives "AB" at width 4.
inline std::string keyword(std::string_view s, std::size_t width = std::string_view::npos) {
  std::string k(trim_right(trim_left(s).substr(0, width)));
  for (char& c : k) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return k;
}

}  // namespace core
