// "SE.dat" for tarvik from the self-energy library: the pole model that
// "selfenergy.inp" names, evaluated on the energies of "eps2", written as
// energy (the text "eps2" holds, so that the two files match), an unused 0,
// Re sigdat and the width -Im sigdat, in eV, and a blank last line.
#include <string>
#include <string_view>
#include <vector>

#include "ftext/format.h"
#include "ftext/listread.h"
#include "ftext/units.h"
#include "resultset/resultset.h"
#include "selfenergy/m_selfenergy.h"
#include "selfenergy/senergy.h"

// Steps over the comment lines at the top, as tarvik does: those whose
// first character is #, !, c or C.
void skip_comments(int unit) {
  std::string_view line;
  while (ftext::read_line_view(unit, line) == ftext::kIoOk)
    if (line.empty() || std::string_view("#!cC").find(line[0]) == std::string_view::npos) break;
  ftext::backspace(unit);
}

int main() {
  // The points of "eps2" as tarvik reads them: every line after the
  // comments but the last, one free-form read each.
  constexpr int eps2 = 10;
  ftext::open_or_fail(eps2, "eps2", "OLD", "ASIS", "READ");
  skip_comments(eps2);
  long lines = 0;
  for (std::string_view line; ftext::read_line_view(eps2, line) == ftext::kIoOk;) ++lines;
  ftext::rewind(eps2);
  skip_comments(eps2);
  std::vector<double> energy;
  std::vector<std::string> energy_text;
  for (long i = 1; i < lines; ++i) {
    double e = 0, value = 0;
    const ftext::ListTarget targets[] = {&e, &value};
    ftext::ValueSource from[2];
    ftext::read_list(eps2, targets, from);
    energy.push_back(e);
    energy_text.push_back(from[0].text);
  }
  ftext::close_unit(eps2);

  const int n = static_cast<int>(energy.size());
  selfenergy::SEInp inp;
  selfenergy::SEData se;
  selfenergy::readseinp(inp);       // "selfenergy.inp" in the working directory
  selfenergy::readsedata(inp, se);  // the pole file it names; energies now in Hartree
  se.ne = n;
  se.egrid.emplace(n);  // energies in Hartree from the Fermi level
  se.sigdat.emplace(n);
  se.zfac.emplace(n);
  for (int i = 1; i <= n; ++i) (*se.egrid)(i) = energy[i - 1] / selfenergy::kHartreeEV;
  selfenergy::senergy(se, inp.RunMode);  // a third argument sets the threads (0: all cores)

  constexpr std::string_view names[] = {"SE.dat"};
  resultset::ResultSet result(names);
  const int unit = result.unit(0);
  ftext::write_line(unit, "# E (eV), unused, Re Sigma (eV), width -Im Sigma (eV)");
  const ftext::EditFormat line("(A,F5.0,2F12.6)");
  for (int i = 1; i <= n; ++i) {
    const selfenergy::cplx s = (*se.sigdat)(i) * selfenergy::kHartreeEV;
    ftext::write_line(unit, line.line({energy_text[i - 1], 0.0, s.real(), -s.imag()}));
  }
  ftext::write_line(unit, "");
  result.commit();
}
