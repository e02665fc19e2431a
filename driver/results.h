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

// Writes the six files for omega(i), cspect(i), i = 1 .. n. Each is written
// to a temporary file in the working directory first; only when all six
// are written and closed do they replace the old files, as one set: the old
// ones are kept (hard links) until all six new ones are in place and are
// put back if any rename fails. Runs in one folder take turns for this (a
// lock on the directory). A failure leaves the old files as they were,
// removes the temporaries and ends the run with a message naming the result
// file (status 2); SIGTERM, SIGINT and SIGHUP remove the temporaries and
// then end the run as the signal does. From the start of the swap they are
// held until it ends: a failed swap puts the old set back and ends the run
// (status 2); once the new set is in place they stay held for the rest of
// the process, so that a run ended by a signal has always left the old set.
// The lines are made on `nthreads` threads (0: all cores).
void write_results(core::Span1<const double> omega, core::Span1<const cplx> cspect, int n, int nthreads = 0);

}  // namespace tarvik
