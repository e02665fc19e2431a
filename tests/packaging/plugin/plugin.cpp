// A plugin built on the libraries: it broadens a small spectrum and takes
// the exchange term at one momentum.
#include <complex>
#include <vector>

#include "convolution/conv.h"
#include "selfenergy/exchange.h"

extern "C" double plugin_broadened_peak() {
  conv::SpecData rec;
  rec.ix = 1;
  rec.niy = 1;
  rec.iY = core::Array1<std::int32_t>(1, 2);
  rec.npoints = 5;
  rec.Data = datafile::Array2<double>(5, 2);
  for (int i = 1; i <= 5; ++i) {
    (*rec.Data)(i, 1) = i - 1;
    (*rec.Data)(i, 2) = i == 3 ? 1 : 0;
  }
  conv::InterpolateSpectrum(rec, 0.1);
  const std::vector<double> gam(5, 0.5), dele(5, 0.0);
  conv::convolvespectrum(rec, gam, dele, 1);
  return (*rec.Data)(3, 2);
}

extern "C" double plugin_exchange() { return selfenergy::hfexc({0.5, 0.0}, 1.0, 1.0).real(); }
