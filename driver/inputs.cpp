#include "driver/inputs.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "core/stop.h"
#include "driver/memory_need.h"
#include "driver/rdcmt.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/listread.h"
#include "ftext/units.h"

namespace tarvik {

namespace {

constexpr int kEps2Unit = 10;
constexpr int kSeUnit = 11;
constexpr char kComments[] = "#!cC";

[[noreturn]] void error_stop(std::initializer_list<ftext::ListItem> items) {
  core::stop_out(ftext::list_line(items));
}

std::string number(long v) { return ftext::edit_i(v, 0); }

// "a", "a and b", "a, b and c": the items of a note.
std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) s += k + 1 == items.size() ? " and " : ", ";
    s += items[k];
  }
  return s;
}

// How many lines a note names by number: a file of many blank lines still
// gives a short line.
constexpr std::size_t kNamedLines = 3;

// A line of nothing but blanks, tabs and carriage returns: the reads skip it.
bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// A word that starts a line or follows a blank, made of an optional sign,
// digits, a comma and a digit ("0,1", "-2,5"): a comma separates numbers,
// so such a word is two numbers. "1.5,2.5" is two numbers written so on
// purpose and is not taken for one.
std::string_view decimal_comma_word(std::string_view line) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t comma = line.find(','); comma != std::string_view::npos; comma = line.find(',', comma + 1)) {
    if (comma + 1 >= line.size() || !digit(line[comma + 1])) continue;
    std::size_t a = comma;
    while (a > 0 && digit(line[a - 1])) --a;
    if (a == comma) continue;
    if (a > 0 && (line[a - 1] == '+' || line[a - 1] == '-')) --a;
    if (a > 0 && line[a - 1] != ' ' && line[a - 1] != '\t') continue;
    const std::size_t b = line.find_first_of(" \t\r", comma);
    return line.substr(a, b == std::string_view::npos ? b : b - a);
  }
  return {};
}

// The lines from the current position to the end of the file, and the
// last of them: the points of a file are its lines less one, as the last
// line is never read as a point. Also what the notes on a refused file
// need: its blank lines, a word with a decimal comma, and whether the
// whole file is one line that holds carriage returns.
struct LineCount {
  long lines = 0;
  long last_line = 0;         // its number in the file
  bool last_numbers = false;  // whether it holds numbers
  long blanks = 0;
  std::vector<long> blank_at;  // the first kNamedLines of them
  long first_data = 0;         // the first line that is not blank, where the first read starts
  std::string first_text;      // that line, as an excerpt
  bool utf16 = false;          // that line starts with a UTF-16 byte-order mark or holds a NUL byte
  bool utf16_mark = false;     // the mark
  long comma_line = 0;         // 0: none
  std::string comma_word;
  bool cr_only = false;
  int points() const { return static_cast<int>(lines - 1); }
};

// One input file as it is read: its name and unit, and what was said about it.
struct InputFile {
  std::string_view name;
  int unit;
  // The first read that went on past a line holding too few numbers, said
  // when the run then fails: a value missing there is the likely cause.
  std::string short_line;
  long short_from = 0;  // the line that read began on
  LineCount count;
  std::string_view other;  // the input read after this one, if any
  bool count_header = false;  // its first data line looks like a count of points without a comment character
  // A count line read as a point is what the header note says: not blamed
  // on the line after it.
  void say_short_line() const {
    if (!short_line.empty() && !(count_header && short_from == count.first_data)) core::err_line(short_line);
  }
  void say_utf16() const {
    if (!count.utf16) return;
    core::err_line(std::string(name) + " is UTF-16 text (" +
                   (count.utf16_mark ? "it starts with the byte-order mark of UTF-16"
                        : "it holds NUL bytes, as UTF-16 text does") +
                   "), which is not read: save it as UTF-8 or ASCII.");
  }
};

// The words of a data line, as the free-form read separates them.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t a = line.find_first_not_of(" \t\r,"); a != std::string_view::npos;
       a = line.find_first_not_of(" \t\r,", a)) {
    const std::size_t b = line.find_first_of(" \t\r,", a);
    words.push_back(line.substr(a, b == std::string_view::npos ? b : b - a));
    if (b == std::string_view::npos) break;
    a = b;
  }
  return words;
}

