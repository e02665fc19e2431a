// What the operations of the convolution library share: the checks of the
// record, the refusals and the start and progress lines (internal to the
// folder).
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convolution/conv.h"
#include "core/onebased.h"
#include "datafile/m_errormod.h"

namespace conv::support {

// A value as messages show it: every digit that tells it apart.
std::string real_text(double v);
std::string int_text(std::int64_t v);

// A refusal: one framed fatal message, then the run stops (status 1).
[[noreturn]] void refuse(std::string_view message);

// The size of a table to be made: `doubles` numbers, and what it is for a
// refusal that gives its size ("The fine grid of 5 points"; empty: none).
struct TableSize {
  std::uint64_t doubles = 0;
  std::string what;
};

// A table larger than the memory left (core::available_memory) ends the
// run with `message`, followed, where size.what is given, by a line with
// the MiB it needs and the MiB left.
void check_memory(const TableSize& size, std::string_view message);

// The file layer holds a file it reads whole in memory: a file `name` larger
// than the memory left ends the run with a line giving its size, the MiB it
// needs and the MiB left, before it is opened.
void check_file_memory(const std::string& name);

// Makes `slot` from `args` for a table of `size`, once per record: a slot
// already made, a size beyond the memory left (check_memory) or a failed
// allocation ends the run with checkallocation's `message`.
template <class T, class... A>
void allocate_once(std::optional<T>& slot, const TableSize& size, const char* message, A&&... args) {
  m_errormod::checkallocation(slot ? 1 : 0, message);
  check_memory(size, message);
  int status = 0;
  try {
    slot.emplace(std::forward<A>(args)...);
  } catch (const std::bad_alloc&) {
    status = 1;
  } catch (const std::length_error&) {
    status = 1;
  }
  m_errormod::checkallocation(status, message);
}

// The column list must have 1 <= niy <= the entries of iY, 1 <= iY(niy),
// and ix and every iY(j) in 1 .. iY(niy). `where` ends the messages ("in
// file wolmen.inp", "in subroutine ReadSpectrum").
void check_column_list(const SpecData& s, std::string_view where);

// What InterpolateSpectrum and convolvespectrum read of Data: allocated,
// npoints within its rows, ix and iY(1 .. niy) within its columns.
void check_table(const SpecData& s, std::string_view routine);

// A cell of Data, (row, column) from 1.
struct Cell {
  std::int32_t row = 0;
  std::int32_t col = 0;
};

// The first cell, row by row and within a row by column, that is not a
// finite number, among rows 1 .. npoints of the energy column and rows
// 1 .. spectrum_rows of the spectrum columns; none when all are finite.
// Columns the column list does not name are never read, so never judged.
std::optional<Cell> first_nonfinite(const SpecData& s, std::int32_t spectrum_rows);

// A record built by its caller: the cells of Data that `routine` reads
// (first_nonfinite) must be finite numbers.
void check_finite_table(const SpecData& s, std::int32_t spectrum_rows, std::string_view routine);

// The energies E(1 .. n) of `file` never decrease (equal neighbours are
// allowed). Where the table was read, `blank[i]` tells that row i came from
// a blank line, which the reader fills with zeros, and the message says so.
void check_energy_order(core::Span1<const double> E, std::int32_t n, std::string_view file,
                        const std::vector<bool>& blank = {});

// The results of a pass, result(i, j) for table row i and spectrum j,
// before they replace the table's values: one that is not a finite number
// (the sums overflowed) is refused, the first row by row and within a row
// by column of the table, so that the cell named does not depend on how
// the rows were shared among threads.
void check_broadened(const SpecData& s, const datafile::Array2<double>& result);

// What the broadening needs besides the table, all before any work: the
// fine grid (allocated, 2 <= nint <= its rows, niy + 1 columns, finite
// numbers), one width and one shift per table row, the energy column not
// among the spectrum columns, finite energies and row-1 spectrum values in
// Data, and a finite ERef where a row is broadened. Returns whether some
// row is broadened (gam(i) not below 2h), after refusing npoints < 2 for
// that case.
bool check_broadening(const SpecData& s, core::Span1<const double> gam,
                      core::Span1<const double> dele);

// The step h and the number of points nint of the fine grid that
// InterpolateSpectrum lays for dEmax, after its checks of the table and of
// dEmax (each a refusal), before anything is allocated.
struct Step {
  double h = 0;
  std::int32_t nint = 0;
};
Step fine_grid_step(const SpecData& s, double dEmax);

// "Beginning convolution." and the progress line of point `point` of `total`.
void start_line();
void progress_line(std::int64_t point, std::int64_t total);

}  // namespace conv::support
