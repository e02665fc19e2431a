// The free-form reader and the unit layer beneath it: the input, less a
// few control bytes, is a text file read by a sequence of free-form reads
// and line and character reads chosen by those bytes; its first line is
// also read as an internal text and converted word by word, where the
// plain-number readers must give what the general reader gives.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "ftext/listread.h"
#include "ftext/units.h"
#include "fuzz/harness.h"

namespace {

constexpr int kUnit = 20;
constexpr std::size_t kControl = 12;
constexpr int kMaxTargets = 8;

// The targets of one read: up to eight of int32, real32, real64 and text.
struct Targets {
  std::array<std::int32_t, kMaxTargets> i{};
  std::array<float, kMaxTargets> f{};
  std::array<double, kMaxTargets> d{};
  std::array<std::string, kMaxTargets> s{};
  std::vector<ftext::ListTarget> list;

  Targets(std::uint8_t count, std::uint8_t kinds_lo, std::uint8_t kinds_hi, std::uint8_t width) {
    const int n = 1 + count % kMaxTargets;
    const unsigned kinds = kinds_lo | (unsigned{kinds_hi} << 8);
    for (int k = 0; k < n; ++k) {
      switch ((kinds >> (2 * k)) & 3u) {
        case 0: list.emplace_back(&i[k]); break;
        case 1: list.emplace_back(&f[k]); break;
        case 2: list.emplace_back(&d[k]); break;
        default: list.emplace_back(ftext::TextTarget{&s[k], width % 16 == 15 ? -1 : width % 16}); break;
      }
    }
  }
};

template <class T>
auto bits(T v) {
  if constexpr (sizeof(T) == 8) {
    return std::bit_cast<std::uint64_t>(v);
  } else {
    return std::bit_cast<std::uint32_t>(v);
  }
}

// The shortcuts of a one-value read against the general reader.
template <class T>
void one_value(std::string_view text) {
  T general{}, plain{}, one{};
  const int code = ftext::read_list_text(text, {&general});
  if (ftext::read_plain(text, plain) && (code != 0 || bits(plain) != bits(general))) {
    fuzz::finding("read_plain differs from the general reader, code", code);
  }
  const int one_code = ftext::read_list_one(text, &one);
  if (one_code != code || (code == 0 && bits(one) != bits(general))) {
    fuzz::finding("read_list_one differs from the general reader, code", one_code);
  }
}

void internal_reads(std::string_view data, const Targets& t) {
  const std::string_view first = data.substr(0, data.find('\n'));
  ftext::read_list_text(first, t.list);
  one_value<double>(first);
  one_value<float>(first);
  one_value<std::int32_t>(first);
  std::size_t p = 0;
  for (int words = 0; words < 8 && p < first.size(); ++words) {
    const std::size_t end = first.find_first_of(" ,/\t", p);
    const std::string_view w = first.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    std::int32_t i = 0;
    float f = 0;
    double d = 0;
    ftext::parse_int32(w, i);
    ftext::parse_real32(w, f);
    ftext::parse_real64(w, d);
    one_value<double>(w);
    one_value<float>(w);
    one_value<std::int32_t>(w);
    if (end == std::string_view::npos) break;
    p = end + 1;
  }
}

void unit_reads(fuzz::Control& c, const Targets& t) {
  if (ftext::open_unit(kUnit, "input.txt", "OLD", "ASIS", "READ") != 0) fuzz::finding("cannot open the input");
  std::array<std::uint8_t, 8> ops{};
  for (auto& op : ops) op = c.byte();
  std::string line;
  std::vector<ftext::ValueSource> sources(t.list.size());
  // The sequence of operations is run twice over, as a caller that reads
  // a file in passes would.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint8_t op : ops) {
      const int arg = op >> 4;
      switch (op % 15) {
        case 0:
        case 1:
          for (int k = 0; k <= arg; ++k) {
            if (ftext::read_list_status(kUnit, t.list) != 0) break;
          }
          break;
        case 2: ftext::read_list(kUnit, t.list); break;
        case 3: ftext::read_list(kUnit, t.list, sources); break;
        case 4: ftext::read_line(kUnit, line); break;
        case 5: {
          char ch = 0;
          for (int k = 0; k <= arg; ++k) {
            if (ftext::read_char(kUnit, ch) != 0) break;
          }
          break;
        }
        case 6: ftext::read_chars(kUnit, static_cast<std::size_t>(arg), line); break;
        case 7: ftext::skip_line(kUnit); break;
        case 8: ftext::backspace(kUnit); break;
        case 9: ftext::rewind(kUnit); break;
        case 10: ftext::read_line_or_fail(kUnit); break;
        case 11: ftext::line_number(kUnit); break;
        case 12: {
          std::string_view view;
          if (ftext::read_line_view(kUnit, view) == 0) line.assign(view);
          break;
        }
        case 13: {
          std::string_view rest;
          if (ftext::peek_line(kUnit, rest) == 0) {
            ftext::skip_chars(kUnit, std::min<std::size_t>(rest.size(), static_cast<std::size_t>(arg)), (arg & 1) != 0);
          }
          break;
        }
        default: ftext::unit_open_as(kUnit, (arg & 1) ? "input.txt  " : "other.txt"); break;
      }
    }
  }
  ftext::close_unit(kUnit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Control c(data, size, kControl);
  const std::uint8_t count = c.byte(), lo = c.byte(), hi = c.byte(), width = c.byte();
  const Targets t(count, lo, hi, width);
  fuzz::write_file("input.txt", c.rest());
  fuzz::run([&] {
    internal_reads(c.rest(), t);
    unit_reads(c, t);
  });
  return 0;
}
