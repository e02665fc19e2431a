// Quoted texts of format texts and of free-form input (internal to ftext).
#pragma once

#include <string>
#include <string_view>

namespace ftext::detail {

// Appends to `out` the text that starts at the quote s[p] (an apostrophe
// or a quotation mark); a doubled quote inside stands for one. On return
// p is just past the closing quote, or at the end of s when there is none;
// the result tells whether the text was closed.
inline bool read_quoted(std::string_view s, std::size_t& p, std::string& out) {
  const char q = s[p++];
  while (p < s.size()) {
    if (s[p] == q) {
      if (p + 1 < s.size() && s[p + 1] == q) {
        out += q;
        p += 2;
        continue;
      }
      ++p;
      return true;
    }
    out += s[p++];
  }
  return false;
}

}  // namespace ftext::detail
