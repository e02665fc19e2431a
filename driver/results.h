// The six result files of a run: optical constants derived from the
// dielectric function, one line per energy.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "driver/kkconv.h"

namespace tarvik {

inline constexpr std::array<std::string_view, 6> kResultFiles = {
    "eps1_SE", "eps2_SE", "loss_SE", "refl_SE", "inds_SE", "opcons_SE.dat"};

// First line of "opcons_SE.dat".
inline constexpr std::string_view kOpconsHeader =
    "#   omega (eV)      epsilon_1       epsilon_2       n               kappa           "
    "mu (cm^(-1))    R               epsinv";

// The line of each result file, in the order of kResultFiles, for energy
// omega and c, the dielectric function less one there.
std::array<std::string, 6> result_lines(double omega, cplx c);

// Writes the six files for omega(i), cspect(i), i = 1 .. n, and replaces
// the old ones with them as one set (resultset::ResultSet): a failure leaves the
// old files as they were and no temporary, with a message naming the result
// file (status 2). A result that is not a finite number or does not fit the
// field its format gives it ends the run before anything is replaced, with
// an ERROR line naming the file and the energy (status 1). The lines are
// made on `nthreads` threads (0: all cores), a batch of 8192 energies at a
// time, whose text is judged against the memory left before any file is
// made (an ERROR line naming it, status 1).
void write_results(core::Span1<const double> omega, core::Span1<const cplx> cspect, int n, int nthreads = 0);

}  // namespace tarvik
