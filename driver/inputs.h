// Reading the two input files of a run, "eps2" and "SE.dat".
#pragma once

#include <string>
#include <vector>

#include "driver/kkconv.h"

namespace tarvik {

// The line of a file that each point's energy came from, kept as the
// points where the lines do not simply follow one another: next to nothing
// for a file of one point a line.
class PointLines {
 public:
  // Points come in order, from 1; `line` 0: the energy was left out (kept
  // from the line before).
  void add(int i, long line);
  long at(int i) const;

 private:
  struct Jump {
    int point;
    long line;
  };
  std::vector<Jump> jumps_;
  long last_ = 0;
};

// The points of a run, n of each (n is the line count after the comment
// block less one; no arrays when it is 0 or less).
struct Inputs {
  int n = 0;
  core::Array1<double> omega;  // eV
  core::Array1<double> spect;  // imaginary part of the dielectric function
  core::Array1<cplx> sigma;    // self-energy, eV
  core::Array1<cplx> cspect;   // room for the dielectric function less one
  // What the checks after the reading tell of the files.
  PointLines eps2_lines, se_lines;  // where each point's energy was read
  std::string eps2_comma, se_comma;  // a value a decimal comma may have split, said when energies are refused
  std::string eps2_header, se_header;  // a count line heading the file without a comment character, likewise
  std::string se_library;     // SE.dat is the self-energy library's own table: said on a refusal and once the inputs pass
  std::string eps2_columns;   // eps2 looks like energy, Re eps, Im eps: said once the inputs pass
  std::string width_note;     // the widths raised, said once the inputs pass
};

// Reads "eps2" and "SE.dat" from the working directory. Point counts or
// energies that differ between the two stop the run with an ERROR line on
// standard output (status 1); failures of the files themselves stop it
// through the file layer (status 2). A file, or the arrays of its points,
// larger than the memory left is refused before it is loaded or made, with
// an ERROR line naming it (status 1).
Inputs read_inputs();

// What the transform needs: at least 4 points, strictly increasing
// energies. Otherwise an ERROR line on standard output, what to mend on
// standard error, and status 1. Inputs that pass have their notes (the
// columns of eps2, SE.dat from the self-energy library, raised widths)
// said on standard error here: a refused run says only what stops it.
void check_inputs(const Inputs& in);

}  // namespace tarvik
