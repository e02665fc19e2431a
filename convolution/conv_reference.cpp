// The broadening as the straightforward loop, kept as the yardstick of the
// fast one: every (row, fine-grid point) interpolates its width and shift
// again, and each row's integrand goes through a work table and trap.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "convolution/conv_detail.h"
#include "convolution/conv_support.h"
#include "datafile/array2.h"
#include "numerics/terp.h"
#include "numerics/trap.h"

namespace conv::detail {

void convolvespectrum_reference(SpecData& SpecDat, core::Span1<const double> gam,
                                core::Span1<const double> dele) {
  support::check_broadening(SpecDat, gam, dele);
  const int np = SpecDat.npoints;
  const int nint = SpecDat.nint;
  const int niy = SpecDat.niy;
  const datafile::Array2<double>& grid = *SpecDat.DataInt;
  datafile::Array2<double> convarray(nint, niy);
  const core::Span1<const double> x = grid.column(1).sub(1, nint);
  const double h = grid(2, 1) - grid(1, 1);
  const double wmin = 2 * h;
  const double ERef = SpecDat.ERef;
  const double c0 = ERef / 2;

  support::start_line();
  if (niy == 0 || np == 0) return;
  datafile::Array2<double>& data = *SpecDat.Data;
  const core::Array1<std::int32_t>& iY = *SpecDat.iY;
  const core::Span1<const double> E = std::as_const(data).column(SpecDat.ix).sub(1, np);
  std::vector<double> row1(static_cast<std::size_t>(niy));
  for (int j = 1; j <= niy; ++j) row1[static_cast<std::size_t>(j - 1)] = data(1, iY(j));
  // The results, (row, spectrum), replace the table's values only once all
  // of them are known to be finite.
  datafile::Array2<double> broadened(np, niy);

  for (int j = 1; j <= niy; ++j) {
    const core::Span1<const double> S = grid.column(j + 1).sub(1, nint);
    for (int i = 1; i <= np; ++i) {
      if (i % 100 == 0) {
        support::progress_line(static_cast<std::int64_t>(j - 1) * np + i,
                               static_cast<std::int64_t>(niy) * np);
      }
      const double Ei = E(i);
      double result = 0;
      if (gam(i) < wmin) {
        const double Es = Ei - dele(i);
        if (Es < x(1)) {
          result = row1[static_cast<std::size_t>(j - 1)];
        } else {
          numerics::terp(x, S, nint, 1, Es, result);
        }
      } else {
        for (int k = 1; k <= nint; ++k) {
          const double xk = x(k);
          double g = 0;
          double d = 0;
          numerics::terp(E, gam.sub(1, np), np, 1, xk, g);
          if (g < wmin) g = wmin;
          numerics::terp(E, dele.sub(1, np), np, 1, xk, d);
          const double diff = std::atan((xk + d) / g) - std::atan((ERef - xk - d) / g);
          const double norm = g / diff;
          double y;
          if (g > 0) {
            if (diff == 0) {
              // The Lorentzian and its mirror coincide: the limit of the
              // integrand as the shifted energy approaches ERef/2.
              const double e = Ei - c0;
              const double q = e * e + g * g;
              y = S(k) * 2 * (g * g + c0 * c0) * e / (q * q);
            } else {
              const double a = Ei - xk - d;
              const double b = Ei + xk + d - ERef;
              y = S(k) * norm * (1 / (a * a + g * g) - 1 / (b * b + g * g));
            }
          } else {
            y = (Ei - xk - d == 0) ? S(k) / (grid(2, 1) - grid(1, 1)) : 0;
          }
          convarray(k, j) = y;
        }
        numerics::trap(x, std::as_const(convarray).column(j), nint, result);
      }
      broadened(i, j) = result;
    }
  }
  support::check_broadened(SpecDat, broadened);
  for (int j = 1; j <= niy; ++j) {
    for (int i = 1; i <= np; ++i) data(i, iY(j)) = broadened(i, j);
  }
}

}  // namespace conv::detail
