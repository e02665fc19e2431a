/*
 * Carries out the shared checks and messages of the convolution folder. Each check walks one part
 * of the SpecData record (the column list, the Data table, the fine grid, the widths and shifts)
 * and stops at the first fault through refuse, which ends the run, so a check that returns has
 * passed. check_table builds on check_column_list, check_finite_table on first_nonfinite, and
 * check_broadening calls both, so a caller runs one of them before it reads any cell. The memory
 * checks run before anything is allocated or opened, and they pass without a word when the memory
 * left cannot be told.
 */
#include "convolution/conv_support.h"

#include <cmath>
#include <filesystem>

#include "core/memory.h"
#include "core/stop.h"
#include "datafile/m_errormod.h"
#include "datafile/str.h"
#include "ftext/format.h"

namespace conv::support {

// The value is written in E format, 25 wide with 17 digits, and then trimmed of its padding.
std::string real_text(double v) { return std::string(str::trimmed(ftext::edit_e(v, 25, 17))); }

// Width 0 gives as many digits as the value needs, so progress_line can take the length of this
// text as the count of digits.
std::string int_text(std::int64_t v) { return ftext::edit_i(v, 0); }

void refuse(std::string_view message) { m_errormod::fatal(message); }

void check_memory(const TableSize& size, std::string_view message) {
  const std::optional<std::uint64_t> have = core::available_memory();
  // Dividing the bytes left, and not multiplying the count, keeps this comparison from
  // overflowing; with 16 GiB left, up to 2^31 doubles pass.
  if (!have || size.doubles <= *have / sizeof(double)) return;
  // When a what is given, the message goes out first as a line that does not stop the run, and the
  // refusal then gives the shortfall; otherwise the message alone is the refusal.
  if (!size.what.empty()) {
    m_errormod::errorsm(message, 0);
    refuse(size.what + " needs " + ftext::memory_shortfall(size.doubles * sizeof(double), *have) + ".");
  }
  refuse(message);
}

void check_file_memory(const std::string& name) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(name, ec);
  if (ec) return;  // not there, or not a regular file: the opening tells
  const std::optional<std::uint64_t> have = core::available_memory();
  // The whole file is weighed against the memory left, because the file layer loads it whole.
  if (!have || bytes <= *have) return;
  refuse("Error: The file " + name + " of " + int_text(static_cast<std::int64_t>(bytes)) + " bytes needs " +
         ftext::memory_shortfall(bytes, *have) + ".");
}

// The order matters: iY(niy) is read only after niy >= 1 and the length of iY are known. Its value
// is the column count, so with iY = {2, 5} the columns run 1 to 5, and ix = 6 is refused.
void check_column_list(const SpecData& s, std::string_view where) {
  if (s.niy < 1) {
    refuse("Error: niy = " + int_text(s.niy) + " " + std::string(where) +
           ": at least one spectrum column is needed.");
  }
  if (!s.iY || s.iY->size() < s.niy) {
    refuse("Error: The column list iY holds fewer than niy = " + int_text(s.niy) + " entries " +
           std::string(where) + ".");
  }
  const core::Array1<std::int32_t>& iY = *s.iY;
  const std::int32_t ncols = iY(s.niy);
  const std::string range = " lies outside the columns 1 to iY(niy) = " + int_text(ncols) + " " +
                            std::string(where) + ".";
  if (ncols < 1) refuse("Error: iY(" + int_text(s.niy) + ") = " + int_text(ncols) + range);
  for (int j = 1; j <= s.niy; ++j) {
    if (iY(j) < 1 || iY(j) > ncols) {
      refuse("Error: iY(" + int_text(j) + ") = " + int_text(iY(j)) + range);
    }
  }
  if (s.ix < 1 || s.ix > ncols) refuse("Error: ix = " + int_text(s.ix) + range);
}

