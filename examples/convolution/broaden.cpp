// The convolution example: one request from "wolmen.inp" to the broadened
// table. Run it in a folder that holds "wolmen.inp" and the spectrum table
// it names; it writes "broadened.dat" there: per table row the energy, the
// spectra as read and the spectra broadened, in the order of the column
// list, ready for plotting.
//
// The rule for the broadening, in eV:
//   half width  gam(E)  = 0.05 + 0.03 E   (a lifetime width growing with E)
//   shift       dele(E) = -0.02 E         (features move down, 0.4 eV at 20 eV)
// and a fine-grid spacing of at most dEmax = 0.05 eV.

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convolution/conv.h"
#include "core/memory.h"
#include "core/stop.h"
#include "core/text.h"
#include "examples/common/write_result.h"
#include "ftext/format.h"
#include "resultset/start.h"

namespace {

constexpr double kdEmax = 0.05;
constexpr std::string_view kResults[] = {"broadened.dat"};

double width(double e) { return 0.05 + 0.03 * e; }
double shift(double e) { return -0.02 * e; }

// The edit descriptor of the energy column: F12.5 while every energy of the
// table fits it, else, for the whole column, an E form that holds any
// double (a three-digit exponent) in 17 digits, which tell apart any two
// energies however large.
std::string energy_edit(const datafile::Array2<double>& table, int ix, int np) {
  for (int i = 1; i <= np; ++i) {
    if (ftext::edit_f(table(i, ix), 12, 5).front() == '*') return "E25.17E3";
  }
  return "F12.5";
}

const char* const kOutOfMemory = "broaden: the memory ran out; the result was not written.";

constexpr std::string_view kUsage[] = {
    "Usage: broaden",
    "Run in a folder holding \"wolmen.inp\" and the spectrum table it names. Broadens",
    "the spectra with the half width 0.05 + 0.03 E eV and the shift -0.02 E eV and",
    "writes \"broadened.dat\" there. Takes no arguments; --help or -h prints this text,",
    "--version the version.",
};

// What the rows take beside the library's tables, `bytes`, is refused
// before it is made: in a control group an allocation never fails, and
// touching more than the group allows gets the process killed.
void check_row_memory(int rows, std::string_view what, std::uint64_t bytes) {
  const std::optional<std::uint64_t> have = core::available_memory();
  if (!have || bytes <= *have) return;
  core::stop_err("broaden: the " + std::string(what) + " of " + ftext::edit_i(rows, 0) + " rows need " +
                 ftext::memory_shortfall(bytes, *have) + "; the result was not written.");
}

}  // namespace

// Memory that runs out, on any thread, reaches the end of main as
// std::bad_alloc and ends the run as a refusal (a fixed text, so that saying
// so needs no memory; status 1); the old result stays and no temporary.
int main(int argc, char** argv) try {
  resultset::start(argc, argv, {"broaden", kUsage, 2, kOutOfMemory, kResults});
  conv::SpecData rec;
  conv::ReadConvInp(rec);
  conv::ReadSpectrum(rec);
  conv::InterpolateSpectrum(rec, kdEmax);

  const int np = rec.npoints;
  const int niy = rec.niy;
  const auto rows = static_cast<std::uint64_t>(np);
  check_row_memory(np, "copy of the table, widths and shifts",
                   static_cast<std::uint64_t>(rec.Data->rows()) * static_cast<std::uint64_t>(rec.Data->cols()) * sizeof(double) +
                       rows * 2 * sizeof(double));
  const datafile::Array2<double> before = *rec.Data;  // convolvespectrum rewrites the spectra
  std::vector<double> gam, dele;
  gam.reserve(static_cast<std::size_t>(np));
  dele.reserve(static_cast<std::size_t>(np));
  for (int i = 1; i <= np; ++i) {
    const double e = before(i, rec.ix);
    gam.push_back(width(e));
    dele.push_back(shift(e));
  }
  conv::convolvespectrum(rec, gam, dele);
  const std::string edit = energy_edit(before, rec.ix, np);
  // Each line: a string, its text and what the allocator adds.
  check_row_memory(np, "result lines",
                   rows * (sizeof(std::string) + (edit == "F12.5" ? 12 : 25) + 16 * 2 * static_cast<std::uint64_t>(niy) + 32));

  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(np) + 1 + 2 * static_cast<std::size_t>(niy));
  // One header line per column: what it holds and where it came from.
  const std::string table(core::trim_right(rec.SpecFile));
  const auto col = [](int c) { return ftext::edit_i(c, 0); };
  lines.push_back("# column 1: energy (eV), column " + col(rec.ix) + " of " + table);
  for (int j = 1; j <= niy; ++j) {
    lines.push_back("# column " + col(1 + j) + ": column " + col((*rec.iY)(j)) + " of " + table + " as read");
  }
  for (int j = 1; j <= niy; ++j) {
    lines.push_back("# column " + col(1 + niy + j) + ": column " + col((*rec.iY)(j)) + " of " + table +
                    " broadened (half width 0.05 + 0.03 E eV, shift -0.02 E eV)");
  }
  const ftext::EditFormat row("(" + edit + "," + ftext::edit_i(2 * static_cast<std::int64_t>(niy), 0) + "E16.7)");
  std::vector<ftext::FValue> values;
  for (int i = 1; i <= np; ++i) {
    values.assign(1, before(i, rec.ix));
    for (int j = 1; j <= niy; ++j) values.push_back(before(i, (*rec.iY)(j)));
    for (int j = 1; j <= niy; ++j) values.push_back((*rec.Data)(i, (*rec.iY)(j)));
    lines.push_back(row.line(values));
  }
  examples::write_result(kResults[0], lines);
  return 0;
} catch (const std::bad_alloc&) {
  core::stop_err(kOutOfMemory);
}