// A first data line of one to three whole numbers whose first is the
// number of lines after it, give or take two, and at least the 4 points a
// run needs: a count of points, as some programs write above their columns.
bool is_count_header(const LineCount& c) {
  const std::vector<std::string_view> words = words_of(c.first_text);
  if (words.empty() || words.size() > 3 || c.utf16) return false;
  for (std::string_view w : words)
    if (w.size() > 9 || w.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::int32_t count = 0;
  if (!ftext::parse_int32(words[0], count)) return false;
  return count >= 4 && std::abs(count - (c.last_line - c.first_data)) <= 2;
}

std::string header_note(const InputFile& f) {
  if (!f.count_header) return {};
  return std::string(f.name) + ", line " + number(f.count.first_data) + " holds \"" + f.count.first_text +
         "\", which looks like a count of points and is read as data: a header line needs a comment character "
         "(#, !, c or C) as its first character.";
}

// Whether a line's first word is a number.
bool holds_number(std::string_view line) {
  const std::size_t a = line.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return false;
  const std::size_t b = line.find_first_of(" \t\r,/", a);
  double x = 0;
  return ftext::parse_real64(line.substr(a, b == std::string_view::npos ? b : b - a), x);
}

// Leaves the unit at an unknown line when the file is one line: the caller
// rewinds (or reads no more).
LineCount count_lines(const InputFile& f) {
  LineCount c;
  std::string_view line, last;
  while (true) {
    const int code = ftext::read_line_view(f.unit, line);
    if (code == ftext::kEnd) break;
    if (code != ftext::kIoOk) ftext::io_fail_unit(f.unit, "read failed");
    ++c.lines;
    last = line;
    if (is_blank_line(line)) {
      if (c.blank_at.size() < kNamedLines) c.blank_at.push_back(ftext::line_number(f.unit) - 1);
      ++c.blanks;
    } else {
      if (c.first_data == 0) {
        c.first_data = ftext::line_number(f.unit) - 1;
        c.first_text = ftext::excerpt(line.substr(0, line.find_last_not_of(" \t\r") + 1));
        c.utf16_mark = line.starts_with("\xff\xfe") || line.starts_with("\xfe\xff");
        c.utf16 = c.utf16_mark || line.find('\0') != std::string_view::npos;
      }
      if (c.comma_line != 0) continue;
      const std::string_view w = decimal_comma_word(line);
      if (!w.empty()) {
        c.comma_line = ftext::line_number(f.unit) - 1;
        c.comma_word = ftext::excerpt(w);
      }
    }
  }
  // At most INT_MAX - 1 points, so that a loop over them, or a count one
  // past the last, stays within an int.
  if (c.lines - 1 > INT_MAX - 1) ftext::io_fail(ftext::name_of_unit(f.unit).value_or(""), 0, "too many lines");
  c.last_line = ftext::line_number(f.unit) - 1;
  c.last_numbers = c.lines > 0 && holds_number(last);
  if (c.last_line == 1) {
    // One line in all, perhaps the comment block's: carriage returns in it
    // were meant as line ends.
    ftext::rewind(f.unit);
    if (ftext::read_line_view(f.unit, line) == ftext::kIoOk) c.cr_only = line.find('\r') != std::string_view::npos;
  }
  return c;
}

// A last line that holds numbers and that no read reached (`read_to`, the
// last line a value came from) is lost data unless the user is told.
void say_last_line(const InputFile& f, const LineCount& c, long read_to) {
  if (c.cr_only) {
    // Then the line lost is the whole file, and a blank line would not help.
    core::err_line(std::string(f.name) +
                   " has no line ends other than CR (carriage return), so all of it is one line: save it with LF or "
                   "CR LF line ends.");
    return;
  }
  if (!c.last_numbers || read_to >= c.last_line) return;
  core::err_line(std::string(f.name) + ", line " + number(c.last_line) +
                 " holds numbers but is the last line, which is not read as a point; to keep it, end the file with a "
                 "blank line.");
}

// "lines 303 and 304 are blank", the first few by number.
std::string blank_lines(const LineCount& c) {
  std::vector<std::string> items;
  for (long line : c.blank_at) items.push_back(number(line));
  if (c.blanks > static_cast<long>(c.blank_at.size()))
    items.push_back(number(c.blanks - static_cast<long>(c.blank_at.size())) + " more");
  return "lines " + joined(items) + " are blank";
}

// The lines of a file other than the one being read, counted as a run
// counts them, for a note: nothing when it is not a regular file (a pipe
// is read once only) or would not fit in the memory left.
LineCount count_other(std::string_view name) {
  constexpr int kOtherUnit = 12;
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(name, ec);
  if (ec || !core::fits_in_memory(bytes, 1)) return {};
  if (ftext::open_unit(kOtherUnit, name, "OLD", "ASIS", "READ") != ftext::kIoOk) return {};
  rdcmt(kOtherUnit, kComments);
  const LineCount c = count_lines({name, kOtherUnit, {}, 0, {}, {}, false});
  ftext::close_unit_status(kOtherUnit);
  return c;
}

// A read that ran past the end of a file with two or more blank lines:
// each counts as a point but holds none. The other input, not read yet,
// is named too when it has the same fault.
void say_blank_lines(const InputFile& f) {
  if (f.count.blanks < 2) return;
  core::err_line(std::string(f.name) + ": " + blank_lines(f.count) +
                 "; every line after the comment block counts as a point except the last, and a read skips blank "
                 "lines, so the reads ran out of lines: delete the blank lines but one at the end of the file.");
  if (f.other.empty()) return;
  const LineCount o = count_other(f.other);
  if (o.blanks >= 2) core::err_line(std::string(f.other) + " has the same fault: " + blank_lines(o) + ".");
}

// One free-form read of the doubles of point `i`. A value that is not a
// finite number (NaN, an infinity, or too large for a double) stops the run
// naming the file, its line and the value as written. A read that takes its
// values from more than one line, or meets the end of the file after a
// value, began on a line holding fewer numbers than a point needs: free-form
// input allows that, but when the run fails it tells where to look.
template <std::size_t N>
std::array<ftext::ValueSource, N> read_finite(InputFile& f, int i, const std::array<double*, N>& targets) {
  std::array<ftext::ListTarget, N> list;
  for (std::size_t k = 0; k < N; ++k) list[k] = targets[k];
  std::array<ftext::ValueSource, N> from;
  const ftext::ReadOutcome r = ftext::read_list_outcome(f.unit, list, from);
  long first = 0, last = 0;
  for (const ftext::ValueSource& v : from) {
    if (v.line == 0) continue;
    if (first == 0) first = v.line;
    last = v.line;
  }
  if (f.short_line.empty() && first > 0 && (last > first || r.code == ftext::kEnd)) {
    f.short_from = first;
    f.short_line = std::string(f.name) + ", line " + number(first) + " holds fewer numbers than a point needs (" +
                   number(N) + "): the read of point " + number(i) + " went on " +
                   (last > first ? "to line " + number(last) + "; if a value is missing there, every later point is "
                                                                "read from the wrong line."
                                 : std::string("to the end of the file."));
  }
  if (r.code != ftext::kIoOk) {
    f.say_short_line();
    if (r.code == ftext::kEnd) say_blank_lines(f);
    f.say_utf16();
    if (f.count_header) core::err_line(header_note(f));
    if (r.code == ftext::kErrValue && i == 1 && r.target == 0 && !r.bad.empty() && !f.count.utf16 &&
        std::string_view("0123456789+-.").find(r.bad[0]) == std::string_view::npos)
      core::err_line(std::string(f.name) + ", line " + number(f.count.first_data) +
                     " is read as a point, as it does not start with a comment character: a comment line starts "
                     "with #, !, c or C.");
    ftext::fail_list_read(f.unit, list, r);
  }
  for (std::size_t k = 0; k < N; ++k) {
    if (from[k].line == 0 || std::isfinite(*targets[k])) continue;  // a value kept was checked before
    const std::string what = "ERROR: " + std::string(f.name) + ", line " + ftext::edit_i(from[k].line, 0) + ": \"" +
                             ftext::excerpt(from[k].text) + "\" is not a finite number.";
    error_stop({what});
  }
  return from;
}

// "2.5 on line 7 of SE.dat", or without the line for a value kept from the line before.
std::string energy_at(std::string_view value, long line, std::string_view file) {
  if (line == 0) return std::string(value) + " (kept from the line before) in " + std::string(file);
  return std::string(value) + " on line " + number(line) + " of " + std::string(file);
}

void say_no_data_line(std::string_view file, int points) {
  if (points == -1) core::err_line(std::string(file) + " has no data line: no line follows its comment block.");
  if (points == 0)
    core::err_line(std::string(file) +
                   " has no data line: its one line after the comment block is the last, which is never read.");
}

// The file layer holds a file it reads whole in memory: one that would not
// fit is refused before it is loaded.
void check_input_memory(const char* file) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
  if (ec) return;  // not there, or not a regular file: the opening tells
  check_memory("The file " + std::string(file) + " of " + ftext::edit_i(static_cast<std::int64_t>(bytes), 0) +
                   " bytes",
               bytes);
}

