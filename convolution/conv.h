// The spectrum-convolution library: broadens the spectra of a column table
// with a Lorentzian whose width and shift the caller gives per table row.
//
// A caller owns one SpecData record and calls, in this order:
//   conv::ReadConvInp(rec);               // "wolmen.inp" in the working directory
//   conv::ReadSpectrum(rec);              // the spectrum table it names
//   conv::InterpolateSpectrum(rec, dEmax);  // the uniform fine grid
//   conv::convolvespectrum(rec, gam, dele);  // broadens Data's spectrum columns in place
// Every failure is reported (framed messages of the data-file library) and
// stops the run; nothing returns a status. No file is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/onebased.h"
#include "datafile/array2.h"

namespace conv {

inline constexpr int kNameWidth = 300;  // characters of SpecFile and File2

// One convolution request. The arrays are "allocated" when they hold a
// value: each reading step allocates its array once per record (between two
// ReadConvInp calls), and an empty table is still allocated.
struct SpecData {
  std::int32_t ix = 0;   // column of Data that holds the energies
  std::int32_t niy = 0;  // number of spectra: the length of iY
  // iY(j): the column of Data that holds spectrum j, j = 1 .. niy.
  std::optional<core::Array1<std::int32_t>> iY;
  std::string SpecFile = std::string(kNameWidth, ' ');  // blank-padded
  std::string File2 = std::string(kNameWidth, ' ');     // stored only
  std::int32_t npoints = 0;  // rows of Data that hold the table
  std::int32_t nint = 0;     // fine-grid points: rows of DataInt
  double ERef = 0;           // reference energy of the mirror term
  double Extra1 = 0;         // stored only
  double Extra2 = 0;         // stored only
  // The spectrum table, (row, column) from 1, columns 1 .. iY(niy).
  std::optional<datafile::Array2<double>> Data;
  // Rows 1 .. nint: column 1 the fine-grid energies, column j + 1 spectrum j.
  std::optional<datafile::Array2<double>> DataInt;
};

// Reads "wolmen.inp": SpecFile, File2, niy, ix, iY(1 .. niy), then ERef,
// Extra1 and Extra2 on one line. Releases the record's arrays first. A
// value missing, an empty SpecFile (an unquoted name ends at a slash or a
// comma), niy < 1 or more than the file has room to list, ix or an
// iY(j) outside 1 .. iY(niy), or an ERef that is not a finite number is
// fatal (Extra1 and Extra2 are only stored).
void ReadConvInp(SpecData& SpecDat);

// Reads the spectrum file into Data (iY(niy) columns) and sets npoints, the
// rows up to the last line that holds a number. Cells a line leaves
// unfilled are 0. The file must exist, with room for iY(niy) columns on a
// line (each value and the blank after it take two bytes at least). Fatal
// too: a column iY(niy) that no line reaches (values are separated by
// blanks), a value in the energy or a spectrum column that is not a finite
// number, and energies that decrease from a row to the next (equal ones
// are allowed). A file without table lines gives an empty table.
void ReadSpectrum(SpecData& SpecDat);

// Lays the uniform fine grid over the table's energy range (step one fifth
// of the smallest energy spacing, bounded by dEmax) and interpolates every
// spectrum onto it, into DataInt and nint. Fatal: fewer than 2 rows, a
// value of the energy or a spectrum column that is not a finite number,
// energies out of order or equal in the last two rows, a dEmax that is not
// positive and finite, a grid of more than 2147483646 points (INT_MAX - 1,
// so that every loop over it stays within an int), and a grid larger than
// the memory left (judged before it is made; the message gives its points
// and the MiB it needs and the MiB left).
void InterpolateSpectrum(SpecData& SpecDat, double dEmax);

// Broadens every spectrum column of Data in place: row i with the width
// gam(i) and the shift dele(i) (at least npoints values each). Prints a
// start line and a progress line every 100 rows. Values it reads that are
// not finite numbers (the energies and row 1 of the spectra in Data,
// DataInt, and ERef when a row is broadened) are fatal before any work;
// gam and dele are taken as given. A result that is not a finite number
// (the table's values too large for the sums) is fatal before the table is
// rewritten, naming the first such cell row by row and then by column.
// Rows are shared out among `nthreads` threads (0 or less: one per core);
// the results do not depend on the number.
void convolvespectrum(SpecData& SpecDat, core::Span1<const double> gam,
                      core::Span1<const double> dele, int nthreads = 0);

}  // namespace conv
