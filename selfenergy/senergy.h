// The self-energy of a pole model on an energy grid, and its work at one
// energy.
//
//   selfenergy::senergy(se, inp.RunMode);   // se as readsedata leaves it,
//                                           // with ne, egrid, sigdat, zfac set
//
// Energies in Hartree from the Fermi level; the Fermi momentum is
// single-precision 1.9191583 over rs and the Fermi energy kf^2/2.
#pragma once

#include "core/onebased.h"
#include "selfenergy/integrand.h"
#include "selfenergy/m_selfenergy.h"

namespace selfenergy {

// The most poles senergy accepts.
inline constexpr int kMaxPoles = 1000;

// The self-energy at `energy` (only its real part is read): the free
// electron of energy ek = (Re energy - eshift) + ef, less `gap` when Re
// energy has its sign bit set (-0.0 included), and of momentum
// k = sqrt(2 ek); sigout is the sum over the poles 1..npoles of sigma1 at
// (k, ek) plus the exchange term, zout = 1/(1 - D) with D the forward
// difference of the pole sum from ek to 1.001 ek at fixed k. The
// evaluation at ek passes `iflag`, the one at 1.001 ek always 0. lbroad:
// each pole's own width and the broadened-pole integrands; otherwise a width
// of 0.01 Hartree for every pole, whatever `gamma` holds. The three arrays
// must hold npoles values, and rs must be finite and above 0, as senergy
// asks (else a framed fatal message naming csigz, status 1).
void csigz(const cplx& energy, double eshift, double rs, cplx& sigout, cplx& zout, core::Span1<const double> wpscl,
           core::Span1<const double> gamma, core::Span1<const double> ampfac, int npoles, int iflag, bool lbroad,
           double gap);

// Fills sigdat(1..ne) and zfac(1..ne) of `sedata1`: for each grid energy
// the self-energy less its value at 0.001 Hartree (evaluated without gap and
// with iflag 1), times the renormalisation factor, and that factor.
// RunMode 1 selects the broadened-pole model, any other value the many-pole
// model; the per-point evaluations pass iflag 0 when egap > 0, else 1, and
// egap as the gap. Writes "Beginning calculation of the self energy." and a
// progress line every 100 points on standard output.
//
// The points are shared among `nthreads` threads (0 or less: one per core);
// the results do not depend on the number. A stop at one point (a grid
// energy below the bottom of the band: " TOO MANY REGIONS", status 6) ends
// the run once, with the message of the earliest such point.
//
// Refused before any evaluation and before the start line, with a framed
// fatal message (status 1) that names the field, the index and the value:
// egrid, sigdat or zfac holding fewer than ne values, a pole array holding
// fewer than npoles, npoles above kMaxPoles; rs not finite or not above 0;
// egap, a pole energy wpscl(j) or amplitude ampfac(j) that is not finite;
// with RunMode 1, a width gamma(j) that is not finite or is 0 (the many-pole
// model reads no widths); a grid energy egrid(i) whose real part is not
// finite. A negative gap or width is accepted.
void senergy(SEData& sedata1, int RunMode, int nthreads = 0);

namespace detail {
// senergy, adding the integrand calls it made (reference point included) to
// `calls` (for benchmarks).
void senergy_counted(SEData& sedata1, int RunMode, int nthreads, long& calls);

// csigz without the size check, adding the integrand calls it made to
// `calls` (for benchmarks).
void csigz_counted(const cplx& energy, double eshift, double rs, cplx& sigout, cplx& zout,
                   core::Span1<const double> wpscl, core::Span1<const double> gamma,
                   core::Span1<const double> ampfac, int npoles, int iflag, bool lbroad, double gap, long& calls);
}  // namespace detail

}  // namespace selfenergy
