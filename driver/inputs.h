// Reading the two input files of a run, "eps2" and "SE.dat".
#pragma once

#include "driver/kkconv.h"

namespace tarvik {

// The points of a run, n of each (n is the line count after the comment
// block less one; no arrays when it is 0 or less).
struct Inputs {
  int n = 0;
  core::Array1<double> omega;  // eV
  core::Array1<double> spect;  // imaginary part of the dielectric function
  core::Array1<cplx> sigma;    // self-energy, eV
  core::Array1<cplx> cspect;   // room for the dielectric function less one
};

// Reads "eps2" and "SE.dat" from the working directory. Point counts or
// energies that differ between the two stop the run with an ERROR line on
// standard output (status 1); failures of the files themselves stop it
// through the file layer (status 2). A file, or the arrays of its points,
// larger than the memory left is refused before it is loaded or made, with
// an ERROR line naming it (status 1).
Inputs read_inputs();

// What the transform needs: at least 4 points, strictly increasing
// energies. Otherwise an ERROR line on standard output and status 1.
void check_inputs(const Inputs& in);

}  // namespace tarvik
