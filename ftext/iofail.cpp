/*
 * Builds the file layer's failure messages. printable keeps printable ASCII and well-formed
 * printable UTF-8 characters (checked by utf8_length) and writes every other byte as \xHH; excerpt
 * bounds a long token before escaping it; io_fail assembles "File "...", line N: what", writes it
 * to standard error, records it as the stop line and stops.
 */
#include "ftext/iofail.h"

#include <cstring>
#include <string>

#include "core/stop.h"

namespace ftext {

namespace {

// Length of the well-formed UTF-8 character of a printable code point that
// starts at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t len;
  unsigned cp;
  // Lead bytes C0 and C1 could only start overlong forms, so the ranges leave them out.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  // least[len] is the smallest code point each length may hold: E0 80 80 decodes to 0 < 0x800 and
  // is refused.
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // overlong, surrogate
  // C2 85 decodes to 0x85, so each of its bytes is escaped: \xc2\x85.
  if (cp < 0xA0) return 0;  // C1 controls
  return len;
}

}  // namespace

std::string reason(int err) { return std::strerror(err); }

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += text[i++];
      continue;
    }
    if (const std::size_t len = c >= 0x80 ? utf8_length(text, i) : 0) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    ++i;
  }
  return out;
}

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return printable(text);
  std::size_t cut = kExcerptBytes;
  // Back to the first byte of a character, so that the cut shows no broken one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return printable(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

void io_fail(std::string_view file, long line, std::string_view what) {
  std::string msg = "File \"";
  msg += printable(file);
  msg += '"';
  if (line > 0) {
    msg += ", line ";
    msg += std::to_string(line);
  }
  msg += ": ";
  msg += printable(what);
  core::err_line(msg);
  core::note_stop_line(msg);
  core::stop(core::kExitFileLayer);
}

}  // namespace ftext
