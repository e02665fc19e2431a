#include "driver/inputs.h"

#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <string>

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

// One free-form read of doubles; a value that is not a finite number (NaN,
// an infinity, or too large for a double) stops the run naming the file, its
// line and the value as written.
template <std::size_t N>
void read_finite(int unit, std::string_view file, const std::array<double*, N>& targets) {
  std::array<ftext::ListTarget, N> list;
  for (std::size_t k = 0; k < N; ++k) list[k] = targets[k];
  std::array<ftext::ValueSource, N> from;
  ftext::read_list(unit, list, from);
  for (std::size_t k = 0; k < N; ++k) {
    if (from[k].line == 0 || std::isfinite(*targets[k])) continue;  // a value kept was checked before
    const std::string what = "ERROR: " + std::string(file) + ", line " + ftext::edit_i(from[k].line, 0) + ": \"" +
                             ftext::printable(from[k].text) + "\" is not a finite number.";
    error_stop({what});
  }
}

// The number of lines from the current position to the end of the file,
// less one: the last line is never read as a point.
int count_points(int unit) {
  long count = 0;
  std::string line;
  while (true) {
    const int code = ftext::read_line(unit, line);
    if (code == ftext::kEnd) break;
    if (code != ftext::kIoOk) ftext::io_fail_unit(unit, "read failed");
    ++count;
  }
  if (count - 1 > INT_MAX) ftext::io_fail(ftext::name_of_unit(unit).value_or(""), 0, "too many lines");
  return static_cast<int>(count - 1);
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
  check_input_memory("eps2");
  ftext::open_or_fail(kEps2Unit, "eps2", "OLD", "ASIS", "READ");
  rdcmt(kEps2Unit, kComments);
  const int n = count_points(kEps2Unit);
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
  for (int i = 1; i <= n; ++i) read_finite<2>(kEps2Unit, "eps2", {&in.omega(i), &in.spect(i)});
  ftext::close_unit(kEps2Unit);

  check_input_memory("SE.dat");
  ftext::open_or_fail(kSeUnit, "SE.dat", "OLD", "ASIS", "READ");
  rdcmt(kSeUnit, kComments);
  const int nse = count_points(kSeUnit);
  if (nse != n)
    error_stop({"ERROR: Number of energy points in SE.dat do not match those in eps2.", n, nse});
  ftext::rewind(kSeUnit);
  rdcmt(kSeUnit, kComments);
  const double floor = double(0.01f);
  // Kept from line to line: a value left out (",," or a slash) keeps the
  // number of the line before.
  double e = 0, ignored = 0, r = 0, g = 0;
  for (int i = 1; i <= n; ++i) {
    read_finite<4>(kSeUnit, "SE.dat", {&e, &ignored, &r, &g});
    if (g < floor) g = floor;
    if (e != in.omega(i)) error_stop({"ERROR: Energy grid in SE.dat does not match that in eps2"});
    in.sigma(i) = cplx(r, g);
  }
  ftext::close_unit(kSeUnit);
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
