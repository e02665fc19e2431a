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

// One input file as it is read: its name and unit, and what was said about it.
struct InputFile {
  std::string_view name;
  int unit;
  // The first read that went on past a line holding too few numbers, said
  // when the run then fails: a value missing there is the likely cause.
  std::string short_line;
  void say_short_line() const {
    if (!short_line.empty()) core::err_line(short_line);
  }
};

// Whether a line's first word is a number.
bool holds_number(std::string_view line) {
  const std::size_t a = line.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return false;
  const std::size_t b = line.find_first_of(" \t\r,/", a);
  double x = 0;
  return ftext::parse_real64(line.substr(a, b == std::string_view::npos ? b : b - a), x);
}

// The lines from the current position to the end of the file, and the
// last of them: the points of a file are its lines less one, as the last
// line is never read as a point.
struct LineCount {
  long lines = 0;
  long last_line = 0;         // its number in the file
  bool last_numbers = false;  // whether it holds numbers
  int points() const { return static_cast<int>(lines - 1); }
};

LineCount count_lines(const InputFile& f) {
  LineCount c;
  std::string_view line, last;
  while (true) {
    const int code = ftext::read_line_view(f.unit, line);
    if (code == ftext::kEnd) break;
    if (code != ftext::kIoOk) ftext::io_fail_unit(f.unit, "read failed");
    ++c.lines;
    last = line;
  }
  if (c.lines - 1 > INT_MAX) ftext::io_fail(ftext::name_of_unit(f.unit).value_or(""), 0, "too many lines");
  c.last_line = ftext::line_number(f.unit) - 1;
  c.last_numbers = c.lines > 0 && holds_number(last);
  return c;
}

// A last line that holds numbers and that no read reached (`read_to`, the
// last line a value came from) is lost data unless the user is told.
void say_last_line(const InputFile& f, const LineCount& c, long read_to) {
  if (!c.last_numbers || read_to >= c.last_line) return;
  core::err_line(std::string(f.name) + ", line " + number(c.last_line) +
                 " holds numbers but is the last line, which is not read as a point; to keep it, end the file with a "
                 "blank line.");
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
    f.short_line = std::string(f.name) + ", line " + number(first) + " holds fewer numbers than a point needs (" +
                   number(N) + "): the read of point " + number(i) + " went on " +
                   (last > first ? "to line " + number(last) + "; if a value is missing there, every later point is "
                                                                "read from the wrong line."
                                 : std::string("to the end of the file."));
  }
  if (r.code != ftext::kIoOk) {
    f.say_short_line();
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

// The line of eps2 that each point's energy came from, kept as the points
// where the lines do not simply follow one another: next to nothing for a
// file of one point a line.
class PointLines {
 public:
  // Points come in order, from 1.
  void add(int i, long line) {
    if (jumps_.empty() || line == 0 || line != last_ + 1) jumps_.push_back({i, line});
    last_ = line;
  }
  long at(int i) const {
    const auto it = std::upper_bound(jumps_.begin(), jumps_.end(), i, [](int p, const Jump& j) { return p < j.point; });
    if (it == jumps_.begin()) return 0;
    const Jump& j = *std::prev(it);
    return j.line == 0 ? 0 : j.line + (i - j.point);  // 0: the energy was left out
  }

 private:
  struct Jump {
    int point;
    long line;
  };
  std::vector<Jump> jumps_;
  long last_ = 0;
};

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

}  // namespace

Inputs read_inputs() {
  Inputs in;
  InputFile eps2{"eps2", kEps2Unit, {}};
  check_input_memory("eps2");
  ftext::open_or_fail(kEps2Unit, "eps2", "OLD", "ASIS", "READ");
  rdcmt(kEps2Unit, kComments);
  const LineCount eps2_count = count_lines(eps2);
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
  PointLines eps2_lines;
  long read_to = 0;
  for (int i = 1; i <= n; ++i) {
    const auto from = read_finite<2>(eps2, i, {&in.omega(i), &in.spect(i)});
    eps2_lines.add(i, from[0].line);
    read_to = std::max({read_to, from[0].line, from[1].line});
  }
  ftext::close_unit(kEps2Unit);
  say_last_line(eps2, eps2_count, read_to);

  InputFile se{"SE.dat", kSeUnit, {}};
  check_input_memory("SE.dat");
  ftext::open_or_fail(kSeUnit, "SE.dat", "OLD", "ASIS", "READ");
  rdcmt(kSeUnit, kComments);
  const LineCount se_count = count_lines(se);
  const int nse = se_count.points();
  if (nse != n) {
    say_last_line(se, se_count, 0);
    core::out_line(ftext::list_line({"ERROR: Number of energy points in SE.dat do not match those in eps2.", n, nse}));
    core::err_line(
        "The first count is that of eps2, the second that of SE.dat: the lines after each file's comment block, less "
        "the last.");
    say_no_data_line("eps2", n);
    say_no_data_line("SE.dat", nse);
    core::stop(core::kExitDetected);
  }
  ftext::rewind(kSeUnit);
  rdcmt(kSeUnit, kComments);
  // The single-precision 0.01 widened (0.009999999776482582), not the
  // double 0.01: a width written 0.01 in the file is a little above it and
  // stays as read. The double 0.01 here would raise the narrow widths to
  // another value, and those just below 0.01 too, and change the results.
  const double floor = double(0.01f);
  long raised = 0, negative = 0;
  // Kept from line to line: a value left out (",," or a slash) keeps the
  // number of the line before.
  double e = 0, ignored = 0, r = 0, g = 0;
  read_to = 0;
  for (int i = 1; i <= n; ++i) {
    const auto from = read_finite<4>(se, i, {&e, &ignored, &r, &g});
    for (const ftext::ValueSource& v : from) read_to = std::max(read_to, v.line);
    if (g < floor) {
      ++raised;
      if (g < 0) ++negative;
      g = floor;
    }
    if (e != in.omega(i)) {
      core::out_line(ftext::list_line({"ERROR: Energy grid in SE.dat does not match that in eps2"}));
      const std::string se_energy = from[0].line == 0 ? ftext::shortest(e) : ftext::excerpt(from[0].text);
      core::err_line("The energies differ at point " + number(i) + ": " + energy_at(se_energy, from[0].line, "SE.dat") +
                     ", " + energy_at(ftext::shortest(in.omega(i)), eps2_lines.at(i), "eps2") + ".");
      eps2.say_short_line();
      se.say_short_line();
      core::stop(core::kExitDetected);
    }
    in.sigma(i) = cplx(r, g);
  }
  ftext::close_unit(kSeUnit);
  say_last_line(se, se_count, read_to);
  if (raised > 0)
    core::err_line("SE.dat: widths below 0.01 eV raised to 0.01 eV: " + number(raised) + ", of them negative: " +
                   number(negative) + "; the width is the positive imaginary part of the self-energy: negate a negative one.");
  return in;
}

void check_inputs(const Inputs& in) {
  if (in.n < 4)  // a file of comments alone counts -1
    error_stop({"ERROR: eps2 and SE.dat hold", in.n < 0 ? 0 : in.n, "energy points; at least 4 are needed."});
  for (int i = 2; i <= in.n; ++i) {
    if (!(in.omega(i) > in.omega(i - 1)))
      error_stop({"ERROR: Energies are not strictly increasing at point", i, "of eps2 and SE.dat."});
  }
}

}  // namespace tarvik