// The bytes of the four arrays per point.
constexpr std::uint64_t kPointBytes = 2 * sizeof(double) + 2 * sizeof(cplx);

// What the hint of the note on raised widths looks at beside the widths:
// `column3_widths`: column 3 is at least the floor at every point, as
// widths are; `below_absorption`: the widths raised are the lowest
// energies only, where eps2 is still near 0, as a GW self-energy below the
// gap; `unit`: a hint that Sigma fits another unit better than eV.
struct WidthFacts {
  int n = 0;
  bool column3_widths = false;
  bool below_absorption = false;
  std::string unit;
};

// The widths raised to the floor, as ranges of consecutive points, and the
// one line that says where they are, with a hint that fits their pattern.
class RaisedWidths {
 public:
  void add(int i, double energy, bool negative) {
    ++raised_;
    if (negative) ++negative_;
    if (i == last_ + 1 && ranges_ > 0) {
      if (ranges_ <= static_cast<long>(kNamedLines)) named_.back().second = energy;
    } else {
      ++ranges_;
      if (ranges_ <= static_cast<long>(kNamedLines)) named_.push_back({energy, energy});
    }
    if (first_ == 0) first_ = i;
    last_ = i;
  }
  long raised() const { return raised_; }
  // The last point of the one range of widths raised that starts at point
  // 1, or 0.
  int first_range_only() const { return ranges_ == 1 && first_ == 1 ? last_ : 0; }
  std::string note(const WidthFacts& facts) const {
    if (raised_ == 0) return {};
    const int n = facts.n;
    const bool column3_widths = facts.column3_widths;
    std::string s = "SE.dat: widths below 0.01 eV raised to 0.01 eV: " + number(raised_) + ", of them negative: " +
                    number(negative_) + "; ";
    std::vector<std::string> where;
    for (const auto& [from, to] : named_)
      where.push_back(from == to ? ftext::shortest(from) + " eV"
                                 : ftext::shortest(from) + " to " + ftext::shortest(to) + " eV");
    if (raised_ == n)
      s += "at every energy (" + where.front() + "). ";
    else if (ranges_ <= static_cast<long>(kNamedLines))
      s += "at " + joined(where) + ". ";
    else
      s += "in " + number(ranges_) + " ranges, the first at " + joined(where) + ". ";
    if (raised_ == n && negative_ == n && column3_widths)
      s += "Every width is negative while column 3 is at least 0.01 eV everywhere: if column 4 holds the imaginary "
           "part with the sign of a state above the Fermi level, negate it; if columns 3 and 4 are swapped, swap them "
           "back.";
    else if (raised_ == n && negative_ == n)
      s += "Every width is negative: if column 4 holds the imaginary part with the sign of a state above the Fermi "
           "level, the width is its magnitude: negate column 4.";
    else if (raised_ == n && column3_widths)
      s += "Every width is below 0.01 eV while column 3 is at least 0.01 eV everywhere, as widths are: check whether "
           "columns 3 and 4 are swapped.";
    else if (facts.below_absorption)
      s += "Only there, below the first absorption (eps2 is below 5% of its greatest value there): a self-energy "
           "has no width below the gap, as a GW one, so widths of 0 are expected there, and 0.01 eV is used in "
           "their place; that needs no mending.";
    else if (!facts.unit.empty())
      s += facts.unit;
    else if (raised_ == n)
      s += "Every width is below 0.01 eV; column 4 is read as the half width at half maximum, in eV.";
    else if (ranges_ <= static_cast<long>(kNamedLines))
      s += "Only there, as where a model's width crosses zero: those transitions are broadened by 0.01 eV only, so "
           "eps2_SE keeps whatever structure the spectrum and the shift have there; if the model's widths are not to "
           "be trusted there, bridge them from those beside them.";
    else
      s += "Column 4 is read as the half width at half maximum, in eV, positive.";
    return s;
  }

