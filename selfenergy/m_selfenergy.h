// The self-energy library's input records and their readers: "selfenergy.inp"
// into an SEInp record, and the pole model that it names into an SEData
// record, energies converted from eV to Hartree.
//
//   selfenergy::SEInp inp;
//   selfenergy::SEData se;
//   selfenergy::readseinp(inp);
//   selfenergy::readsedata(inp, se);
//   se.ne = n;
//   se.egrid.emplace(n);   // then fill se.egrid->operator()(i), i = 1..n
//   se.sigdat.emplace(n);
//   se.zfac.emplace(n);
//
// Both readers go through the data-file library, whose registry of open
// files is process-wide: they are not reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/onebased.h"
#include "numerics/constants.h"
#include "selfenergy/integrand.h"

namespace selfenergy {

// The Hartree energy in eV: the files carry eV, the library works in Hartree.
inline constexpr double kHartreeEV = numerics::kHartreeEV;

// Width of the file-name fields of SEInp.
inline constexpr int kNameWidth = 30;

// What "selfenergy.inp" selects. The three names are fixed-width fields:
// always kNameWidth characters, blank-padded on the right.
struct SEInp {
  std::int32_t RunMode = 0;  // 1: broadened-pole model; any other value: many-pole model
  double InpReal = 0;        // stored only
  std::string LossFile = std::string(kNameWidth, ' ');   // stored only
  std::string PoleFile = std::string(kNameWidth, ' ');   // the pole-model file readsedata reads
  std::string EgridFile = std::string(kNameWidth, ' ');  // stored only
};

// A pole model, the energy grid it is evaluated on and the results.
// Energies in Hartree. An array that is not allocated is std::nullopt,
// distinct from one allocated with no elements; elements are numbered
// from 1. Copies are deep.
struct SEData {
  double rs = 0;    // density parameter (Wigner-Seitz radius, Bohr radii)
  double egap = 0;  // gap energy
  std::int32_t ne = 0;                      // number of grid points; set by the caller
  std::optional<core::Array1<cplx>> egrid;  // grid energies from the Fermi level; caller allocates and fills
  std::int32_t npoles = 0;                  // number of poles
  std::optional<core::Array1<double>> wpscl;   // pole energies, 1..npoles
  std::optional<core::Array1<double>> gamma;   // pole widths, 1..npoles
  std::optional<core::Array1<double>> ampfac;  // pole amplitudes (dimensionless), 1..npoles
  std::optional<core::Array1<cplx>> sigdat;    // self-energy per grid point; caller allocates
  std::optional<core::Array1<cplx>> zfac;      // renormalisation factor per grid point; caller allocates
};

// Reads the next three data lines of "selfenergy.inp" (RunMode; LossFile,
// PoleFile, EgridFile; InpReal) into `seinp`, which is not cleared first:
// a line the file no longer holds leaves its fields as they were. The file
// stays open, so a second call takes the three data lines after these.
// LossFile and EgridFile are cut to kNameWidth characters; a PoleFile name
// longer than that stops the run (status 1) with a framed message naming it,
// and so does an empty one, or none where the record's PoleFile is blank
// (the messages name "selfenergy.inp" and say how to quote a name).
void readseinp(SEInp& seinp);

// Reads the pole model of the file seinp.PoleFile into `sedata1`: rs and
// egap, npoles, then one line per pole (energy, width, amplitude); divides
// egap and the pole energies and widths by kHartreeEV. First releases all
// six arrays, so afterwards egrid, sigdat and zfac are unallocated and ne is
// 0; wpscl, gamma and ampfac hold npoles values (none when npoles < 1).
// The file is closed again, so every call reads it from its first line.
// A file that does not supply rs and egap, npoles, or npoles pole lines, a
// pole count larger than the file has room for or whose arrays would not fit
// in memory (judged in that order), or a PoleFile name that is blank or
// longer than kNameWidth characters stops the run (status 1) with a framed
// message.
// So does a model senergy could not evaluate, named by line and by the value
// as the file writes it: rs not finite or not above 0, a gap, pole energy or
// amplitude that is not finite, and, when seinp.RunMode is 1 (the
// broadened-pole model, the only one that reads widths), a pole width that
// is not finite or is 0. A negative gap or width is accepted.
void readsedata(const SEInp& seinp, SEData& sedata1);

namespace detail {
// The rules of a pole model that senergy can evaluate, shared by readsedata
// and senergy: each gives the reason a value is refused, to follow the value
// in a message ("rs is -2.07; " + reason), or an empty text when it is
// accepted. Energies and widths in Hartree.
std::string_view rs_fault(double rs);
std::string_view finite_fault(double v);                  // the gap, a pole energy or amplitude
std::string_view width_fault(double gamma, bool lbroad);  // lbroad: the broadened-pole model
}  // namespace detail

}  // namespace selfenergy
