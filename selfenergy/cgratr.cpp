#include "selfenergy/cgratr.h"

#include <cmath>

#include "core/stop.h"
#include "ftext/format.h"
#include "numerics/complex_inline.h"

namespace selfenergy::cgratr_detail {

namespace {

// Nodes and weights on [0, 1], single-precision values widened.
constexpr double kDx[3] = {double(0.112701665f),   // 0.5 - sqrt(15)/10
                           double(0.5f),           //
                           double(0.887298335f)};  // 0.5 + sqrt(15)/10
constexpr double kWt[3] = {double(0.277777778f), double(0.444444444f), double(0.277777778f)};
// The interpolatory rule on the nine nodes of a split region (exact up to
// degree 9).
constexpr double kWt9[9] = {double(0.0616938806f), double(0.108384229f), double(0.0398463603f),
                            double(0.175209035f),  double(0.229732989f), double(0.175209035f),
                            double(0.0398463603f), double(0.108384229f), double(0.0616938806f)};
// The tiny-share rule's bounds, single precision widened too (1e-8f is
// 9.99999993922529e-09): which regions are accepted, and so the values and
// the call counts, depend on these bits.
constexpr double kTinyShare = double(1e-8f);
constexpr double kTinyAbs = double(0.1f);
constexpr double kNoShare = double(1e-15f);

}  // namespace

void start(Path& p, cplx xmin, cplx xmax, int nsing, core::Span1<const cplx> xsing) {
  p.n = nsing + 1;
  p.t.xleft(1) = xmin;
  p.t.xleft(nsing + 2) = xmax;
  for (int i = 1; i <= nsing; ++i) p.t.xleft(i + 1) = xsing(i);
  p.whole = xmax - xmin;
}

cplx node(const Path& p, int j, int i) {
  const cplx w = p.t.xleft(j + 1) - p.t.xleft(j);
  return p.t.xleft(j) + kDx[i - 1] * w;
}

void split(Path& p, cplx (&x)[6]) {
  Table& t = p.t;
  const int n = p.n;
  const cplx a = t.xleft(n);
  const cplx b = t.xleft(n + 1);
  const cplx w = b - a;
  t.xleft(n + 3) = b;
  t.xleft(n + 1) = a + 2.0 * (kDx[0] * w);
  t.xleft(n + 2) = b - 2.0 * (kDx[0] * w);
  t.fval(2, n + 2) = t.fval(3, n);
  t.fval(2, n + 1) = t.fval(2, n);
  t.fval(2, n) = t.fval(1, n);
  for (int i = 0; i < 3; ++i) {
    x[2 * i] = node(p, n + i, 1);
    x[2 * i + 1] = node(p, n + i, 3);
  }
}

bool accept(const Path& p, double abstol, double reltol, cplx& sum, double& errest) {
  const Table& t = p.t;
  const int n = p.n;
  const cplx w = t.xleft(n + 3) - t.xleft(n);  // the region before the split
  cplx s9 = 0;
  cplx s3 = 0;
  int k = 0;
  for (int i = n; i <= n + 2; ++i) {
    const cplx wp = t.xleft(i + 1) - t.xleft(i);
    for (int j = 1; j <= 3; ++j) {
      ++k;
      s9 += (kWt9[k - 1] * t.fval(j, i)) * w;
      s3 += (t.fval(j, i) * kWt[j - 1]) * wp;
    }
  }
  const double err = std::abs(s9 - s3);
  const double frac = numerics::inlined::cdiv(w, p.whole).real();  // the region's share of the path
  // Every comparison with a NaN fails.
  const bool accepted = err <= abstol * frac || err <= reltol * std::abs(s9) ||
                        (frac <= kTinyShare && (err <= kTinyAbs * abstol || frac <= kNoShare));
  if (accepted) {
    sum += s9;
    errest += err;
  }
  return accepted;
}

void too_many_regions() {
  core::out_line(ftext::list_line({"TOO MANY REGIONS"}));
  core::note_stop_line("TOO MANY REGIONS");
  core::stop(core::kExitRegions);
}

void bad_break_count(int nsing, int room) {
  // More break points than the path table holds would write past it.
  core::stop_out(ftext::list_line(
      {"cgratr: number of break points", nsing, "not in 0 to", room < kMaxBreaks ? room : kMaxBreaks}));
}

}  // namespace selfenergy::cgratr_detail
