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

#include "core/onebased.h"
#include "selfenergy/integrand.h"

namespace selfenergy {

// The template calls the integrand and keeps the counts; every operation
// on the path's points and values is done by the functions below, out of
// line, compiled with the library's own options: a program that
// instantiates the template with options of its own (-ffp-contract=fast)
// gets the bits of the library's integrations.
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
  const cplx& xleft(int j) const { return x_[j - 1]; }
  const cplx& fval(int i, int j) const { return f_[j - 1][i - 1]; }
};

// One integration: the table, the regions 1..n still to do (the top one
// last) and the whole path xmax - xmin.
struct Path {
  Table t;
  int n = 0;
  cplx whole;
};

// The boundaries xmin, xsing(1..nsing), xmax; n = nsing + 1 regions.
void start(Path& p, cplx xmin, cplx xmax, int nsing, core::Span1<const cplx> xsing);
// Node i (1..3) of region j, at xleft(j) + dx_i (xleft(j + 1) - xleft(j)) with
// the Gauss-Legendre abscissae dx_i on [0, 1].
cplx node(const Path& p, int j, int i);
// Splits the top region in three so that its nodes become the midpoints of
// the pieces; `x` receives the pieces' other nodes, in the order they are
// evaluated: nodes 1 and 3 of pieces n, n + 1, n + 2.
void split(Path& p, cplx (&x)[6]);
// With every node of the pieces evaluated: whether the split region is
// accepted, its nine-point value then added to `sum` and its error
// estimate to `errest`.
bool accept(const Path& p, double abstol, double reltol, cplx& sum, double& errest);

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

  d::Path p;
  d::start(p, xmin, xmax, nsing, xsing);
  maxns = p.n;
  errest = 0;
  cplx sum = 0;
  for (int j = 1; j <= p.n; ++j) {
    for (int i = 1; i <= 3; ++i) p.t.fval(i, j) = f(d::node(p, j, i), par, ivar);
  }
  numcal = 3 * p.n;

  long steps = 0;
  while (p.n > 0) {
    if (p.n > d::kMaxRegions || steps == d::kMaxSteps) d::too_many_regions();
    ++steps;
    cplx x[6];
    d::split(p, x);
    for (int i = 0; i < 3; ++i) {
      p.t.fval(1, p.n + i) = f(x[2 * i], par, ivar);
      p.t.fval(3, p.n + i) = f(x[2 * i + 1], par, ivar);
      numcal += 2;
    }
    if (d::accept(p, abstol, reltol, sum, errest)) {
      --p.n;
    } else {
      p.n += 2;
      if (p.n > maxns) maxns = p.n;
    }
  }
  return sum;
}

}  // namespace selfenergy
