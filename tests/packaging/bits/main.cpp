// The bits of the libraries' results in a program built with flags of its
// own: run.sh builds it with and without -ffp-contract=fast (and, where
// the machine has fused multiply-adds, -march=haswell) and compares what it
// prints. It instantiates the integrator's template with the very type the
// library does, so that with the static archives the linker may take the
// program's copy for the library's own.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convolution/conv.h"
#include "numerics/complex.h"
#include "selfenergy/cgratr.h"
#include "selfenergy/plasmon.h"
#include "selfenergy/bpr.h"
#include "selfenergy/senergy.h"
#include "selfenergy/sigma1.h"

namespace {

using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

void put(const char* name, double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  std::printf("%-24s %016" PRIx64 "\n", name, b);
}
void put(const char* name, cplx z) {
  char re[64], im[64];
  std::snprintf(re, sizeof re, "%s.re", name);
  std::snprintf(im, sizeof im, "%s.im", name);
  put(re, z.real());
  put(im, z.imag());
}

}  // namespace

int main() {
  // The complex quotients and powers of numerics/complex.h.
  const cplx a(0.7, -1.3), b(-2.1, 0.45);
  put("cdiv", numerics::cdiv(a, b));
  put("rdiv", numerics::rdiv(3.1, b));
  put("ipow", numerics::ipow(a, 7));

  // The integrator, on an integrand of the library, through the function
  // pointer type the library integrates with.
  const double par[4] = {1.3, 0.05, 1.0, 0.0};
  const cplx ivar[2] = {cplx(0.8, 0.0), cplx(0.64, 0.0)};
  using Integrand = cplx (*)(const cplx&, Par, IVar);
  Integrand f = selfenergy::r2;
  Integrand g = selfenergy::bpr1;
  double errest = 0;
  int numcal = 0, maxns = 0;
  put("cgratr r2", selfenergy::cgratr(f, Par(par, 4), IVar(ivar, 2), cplx(1.8), cplx(100.0), 1e-5, 1e-4, 0,
                                      core::Span1<const cplx>(), errest, numcal, maxns));
  put("cgratr r2 errest", errest);
  std::printf("%-24s %d %d\n", "cgratr r2 calls", numcal, maxns);
  const cplx breaks[1] = {cplx(0.9, 0.1)};
  put("cgratr bpr1", selfenergy::cgratr(g, Par(par, 4), IVar(ivar, 2), cplx(0.2), cplx(1.8), 1e-5, 1e-4, 1,
                                        core::Span1<const cplx>(breaks, 1), errest, numcal, maxns));
  std::printf("%-24s %d %d\n", "cgratr bpr1 calls", numcal, maxns);

  // The self-energy, which integrates inside the library.
  const double kf = 1.9191583 / 2.0, ef = kf * kf / 2;
  put("sigma1 plasmon", selfenergy::sigma1(cplx(0.7 * kf), cplx(0.3), 0.6, 0.02, 1.0, kf, ef, 1, false, 0.0));
  put("sigma1 broadened", selfenergy::sigma1(cplx(1.2 * kf), cplx(0.9), 0.6, 0.05, 1.0, kf, ef, 0, true, 0.0));
  const double wp[2] = {0.55, 0.9}, gam[2] = {0.03, 0.05}, amp[2] = {0.7, 0.3};
  cplx sig, z;
  selfenergy::csigz(cplx(0.2), 0.0, 2.0, sig, z, core::Span1<const double>(wp, 2), core::Span1<const double>(gam, 2),
                    core::Span1<const double>(amp, 2), 2, 1, true, 0.0);
  put("csigz sigma", sig);
  put("csigz z", z);

  // A broadened spectrum, without files.
  conv::SpecData rec;
  rec.ix = 1;
  rec.niy = 1;
  rec.iY.emplace(1);
  (*rec.iY)(1) = 2;
  rec.npoints = 40;
  rec.ERef = 0.5;
  rec.Data.emplace(40, 2);
  for (int i = 1; i <= 40; ++i) {  // no multiply-add of the program's own to fuse
    (*rec.Data)(i, 1) = 0.1 * i;
    (*rec.Data)(i, 2) = 1.0 / (1 + (i - 20) * (i - 20));
  }
  conv::InterpolateSpectrum(rec, 0.05);
  std::vector<double> width(40, 0.2), shift(40, 0.01);
  conv::convolvespectrum(rec, core::Span1<const double>(width.data(), 40), core::Span1<const double>(shift.data(), 40),
                         2);
  for (int i : {1, 13, 27, 40}) {
    char name[32];
    std::snprintf(name, sizeof name, "broadened(%d)", i);
    put(name, (*rec.Data)(i, 2));
  }

  // The program's own multiply-add, which the flags may fuse: 0.1 * 10
  // rounds to 1, and the fused form keeps the product's last bits
  // (5.55e-17). run.sh tells by it whether the flags took effect.
  volatile double x = 0.1, y = 10.0, w = -1.0;
  const double own = x * y + w;
  put("own multiply-add", own);
  return 0;
}