 private:
  long raised_ = 0, negative_ = 0, ranges_ = 0;
  int first_ = 0, last_ = 0;
  std::vector<std::pair<double, double>> named_;  // the first kNamedLines ranges
};

// "line 12 of SE.dat"; a point whose values were all left out has no line.
std::string line_of(long line, std::string_view file) {
  if (line == 0) return "no line of " + std::string(file) + " (its values left out)";
  return "line " + number(line) + " of " + std::string(file);
}

// A note on a word that a decimal comma has made two numbers, for a
// refusal of the energies that it may explain.
std::string comma_note(std::string_view file, const LineCount& c) {
  if (c.comma_line == 0) return {};
  std::string s = std::string(file) + ", line " + number(c.comma_line) + " holds \"" + c.comma_word +
                  "\": a comma separates numbers, so " + c.comma_word + " is read as two numbers; write decimals with a point";
  if (std::count(c.comma_word.begin(), c.comma_word.end(), ',') == 1) {
    std::string point = c.comma_word;
    point[point.find(',')] = '.';
    s += " (" + point + ")";
  }
  return s + ".";
}

// What a refusal of the energies may be explained by, said after its lines.
void say_refusal_notes(const Inputs& in) {
  for (const std::string* note : {&in.eps2_header, &in.se_header, &in.se_library, &in.eps2_comma, &in.se_comma})
    if (!note->empty()) core::err_line(*note);
}

