// Blank trimming of texts; only blanks count (a tab is text here), and
// nothing is cut.
#pragma once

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

}  // namespace core
