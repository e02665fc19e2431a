// The free-form reader and the unit layer beneath it: the input, less a
// few control bytes, is a text file read by a sequence of free-form reads
// and line and character reads chosen by those bytes; its first line is
// also read as an internal text and converted word by word.
#include <array>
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

void internal_reads(std::string_view data, const Targets& t) {
  const std::string_view first = data.substr(0, data.find('\n'));
  ftext::read_list_text(first, t.list);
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
      switch (op % 12) {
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
        default: ftext::line_number(kUnit); break;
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
