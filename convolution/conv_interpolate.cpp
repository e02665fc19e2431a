// The uniform fine grid under the spectrum table.

#include <cmath>
#include <cstdint>
#include <string>

#include "convolution/conv.h"
#include "convolution/conv_support.h"
#include "datafile/str.h"
#include "numerics/terp.h"

namespace conv {

namespace support {

Step fine_grid_step(const SpecData& SpecDat, double dEmax) {
  check_table(SpecDat, "InterpolateSpectrum");
  const datafile::Array2<double>& data = *SpecDat.Data;
  const int n = SpecDat.npoints;
  const core::Span1<const double> E = data.column(SpecDat.ix);
  const std::string name(str::trim_right(SpecDat.SpecFile));
  const std::string file = "file " + name;

  check_finite_table(SpecDat, n, "InterpolateSpectrum");
  if (n == 0) {
    refuse("Error: The table of " + file + " holds no rows; the fine grid needs at least 2 "
           "(subroutine InterpolateSpectrum).");
  }
  if (n < 2) {
    refuse("Error: The fine grid needs at least 2 table rows; " + file + " has " + int_text(n) +
           " (subroutine InterpolateSpectrum).");
  }
  check_energy_order(E, n, name);
  // The interpolation at the last energy would go through these two rows.
  if (E(n) == E(n - 1)) {
    refuse("Error: The last two energies of " + file + " are equal (" + real_text(E(n)) +
           "): no straight line goes through them.");
  }
  if (!(dEmax > 0)) {
    refuse("Error: dEmax = " + real_text(dEmax) + " passed to InterpolateSpectrum is not positive.");
  }
  // An infinite bound would become the step itself below the 0.001 floor.
  if (!std::isfinite(dEmax)) {
    refuse("Error: dEmax = " + real_text(dEmax) + " passed to InterpolateSpectrum is not finite.");
  }

  // The step: a fifth of the smallest energy spacing, or of dEmax when that
  // is smaller or the spacing falls below the (single-precision) 0.001.
  double s = std::abs(E(2) - E(1));
  for (int i = 2; i <= n - 1; ++i) {
    const double d = std::abs(E(i + 1) - E(i));
    if (d < s) s = d;
  }
  if (dEmax < s) s = dEmax;
  if (s < double(0.001f)) s = dEmax;
  const double h = s / 5;

  // At most INT_MAX - 1 points, so that a loop over them, or a count one
  // past the last, stays within an int.
  const double steps = (E(n) - E(1)) / h;
  if (!(steps < 2147483646.0)) {
    refuse("Error: The fine grid of " + file + " would need more than 2147483646 points (step " +
           real_text(h) + ").");
  }
  return {h, static_cast<std::int32_t>(steps) + 1};
}

}  // namespace support

void InterpolateSpectrum(SpecData& SpecDat, double dEmax) {
  const support::Step step = support::fine_grid_step(SpecDat, dEmax);
  const datafile::Array2<double>& data = *SpecDat.Data;
  const int n = SpecDat.npoints;
  const core::Span1<const double> E = data.column(SpecDat.ix);
  const double h = step.h;
  const std::int32_t nint = step.nint;
  SpecDat.nint = nint;

  support::allocate_once(SpecDat.DataInt,
                         {static_cast<std::uint64_t>(nint) * (static_cast<std::uint64_t>(SpecDat.niy) + 1),
                          "The fine grid of " + support::int_text(nint) + " points"},
                         "Error: Failed to allocate space for SpecDat%DataInt in subroutine InterpolateSpectrum.", nint,
                         SpecDat.niy + 1);

  datafile::Array2<double>& grid = *SpecDat.DataInt;
  // One product per energy: row 1 is exactly E(1), and no rounding piles up.
  for (int i = 1; i <= nint; ++i) grid(i, 1) = E(1) + static_cast<double>(i - 1) * h;

  const core::Array1<std::int32_t>& iY = *SpecDat.iY;
  int i = 1;
  for (; i <= nint; ++i) {
    const double x0 = grid(i, 1);
    if (x0 > E(n)) break;
    for (int j = 1; j <= SpecDat.niy; ++j) {
      numerics::terp(E, data.column(iY(j)), n, 1, x0, grid(i, j + 1));
    }
  }
  // Rounding can put the last grid energy just above E(n): such rows take
  // the spectrum at E(n), so that every cell the broadening reads is set.
  for (; i <= nint; ++i) {
    for (int j = 1; j <= SpecDat.niy; ++j) grid(i, j + 1) = data(n, iY(j));
  }
}

}  // namespace conv