void check_table(const SpecData& s, std::string_view routine) {
  const std::string in = " in subroutine " + std::string(routine) + ".";
  if (!s.Data) refuse("Error: SpecDat%Data is not allocated" + in);
  check_column_list(s, "in subroutine " + std::string(routine));
  // npoints = 0 (an empty table) passes; only a count beyond the allocated rows is refused.
  if (s.npoints < 0 || s.npoints > s.Data->rows()) {
    refuse("Error: SpecDat%npoints = " + int_text(s.npoints) + " does not fit the " +
           int_text(s.Data->rows()) + " rows of SpecDat%Data" + in);
  }
  // check_column_list has already kept ix and every iY(j) at or below iY(niy), so this one
  // comparison covers every column that is read.
  if ((*s.iY)(s.niy) > s.Data->cols()) {
    refuse("Error: SpecDat%Data has fewer than iY(niy) = " + int_text((*s.iY)(s.niy)) + " columns" + in);
  }
}

std::optional<Cell> first_nonfinite(const SpecData& s, std::int32_t spectrum_rows) {
  const datafile::Array2<double>& data = *s.Data;
  const core::Array1<std::int32_t>& iY = *s.iY;
  for (std::int32_t i = 1; i <= s.npoints; ++i) {
    // The first column in the row that is read and not finite.
    std::int32_t col = std::isfinite(data(i, s.ix)) ? 0 : s.ix;
    if (i <= spectrum_rows) {
      for (std::int32_t j = 1; j <= s.niy; ++j) {
        // Within a row the smallest column index wins whatever the order of iY: with iY = {3, 2}
        // and both cells NaN, the cell named is column 2.
        if (!std::isfinite(data(i, iY(j))) && (col == 0 || iY(j) < col)) col = iY(j);
      }
    }
    if (col != 0) return Cell{i, col};
  }
  return std::nullopt;
}

void check_finite_table(const SpecData& s, std::int32_t spectrum_rows, std::string_view routine) {
  const std::optional<Cell> bad = first_nonfinite(s, spectrum_rows);
  if (!bad) return;
  refuse("Error: SpecDat%Data(" + int_text(bad->row) + ", " + int_text(bad->col) + ") = " +
         real_text((*s.Data)(bad->row, bad->col)) + " is not a finite number in subroutine " +
         std::string(routine) + ".");
}

void check_energy_order(core::Span1<const double> E, std::int32_t n, std::string_view file,
                        const std::vector<bool>& blank) {
  // An empty blank vector (the default) marks no row; index 0 is never a row.
  const auto is_blank = [&](std::int32_t i) {
    const auto at = static_cast<std::size_t>(i);
    return at < blank.size() && blank[at];
  };
  const auto row = [&](std::int32_t i) {
    return "row " + int_text(i) + " (" + real_text(E(i)) + ")" +
           (is_blank(i) ? ", a blank line read as a row of zeros" : "");
  };
  for (std::int32_t i = 1; i < n; ++i) {
    // Written as a negated >= so that a NaN energy is refused as well.
    if (!(E(i + 1) >= E(i))) {
      refuse("Error: The energies of file " + std::string(file) + " do not increase from " + row(i) +
             (is_blank(i) ? ", to " : " to ") + row(i + 1) + ".");
    }
  }
}

void check_broadened(const SpecData& s, const datafile::Array2<double>& result) {
  const core::Array1<std::int32_t>& iY = *s.iY;
  for (std::int32_t i = 1; i <= s.npoints; ++i) {
    std::int32_t at = 0;  // the spectrum of the first column in the row that is not finite
    for (std::int32_t j = 1; j <= s.niy; ++j) {
      // The comparison uses the table column iY(j) and not j: with iY = {4, 2} and both results
      // infinite, column 2 is named.
      if (!std::isfinite(result(i, j)) && (at == 0 || iY(j) < iY(at))) at = j;
    }
    if (at != 0) {
      refuse("Error: The broadened value of row " + int_text(i) + ", column " + int_text(iY(at)) +
             " of the table is " + real_text(result(i, at)) +
             ": the table's values are too large for the arithmetic in subroutine convolvespectrum.");
    }
  }
}