// A layout many programs write, energy, Re eps, Im eps, read as energy
// and eps2: then column 2 is negative wherever Re eps is, over a good part
// of the points and far below 0, and column 3 nowhere. Small negative
// values of a spectrum's noise are far from that. The lines are looked at
// only when the values read are that negative, so a spectrum of few
// negative values costs nothing here.
std::string columns_note(int unit, const Inputs& in, long read_to) {
  const int n = in.n;
  long negative = 0;
  double least = 0, greatest = 0;
  for (int i = 1; i <= n; ++i) {
    const double v = in.spect(i);
    if (v < 0) ++negative;
    least = std::min(least, v);
    greatest = std::max(greatest, std::abs(v));
  }
  if (negative < 3 || negative * 100 < n || !(least <= -0.1 * greatest)) return {};
  ftext::rewind(unit);
  rdcmt(unit, kComments);
  long lines = 0;
  double third_greatest = 0;
  std::string_view line;
  while (ftext::line_number(unit) <= read_to && ftext::read_line_view(unit, line) == ftext::kIoOk) {
    if (is_blank_line(line)) continue;
    const std::vector<std::string_view> words = words_of(line);
    double e = 0, second = 0, third = 0;
    if (words.size() < 3 || !ftext::parse_real64(words[0], e) || !ftext::parse_real64(words[1], second) ||
        !ftext::parse_real64(words[2], third) || third < 0)
      return {};
    third_greatest = std::max(third_greatest, third);
    ++lines;
  }
  if (lines != n || !(third_greatest > 0)) return {};
  return "eps2: column 2, read as eps2, is negative at " + number(negative) + " of " + number(n) +
         " points (down to " + ftext::rounded(least, 5) +
         ") while column 3 is nowhere negative, as in a file of energy, Re eps, Im eps: if that is what it holds, "
         "keep columns 1 and 3 only, so that eps2 is the imaginary part.";
}

// The comment block of the table that the self-energy library's example
// writes: its columns are E, Re dS, Im dS, Re Z, Im Z, not those of SE.dat.
bool library_table(int unit) {
  bool seen = false;
  std::string_view line;
  while (ftext::read_line_view(unit, line) == ftext::kIoOk && !line.empty() &&
         std::string_view(kComments).find(line[0]) != std::string_view::npos)
    seen = seen || (line.find("Re dS") != std::string_view::npos && line.find("Re Z") != std::string_view::npos);
  ftext::rewind(unit);
  return seen;
}

// Energies that differ in their last digits only: computed, not copied.
bool last_digits_only(double a, double b) {
  return std::isfinite(a) && std::isfinite(b) && a != b && std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

}  // namespace

void PointLines::add(int i, long line) {
  if (jumps_.empty() || line == 0 || line != last_ + 1) jumps_.push_back({i, line});
  last_ = line;
}

