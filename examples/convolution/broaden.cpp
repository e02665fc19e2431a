// The convolution example: one request from "wolmen.inp" to the broadened
// table. Run it in a folder that holds "wolmen.inp" and the spectrum table
// it names; it writes "broadened.dat" there: per table row the energy, the
// spectra as read and the spectra broadened, in the order of the column
// list, ready for plotting.
//
// The rule for the broadening, in eV:
//   half width  gam(E)  = 0.05 + 0.03 E   (a lifetime width growing with E)
//   shift       dele(E) = -0.02 E         (features move down, 0.4 eV at 20 eV)
// and a fine-grid spacing of at most dEmax = 0.05 eV.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "convolution/conv.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/units.h"

namespace {

constexpr double kdEmax = 0.05;
const char* const kResult = "broadened.dat";

double width(double e) { return 0.05 + 0.03 * e; }
double shift(double e) { return -0.02 * e; }

// The lines of the result file, written under a temporary name and renamed
// once complete, so that a failed run leaves no half-written table.
void write_result(const std::vector<std::string>& lines) {
  const std::string partial = std::string(kResult) + ".partial";
  int unit = 7;
  while (ftext::unit_in_use(unit)) ++unit;
  ftext::open_or_fail(unit, partial, "REPLACE", "REWIND", "WRITE");
  for (const std::string& l : lines) ftext::write_line(unit, l);
  ftext::close_unit(unit);
  std::error_code ec;
  std::filesystem::rename(partial, kResult, ec);
  if (ec) ftext::io_fail(kResult, 0, "cannot replace it: " + ec.message());
}

}  // namespace

int main() {
  conv::SpecData rec;
  conv::ReadConvInp(rec);
  conv::ReadSpectrum(rec);
  conv::InterpolateSpectrum(rec, kdEmax);

  const int np = rec.npoints;
  const int niy = rec.niy;
  const datafile::Array2<double> before = *rec.Data;  // convolvespectrum rewrites the spectra
  std::vector<double> gam, dele;
  for (int i = 1; i <= np; ++i) {
    const double e = before(i, rec.ix);
    gam.push_back(width(e));
    dele.push_back(shift(e));
  }
  conv::convolvespectrum(rec, gam, dele);

  std::vector<std::string> lines;
  lines.push_back("# energy, the " + ftext::edit_i(niy, 0) + " spectra as read, the same broadened");
  const ftext::EditFormat row("(F12.5," + ftext::edit_i(2 * niy, 0) + "E16.7)");
  std::vector<ftext::FValue> values;
  for (int i = 1; i <= np; ++i) {
    values.assign(1, before(i, rec.ix));
    for (int j = 1; j <= niy; ++j) values.push_back(before(i, (*rec.iY)(j)));
    for (int j = 1; j <= niy; ++j) values.push_back((*rec.Data)(i, (*rec.iY)(j)));
    lines.push_back(row.line(values));
  }
  write_result(lines);
  return 0;
}
