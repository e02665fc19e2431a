// "SE.dat" for tarvik from the self-energy library: the pole model that
// "selfenergy.inp" names, evaluated on the energies of "eps2" (here 0 to
// 14 eV in steps of 2 eV), written as energy, an unused 0, Re sigdat and
// the width -Im sigdat, in eV, and a blank last line.
#include <string_view>

#include "ftext/format.h"
#include "ftext/units.h"
#include "resultset/resultset.h"
#include "selfenergy/m_selfenergy.h"
#include "selfenergy/senergy.h"

int main() {
  constexpr int n = 8;
  selfenergy::SEInp inp;
  selfenergy::SEData se;
  selfenergy::readseinp(inp);       // "selfenergy.inp" in the working directory
  selfenergy::readsedata(inp, se);  // the pole file it names; energies now in Hartree
  se.ne = n;
  se.egrid.emplace(n);  // energies in Hartree from the Fermi level
  se.sigdat.emplace(n);
  se.zfac.emplace(n);
  for (int i = 1; i <= n; ++i) (*se.egrid)(i) = 2.0 * (i - 1) / selfenergy::kHartreeEV;
  selfenergy::senergy(se, inp.RunMode);  // a third argument sets the threads (0: all cores)

  constexpr std::string_view names[] = {"SE.dat"};
  resultset::ResultSet result(names);
  const int unit = result.unit(0);
  ftext::write_line(unit, "# E (eV), unused, Re Sigma (eV), width -Im Sigma (eV)");
  const ftext::EditFormat line("(F8.3,F4.0,2F12.6)");
  for (int i = 1; i <= n; ++i) {
    const selfenergy::cplx s = (*se.sigdat)(i) * selfenergy::kHartreeEV;
    ftext::write_line(unit, line.line({(*se.egrid)(i).real() * selfenergy::kHartreeEV, 0.0, s.real(), -s.imag()}));
  }
  ftext::write_line(unit, "");
  result.commit();
}
