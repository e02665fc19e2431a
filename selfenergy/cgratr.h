// Adaptive line integral of a complex function along straight segments.
//
// The regions still to do stand on an explicit stack. Each region is
// sampled at the three Gauss-Legendre nodes; a region not accepted is split
// in three so that its three nodes become the midpoints of the pieces, and
// its value is the nine-point rule over the nine nodes of the pieces. The
// difference between that rule and the three-point rule on each piece is
// the error estimate.
//
// All working storage belongs to the call (on its stack, fixed in size, not
// initialised: every entry is written before it is read), so integrations
// may run at the same time on different threads, and an integrand may
// itself integrate.
#pragma once

#include <cmath>

#include "core/onebased.h"
#include "numerics/complex.h"
#include "selfenergy/integrand.h"

namespace selfenergy {

namespace cgratr_detail {

inline constexpr int kMaxBreaks = 20;
// A step starts only with at most this many regions on the stack; a split
// adds two more boundaries and node columns, so kTable suffices.
inline constexpr int kMaxRegions = 1496;
inline constexpr int kTable = 1500;
// Bound on the work when only the tiny-share rule can accept (an integrand
// that keeps returning non-finite values, tolerances below what the rules
// can meet): real integrations take tens of steps, rarely hundreds.
inline constexpr long kMaxSteps = 1000000;

// Nodes and weights on [0, 1], single-precision values widened.
inline constexpr double kDx1 = double(0.112701665f);  // 0.5 - sqrt(15)/10
inline constexpr double kDx2 = double(0.5f);
inline constexpr double kDx3 = double(0.887298335f);  // 0.5 + sqrt(15)/10
inline constexpr double kWt[3] = {double(0.277777778f), double(0.444444444f), double(0.277777778f)};
// The interpolatory rule on the nine nodes of a split region (exact up to
// degree 9).
inline constexpr double kWt9[9] = {double(0.0616938806f), double(0.108384229f), double(0.0398463603f),
                                   double(0.175209035f),  double(0.229732989f), double(0.175209035f),
                                   double(0.0398463603f), double(0.108384229f), double(0.0616938806f)};
// The tiny-share rule's bounds, single precision widened too (1e-8f is
// 9.99999993922529e-09): which regions are accepted, and so the values and
// the call counts, depend on these bits.
inline constexpr double kTinyShare = double(1e-8f);
inline constexpr double kTinyAbs = double(0.1f);
inline constexpr double kNoShare = double(1e-15f);

// Region boundaries xleft(1..kTable) and node values fval(1..3, 1..kTable),
// left uninitialised: zeroing 96 kB per integration would cost more than a
// typical integration's arithmetic.
struct Table {
  Table() {}  // NOLINT: no initialisation on purpose
  union {
    cplx x_[kTable];
  };
  union {
    cplx f_[kTable][3];
  };
  cplx& xleft(int j) { return x_[j - 1]; }
  cplx& fval(int i, int j) { return f_[j - 1][i - 1]; }
};

// " TOO MANY REGIONS", then a stop with the region status.
[[noreturn]] void too_many_regions();
// A break-point count outside 0 .. min(20, size of xsing): reported, stop.
[[noreturn]] void bad_break_count(int nsing, int room);

}  // namespace cgratr_detail

// The integral of f(x, par, ivar) dx from xmin through xsing(1..nsing), in
// the order given, to xmax. abstol bounds the error over the whole path
// (each region gets its share of it), reltol each region's error relative to
// its value. On return errest is the sum of the accepted regions' error
// estimates, numcal the number of calls of f and maxns the largest number of
// regions that stood on the stack. par and ivar go to f unchanged.
template <class F>
cplx cgratr(F&& f, Par par, IVar ivar, cplx xmin, cplx xmax, double abstol, double reltol, int nsing,
            core::Span1<const cplx> xsing, double& errest, int& numcal, int& maxns) {
  namespace d = cgratr_detail;
  if (nsing < 0 || nsing > d::kMaxBreaks || nsing > xsing.size()) d::bad_break_count(nsing, xsing.size());

  d::Table t;
  int n = nsing + 1;
  maxns = n;
  errest = 0;
  cplx sum = 0;

  t.xleft(1) = xmin;
  t.xleft(nsing + 2) = xmax;
  for (int i = 1; i <= nsing; ++i) t.xleft(i + 1) = xsing(i);
  for (int j = 1; j <= n; ++j) {
    const cplx w = t.xleft(j + 1) - t.xleft(j);
    t.fval(1, j) = f(t.xleft(j) + d::kDx1 * w, par, ivar);
    t.fval(2, j) = f(t.xleft(j) + d::kDx2 * w, par, ivar);
    t.fval(3, j) = f(t.xleft(j) + d::kDx3 * w, par, ivar);
  }
  numcal = 3 * n;

  const cplx path = xmax - xmin;
  long steps = 0;
  while (n > 0) {
    if (n > d::kMaxRegions || steps == d::kMaxSteps) d::too_many_regions();
    ++steps;

    // Split the top region in three, the old nodes becoming the midpoints.
    const cplx a = t.xleft(n);
    const cplx b = t.xleft(n + 1);
    const cplx w = b - a;
    t.xleft(n + 3) = b;
    t.xleft(n + 1) = a + 2.0 * (d::kDx1 * w);
    t.xleft(n + 2) = b - 2.0 * (d::kDx1 * w);
    t.fval(2, n + 2) = t.fval(3, n);
    t.fval(2, n + 1) = t.fval(2, n);
    t.fval(2, n) = t.fval(1, n);

    cplx s9 = 0;
    cplx s3 = 0;
    int k = 0;
    for (int i = n; i <= n + 2; ++i) {
      const cplx wp = t.xleft(i + 1) - t.xleft(i);
      t.fval(1, i) = f(t.xleft(i) + d::kDx1 * wp, par, ivar);
      t.fval(3, i) = f(t.xleft(i) + d::kDx3 * wp, par, ivar);
      numcal += 2;
      for (int j = 1; j <= 3; ++j) {
        ++k;
        s9 += (d::kWt9[k - 1] * t.fval(j, i)) * w;
        s3 += (t.fval(j, i) * d::kWt[j - 1]) * wp;
      }
    }

    const double err = std::abs(s9 - s3);
    const double frac = numerics::cdiv(w, path).real();  // the region's share of the path
    // Every comparison with a NaN fails.
    const bool accepted = err <= abstol * frac || err <= reltol * std::abs(s9) ||
                          (frac <= d::kTinyShare && (err <= d::kTinyAbs * abstol || frac <= d::kNoShare));
    if (accepted) {
      sum += s9;
      errest += err;
      --n;
    } else {
      n += 2;
      if (n > maxns) maxns = n;
    }
  }
  return sum;
}

}  // namespace selfenergy
