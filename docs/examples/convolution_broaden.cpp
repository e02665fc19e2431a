// One convolution request: "wolmen.inp" names the table and its columns;
// every row is broadened with the half width 0.5 and no shift.
#include <iostream>
#include <vector>

#include "convolution/conv.h"
#include "ftext/format.h"

int main() {
  conv::SpecData rec;
  conv::ReadConvInp(rec);             // "wolmen.inp" in the working directory
  conv::ReadSpectrum(rec);            // the table it names, into rec.Data
  conv::InterpolateSpectrum(rec, 0.1);  // a fine grid of step at most 0.1
  const std::vector<double> gam(rec.npoints, 0.5), dele(rec.npoints, 0.0);
  conv::convolvespectrum(rec, gam, dele);  // rec.Data now holds the broadened spectrum

  const ftext::EditFormat row("(F6.1,F10.5)");
  for (int i = 1; i <= rec.npoints; ++i) std::cout << row.line({(*rec.Data)(i, 1), (*rec.Data)(i, 2)}) << "\n";
}
