// Edit formats: the first line of the input is a format text, the words of
// the rest are the values written with it (an integer, a real, or else a
// text). A text that does not parse must stop with status 1; one that does
// is applied to the values.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ftext/format.h"
#include "fuzz/harness.h"

namespace {

constexpr std::size_t kMaxValues = 32;

std::vector<ftext::FValue> values_of(std::string_view rest, std::vector<std::string>& keep) {
  std::vector<ftext::FValue> v;
  std::size_t p = 0;
  keep.reserve(kMaxValues);
  while (p < rest.size() && v.size() < kMaxValues) {
    const std::size_t start = rest.find_first_not_of(" \n", p);
    if (start == std::string_view::npos) break;
    std::size_t end = rest.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view w = rest.substr(start, end - start);
    p = end;
    std::int64_t i = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), i);
    if (r.ec == std::errc() && r.ptr == w.data() + w.size()) {
      v.emplace_back(i);
      continue;
    }
    keep.emplace_back(w);
    char* stop = nullptr;
    const double d = std::strtod(keep.back().c_str(), &stop);
    if (stop == keep.back().c_str() + keep.back().size()) {
      v.emplace_back(d);
    } else {
      v.emplace_back(std::string_view(keep.back()));
    }
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view text = input.substr(0, eol);
  const std::string_view rest = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  std::vector<std::string> keep;
  const std::vector<ftext::FValue> values = values_of(rest, keep);

  std::string why;
  const bool valid = ftext::EditFormat::valid(text, &why);
  bool stopped = false;
  fuzz::run([&] {
    try {
      const ftext::EditFormat f(text);
      f.records(values);
      const std::string line = f.line(values);
      // Appending to a text gives that text and the line.
      std::string joined = "x";
      f.append_line(joined, values);
      if (joined.compare(1, std::string::npos, line) != 0 || joined[0] != 'x') {
        fuzz::finding("append_line differs from line", static_cast<long>(joined.size()));
      }
    } catch (const core::Stopped&) {
      stopped = true;
      throw;
    }
  });
  // The constructor refuses exactly the texts that valid() refuses (a
  // valid one may still stop on a value of the wrong kind).
  if (!valid && !stopped) fuzz::finding("a format that valid() refuses was accepted");

  std::vector<ftext::ListItem> items;
  for (const ftext::FValue& v : values) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      items.emplace_back(static_cast<std::int32_t>(*i));
    } else if (const auto* s = std::get_if<std::string_view>(&v)) {
      items.emplace_back(*s);
    } else {
      items.emplace_back(ftext::Logical{std::get<double>(v) > 0});
    }
  }
  ftext::list_line(items);
  return 0;
}
