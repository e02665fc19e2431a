/*
 * Binds each broadened-pole integrand to its generated term table: the x, par, ivar forms build a
 * BandPoint, and the _at forms pass it to band_sum.
 */
#include "selfenergy/bpr.h"

#include "selfenergy/bpr_terms.h"

namespace selfenergy {

cplx bpr1_at(const BandPoint& p) { return band_sum(detail::kBpr1Terms, p); }
cplx bpr2_at(const BandPoint& p) { return band_sum(detail::kBpr2Terms, p); }
cplx bpr3_at(const BandPoint& p) { return band_sum(detail::kBpr3Terms, p); }

cplx bpr3_at_as_first_derived(const BandPoint& p) {
  return band_sum(detail::kBpr3TermsFirstForm, p);
}

// bpr1 and bpr2 leave the switch to par(3), so s is E - k^2 unless par(3) > 0.5.
cplx bpr1(const cplx& x, Par par, IVar ivar) { return bpr1_at(band_point(x, par, ivar, false)); }
cplx bpr2(const cplx& x, Par par, IVar ivar) { return bpr2_at(band_point(x, par, ivar, false)); }
// The hole-side integrand sets the switch unconditionally: s = 0 at every call.
cplx bpr3(const cplx& x, Par par, IVar ivar) { return bpr3_at(band_point(x, par, ivar, true)); }

}  // namespace selfenergy
