// convolution/conv.h.
#include <cmath>
#include <vector>

#include "convolution/conv.h"
#include "entrypoints.h"

namespace entrypoints {

// Runs the spectrum path in the order it needs: read the input, read the spectrum, interpolate,
// then broaden. Each check follows the step it names.
void convolution_calls() {
  conv::SpecData rec;
  conv::ReadConvInp(rec);
  conv::ReadSpectrum(rec);
  check(rec.niy == 2 && rec.npoints > 100 && conv::kNameWidth == 300, "ReadConvInp, ReadSpectrum");
  conv::InterpolateSpectrum(rec, 0.05);
  check(rec.nint > 0, "InterpolateSpectrum");
  // One width of 0.2 and a zero shift for each point of the spectrum as read.
  const std::vector<double> gam(static_cast<std::size_t>(rec.npoints), 0.2), dele(gam.size(), 0.0);
  conv::convolvespectrum(rec, core::Span1<const double>(gam), core::Span1<const double>(dele), 2);
  // Reads the second column at the middle point after broadening.
  check(std::isfinite((*rec.Data)(rec.npoints / 2, 2)), "convolvespectrum");
}

}  // namespace entrypoints