long PointLines::at(int i) const {
  const auto it = std::upper_bound(jumps_.begin(), jumps_.end(), i, [](int p, const Jump& j) { return p < j.point; });
  if (it == jumps_.begin()) return 0;
  const Jump& j = *std::prev(it);
  return j.line == 0 ? 0 : j.line + (i - j.point);  // 0: the energy was left out
}

Inputs read_inputs() {
  Inputs in;
  InputFile eps2{"eps2", kEps2Unit, {}, 0, {}, "SE.dat", false};
  check_input_memory("eps2");
  ftext::open_or_fail(kEps2Unit, "eps2", "OLD", "ASIS", "READ");
  rdcmt(kEps2Unit, kComments);
  eps2.count = count_lines(eps2);
  eps2.count_header = is_count_header(eps2.count);
  const LineCount& eps2_count = eps2.count;
  const int n = eps2_count.points();
  in.n = n;
  if (n > 0) {
    check_memory("The input of " + ftext::edit_i(n, 0) + " energy points",
                 kPointBytes * static_cast<std::uint64_t>(n));
  }
  try {
    in.omega = core::Array1<double>(n);
    in.spect = core::Array1<double>(n);
    in.sigma = core::Array1<cplx>(n);
    in.cspect = core::Array1<cplx>(n);
  } catch (const std::bad_alloc&) {
    error_stop({"ERROR: No memory for", n, "energy points."});
  }
  ftext::rewind(kEps2Unit);
  rdcmt(kEps2Unit, kComments);
  PointLines& eps2_lines = in.eps2_lines;
  long read_to = 0;
  for (int i = 1; i <= n; ++i) {
    const auto from = read_finite<2>(eps2, i, {&in.omega(i), &in.spect(i)});
    eps2_lines.add(i, from[0].line);
    read_to = std::max({read_to, from[0].line, from[1].line});
  }
  in.eps2_columns = columns_note(kEps2Unit, in, read_to);
  ftext::close_unit(kEps2Unit);
  say_last_line(eps2, eps2_count, read_to);
  in.eps2_comma = comma_note("eps2", eps2_count);
  in.eps2_header = header_note(eps2);

  InputFile se{"SE.dat", kSeUnit, {}, 0, {}, {}, false};
  check_input_memory("SE.dat");
  ftext::open_or_fail(kSeUnit, "SE.dat", "OLD", "ASIS", "READ");
  if (library_table(kSeUnit))
    in.se_library =
        "SE.dat has the header of the self-energy library's table selfenergy.dat, whose columns are E, Re dS, Im dS, "
        "Re Z and Im Z: read as SE.dat, Im dS is taken for Re Sigma and Re Z for the width. Write SE.dat on the "
        "energies of eps2 with the program of docs/selfenergy.md: the energy, an unused number, Re dS and -Im dS.";
  rdcmt(kSeUnit, kComments);
  se.count = count_lines(se);
  se.count_header = is_count_header(se.count);
  const LineCount& se_count = se.count;
  in.se_comma = comma_note("SE.dat", se_count);
  in.se_header = header_note(se);
  const int nse = se_count.points();
  if (nse != n) {
    say_last_line(se, se_count, 0);
    core::out_line(ftext::list_line({"ERROR: Number of energy points in SE.dat do not match those in eps2.", n, nse}));
    core::err_line(
        "The first count is that of eps2, the second that of SE.dat: the lines after each file's comment block, less "
        "the last.");
    say_no_data_line("eps2", n);
    say_no_data_line("SE.dat", nse);
    se.say_utf16();
    for (const std::string* note : {&in.eps2_header, &in.se_header, &in.se_library})
      if (!note->empty()) core::err_line(*note);
    core::stop(core::kExitDetected);
  }
  ftext::rewind(kSeUnit);
  rdcmt(kSeUnit, kComments);
  // The single-precision 0.01 widened (0.009999999776482582), not the
  // double 0.01: a width written 0.01 in the file is a little above it and
  // stays as read. The double 0.01 here would raise the narrow widths to
  // another value, and those just below 0.01 too, and change the results.
  const double floor = double(0.01f);
  RaisedWidths raised;
  bool column3_widths = true;
  // The greatest |Sigma| as written, and whether it is the same at every
  // point: for the hint on its unit.
  double sigma_greatest = 0;
  bool sigma_constant = true;
  cplx sigma_first;
  // Kept from line to line: a value left out (",," or a slash) keeps the
  // number of the line before.
  double e = 0, ignored = 0, r = 0, g = 0;
  read_to = 0;
  for (int i = 1; i <= n; ++i) {
    const auto from = read_finite<4>(se, i, {&e, &ignored, &r, &g});
    for (const ftext::ValueSource& v : from) read_to = std::max(read_to, v.line);
    // The line the point's read began on: its energy may have been left out.
    long begun = 0;
    for (const ftext::ValueSource& v : from) begun = begun != 0 ? begun : v.line;
    in.se_lines.add(i, begun);
    column3_widths = column3_widths && r >= floor;
    if (i == 1) sigma_first = cplx(r, g);
    sigma_constant = sigma_constant && cplx(r, g) == sigma_first;
    sigma_greatest = std::max(sigma_greatest, std::abs(cplx(r, g)));
    if (g < floor) {
      raised.add(i, e, g < 0);
      g = floor;
    }
    if (e != in.omega(i)) {
      core::out_line(ftext::list_line({"ERROR: Energy grid in SE.dat does not match that in eps2"}));
      const std::string se_energy = from[0].line == 0 ? ftext::shortest(e) : ftext::excerpt(from[0].text);
      core::err_line("The energies differ at point " + number(i) + ": " + energy_at(se_energy, from[0].line, "SE.dat") +
                     ", " + energy_at(ftext::shortest(in.omega(i)), eps2_lines.at(i), "eps2") + ".");
      if (last_digits_only(e, in.omega(i)))
        core::err_line("They differ in their last digits only, as an energy computed anew does (converted to Hartree "
                       "and back, say): copy the text of the energies of eps2 into SE.dat.");
      eps2.say_short_line();
      se.say_short_line();
      say_refusal_notes(in);
      core::stop(core::kExitDetected);
    }
    in.sigma(i) = cplx(r, g);
  }
  ftext::close_unit(kSeUnit);
  say_last_line(se, se_count, read_to);
  WidthFacts facts{n, column3_widths, false, {}};
  if (const int last = raised.first_range_only(); last > 0 && raised.raised() < n) {
    double greatest = 0;
    for (int i = 1; i <= n; ++i) greatest = std::max(greatest, in.spect(i));
    facts.below_absorption = greatest > 0;
    for (int i = 1; i <= last; ++i) facts.below_absorption = facts.below_absorption && in.spect(i) <= 0.05 * greatest;
  }
  // A self-energy in Hartree beside energies in eV: all of it a small
  // fraction of the energies, and not a constant chosen so.
  if (n >= 1 && !sigma_constant && sigma_greatest < 0.5 && sigma_greatest < 0.01 * in.omega(n))
    facts.unit = "Every |Sigma| is below 1% of the last energy (at most " + ftext::rounded(sigma_greatest, 3) +
                 " beside " + ftext::shortest(in.omega(n)) +
                 " eV), as a self-energy in Hartree is beside energies in eV: if columns 3 and 4 are in Hartree, "
                 "multiply them by 27.211396 to have them in eV.";
  in.width_note = raised.note(facts);
  return in;
}

void check_inputs(const Inputs& in) {
  if (in.n < 4)  // a file of comments alone counts -1
    error_stop({"ERROR: eps2 and SE.dat hold", in.n < 0 ? 0 : in.n, "energy points; at least 4 are needed."});
  for (int i = 2; i <= in.n; ++i) {
    if (in.omega(i) > in.omega(i - 1)) continue;
    core::out_line(ftext::list_line({"ERROR: Energies are not strictly increasing at point", i, "of eps2 and SE.dat."}));
    core::err_line("Point " + number(i) + " is on " + line_of(in.eps2_lines.at(i), "eps2") + " and " +
                   line_of(in.se_lines.at(i), "SE.dat") + "; its energy, " + ftext::shortest(in.omega(i)) +
                   ", is not above that of point " + number(i - 1) + ", " + ftext::shortest(in.omega(i - 1)) +
                   ": both files must be sorted by increasing energy, each energy once.");
    say_refusal_notes(in);
    core::stop(core::kExitDetected);
  }
  for (const std::string* note : {&in.eps2_columns, &in.se_library, &in.width_note})
    if (!note->empty()) core::err_line(*note);
}

}  // namespace tarvik
