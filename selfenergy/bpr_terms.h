// The branch terms of the three broadened-pole integrands, generated from
// one formula table (gen/bpr_gen.py writes bpr_terms.cpp).
#pragma once

#include "selfenergy/broadened.h"

namespace selfenergy::detail {

extern const BandTerms kBpr1Terms;
extern const BandTerms kBpr2Terms;
extern const BandTerms kBpr3Terms;
// bpr3 with the upper-edge term of branch B in its first form (U11 in place
// of U9); only to pin the shared terms against values of that form.
extern const BandTerms kBpr3TermsFirstForm;

}  // namespace selfenergy::detail
