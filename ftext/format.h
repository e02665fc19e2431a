// Edit formats: the fixed-column layouts of the system, given as format
// texts such as "(1E20.10,1X,1E20.10)" and interpreted at run time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ftext {

// One value handed to an edit format.
using FValue = std::variant<std::int64_t, double, std::string_view>;

class EditFormat {
 public:
  // Parses a format text once; an unparsable text ends the run (status 1)
  // with a message naming the text.
  explicit EditFormat(std::string_view text);

  // Returns false (and sets *why) instead of stopping on a bad text.
  static bool valid(std::string_view text, std::string* why = nullptr);

  // The records written for `values`: normally one; more when the values
  // outrun the format and it reverts to its last group, or at a "/".
  // A record ends after the last value.
  std::vector<std::string> records(std::span<const FValue> values) const;
  std::vector<std::string> records(std::initializer_list<FValue> values) const {
    return records(std::span<const FValue>(values.begin(), values.size()));
  }
  // All records joined into one text without line ends; for formats that
  // give one record, as in an internal write.
  std::string line(std::span<const FValue> values) const;
  std::string line(std::initializer_list<FValue> values) const {
    return line(std::span<const FValue>(values.begin(), values.size()));
  }
  // Appends what line(values) returns to `out`.
  void append_line(std::string& out, std::span<const FValue> values) const;
  void append_line(std::string& out, std::initializer_list<FValue> values) const {
    append_line(out, std::span<const FValue>(values.begin(), values.size()));
  }

  struct Program;  // parsed descriptor list, internal

 private:
  std::string text_;
  std::shared_ptr<const Program> prog_;
};

// Single-descriptor helpers (used by the formatter and by tests).
std::string edit_i(std::int64_t v, int w);             // Iw (w = 0: minimal width)
std::string edit_i_min(std::int64_t v, int w, int m);  // Iw.m
std::string edit_f(double v, int w, int d);            // Fw.d
std::string edit_e(double v, int w, int d, int e = -1);  // Ew.d, Ew.dEe (e > 0)
std::string edit_a(std::string_view s, int w);       // Aw (w < 0: A)

// A value in the fewest digits that read back as it ("-2.07", "1e+300",
// "inf", "nan"), for messages that quote a value.
std::string shortest(double v);

// A value rounded to `digits` significant digits, in the fewest characters
// ("-2584.1", "1.2346e+06"), for messages that give a figure, not a value
// to read back.
std::string rounded(double v, int digits);

// "<n> MiB of memory; <m> MiB are available": `bytes` (rounded up) beside
// `have`, in whole MiB, as every refusal of memory says it.
std::string memory_shortfall(std::uint64_t bytes, std::uint64_t have);

// Free-form output lines: a leading blank, items separated by one blank
// except between two adjacent texts, integers right-aligned in 11 columns,
// logicals as T or F.
struct Logical {
  bool v;
};
using ListItem = std::variant<std::int32_t, std::string_view, Logical>;
std::string list_line(std::initializer_list<ListItem> items);
std::string list_line(std::span<const ListItem> items);

}  // namespace ftext