bool check_broadening(const SpecData& s, core::Span1<const double> gam,
                      core::Span1<const double> dele) {
  const std::string in = " in subroutine convolvespectrum.";
  // An empty column list has nothing to broaden; check_table asks for one.
  if (s.niy != 0) check_table(s, "convolvespectrum");
  if (!s.DataInt) refuse("Error: SpecDat%DataInt is not allocated" + in);
  // Row 2 gives the step h below, and the trapezoid sum needs two points.
  if (s.nint < 2) {
    refuse("Error: The fine grid needs at least 2 points; SpecDat%nint = " + int_text(s.nint) + in);
  }
  if (s.nint > s.DataInt->rows() || s.niy + 1 > s.DataInt->cols()) {
    refuse("Error: SpecDat%DataInt is smaller than SpecDat%nint rows by niy + 1 columns" + in);
  }
  const auto per_row = [&](core::Span1<const double> a, std::string_view name) {
    if (a.size() < s.npoints) {
      refuse("Error: " + std::string(name) + " holds " + int_text(a.size()) +
             " values, fewer than the SpecDat%npoints = " + int_text(s.npoints) + " table rows" + in);
    }
  };
  per_row(gam, "gam");
  per_row(dele, "dele");
  for (int j = 1; j <= s.niy; ++j) {
    if ((*s.iY)(j) == s.ix) {
      refuse("Error: The energy column ix = " + int_text(s.ix) + " is also the spectrum column iY(" +
             int_text(j) + ")" + in);
    }
  }
  const double h = (*s.DataInt)(2, 1) - (*s.DataInt)(1, 1);
  const double wmin = 2 * h;
  bool broadened = false;
  // A NaN width fails < wmin and so counts as broadened. With h = 0.01, wmin = 0.02, and a gam of
  // exactly 0.02 is broadened.
  for (int i = 1; i <= s.npoints && !broadened; ++i) broadened = !(gam(i) < wmin);
  // A broadened row interpolates widths and shifts over the table energies, which takes two rows.
  if (broadened && s.niy > 0 && s.npoints < 2) {
    refuse("Error: Broadening a row needs at least 2 table rows; SpecDat%npoints = " +
           int_text(s.npoints) + in);
  }

  // The values the pass reads, for a record its caller filled: one that
  // is not a finite number would spread into every result. Of the spectrum
  // columns of Data only row 1 is read (the fallback below the grid). gam
  // and dele are the caller's (a width that is not a number sends its row
  // to the broadening).
  if (s.niy != 0) check_finite_table(s, 1, "convolvespectrum");
  const datafile::Array2<double>& grid = *s.DataInt;
  for (int k = 1; k <= s.nint; ++k) {
    for (int c = 1; c <= s.niy + 1; ++c) {
      if (!std::isfinite(grid(k, c))) {
        refuse("Error: SpecDat%DataInt(" + int_text(k) + ", " + int_text(c) + ") = " + real_text(grid(k, c)) +
               " is not a finite number" + in);
      }
    }
  }
  // ERef enters only the integrand of a broadened row, so it is checked only when there is one.
  if (broadened && s.niy > 0 && s.npoints > 0 && !std::isfinite(s.ERef)) {
    refuse("Error: SpecDat%ERef = " + real_text(s.ERef) + " is not a finite number" + in);
  }
  return broadened;
}

void start_line() {
  const ftext::EditFormat fmt("(A)");
  core::out_line(fmt.line({std::string_view("Beginning convolution.")}));
}

void progress_line(std::int64_t point, std::int64_t total) {
  // Five digits hold counts up to 99,999; a larger count widens both fields
  // to its digits, which five would show as asterisks.
  static const ftext::EditFormat five("(A9,I5,A4,I5)");
  const std::string digits = int_text(total);
  if (digits.size() <= 5) {
    core::out_line(five.line({std::string_view("   Point "), point, std::string_view(" of "), total}));
    return;
  }
  const std::string w = int_text(static_cast<std::int64_t>(digits.size()));
  // A total of 250000 has 6 digits, which gives (A9,I6,A4,I6).
  const ftext::EditFormat wide("(A9,I" + w + ",A4,I" + w + ")");
  core::out_line(wide.line({std::string_view("   Point "), point, std::string_view(" of "), total}));
}

}  // namespace conv::support
