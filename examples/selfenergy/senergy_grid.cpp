// The self-energy example: the self-energy of the pole model that
// "selfenergy.inp" names, on an energy grid. Run it in a folder that holds
// "selfenergy.inp" and the pole file; it writes "selfenergy.dat" there: per
// grid energy the energy (eV from the Fermi level), Re and Im of the
// self-energy measured from its value 0.001 Hartree above the Fermi level
// and multiplied by the renormalisation factor (eV), and Re and Im of that
// factor, ready for plotting.
//
// The grid: kPoints energies evenly from kFrom to kTo eV.

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop.h"
#include "examples/common/write_result.h"
#include "ftext/format.h"
#include "resultset/start.h"
#include "selfenergy/m_selfenergy.h"
#include "selfenergy/senergy.h"

namespace {

constexpr double kFrom = -10.0;
constexpr double kTo = 40.0;
constexpr int kPoints = 201;
constexpr std::string_view kResults[] = {"selfenergy.dat"};

const char* const kOutOfMemory = "senergy_grid: the memory ran out; the result was not written.";

constexpr std::string_view kUsage[] = {
    "Usage: senergy_grid",
    "Run in a folder holding \"selfenergy.inp\" and the pole file it names. Evaluates",
    "the self-energy of that pole model on 201 energies from -10 to 40 eV and writes",
    "\"selfenergy.dat\" there. Takes no arguments; --help or -h prints this text,",
    "--version the version.",
};

}  // namespace

// Memory that runs out, on any thread, reaches the end of main as
// std::bad_alloc and ends the run as a refusal (a fixed text, so that saying
// so needs no memory; status 1); the old result stays and no temporary.
int main(int argc, char** argv) try {
  resultset::start(argc, argv, {"senergy_grid", kUsage, 2, kOutOfMemory, kResults});
  using selfenergy::cplx;
  using selfenergy::kHartreeEV;

  // The road: the input, the pole model, the grid (in Hartree), the
  // evaluation.
  selfenergy::SEInp inp;
  selfenergy::SEData se;
  selfenergy::readseinp(inp);
  selfenergy::readsedata(inp, se);
  se.ne = kPoints;
  se.egrid.emplace(kPoints);
  se.sigdat.emplace(kPoints);
  se.zfac.emplace(kPoints);
  for (int i = 1; i <= kPoints; ++i) {
    const double e = kFrom + (kTo - kFrom) * (i - 1) / (kPoints - 1);
    (*se.egrid)(i) = cplx(e / kHartreeEV, 0.0);
  }
  selfenergy::senergy(se, inp.RunMode);

  std::vector<std::string> lines;
  // Columns: 1 the energy E from the Fermi level; 2, 3 Z(E) (Sigma(E) -
  // Sigma(Eref)), Eref 0.001 Hartree above the Fermi level; 4, 5 Z(E).
  lines.push_back("# E: energy from the Fermi level; dS = Z(E) (Sigma(E) - Sigma(Eref)), Sigma the self-energy,");
  lines.push_back("# Eref = 0.001 Hartree (0.0272 eV) above the Fermi level; Z the renormalisation factor");
  lines.push_back("# E (eV)    Re dS (eV)      Im dS (eV)      Re Z            Im Z");
  const ftext::EditFormat row("(F10.4,4E16.7)");
  for (int i = 1; i <= kPoints; ++i) {
    const cplx s = (*se.sigdat)(i) * kHartreeEV;
    const cplx z = (*se.zfac)(i);
    lines.push_back(row.line({(*se.egrid)(i).real() * kHartreeEV, s.real(), s.imag(), z.real(), z.imag()}));
  }
  examples::write_result(kResults[0], lines);
  return 0;
} catch (const std::bad_alloc&) {
  core::stop_err(kOutOfMemory);
}
