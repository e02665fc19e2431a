#include "driver/results.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/parallel.h"
#include "core/stop.h"
#include "driver/memory_need.h"
#include "ftext/format.h"
#include "ftext/units.h"
#include "numerics/complex.h"
#include "numerics/constants.h"
#include "resultset/resultset.h"

namespace tarvik {

namespace {

using numerics::kBohrAngstrom;
using numerics::kFineStructure;
using numerics::kHartreeEV;

const ftext::EditFormat& fixed_format() {
  static const ftext::EditFormat f("(20f20.10)");
  return f;
}
const ftext::EditFormat& exp_format() {
  static const ftext::EditFormat f("(20e20.10)");
  return f;
}
const ftext::EditFormat& opcons_format() {
  static const ftext::EditFormat f("(19e16.6)");
  return f;
}

// A value of a result line that cannot be written as it is: not a finite
// number, or too large for its field (which the format fills with
// asterisks).
struct Unfit {
  std::size_t file = 0;  // in the order of kResultFiles
  double value = 0;
  std::string_view field;  // its edit descriptor
};

// The fields of the lines of each result file: descriptor and width.
struct Field {
  std::string_view descriptor;
  std::size_t width;
};
constexpr Field kFields[kResultFiles.size()] = {{"F20.10", 20}, {"F20.10", 20}, {"F20.10", 20},
                                                {"F20.10", 20}, {"E20.10", 20}, {"E16.6", 16}};
// The bytes of the line of each result file, its line end included.
constexpr std::size_t kLineBytes[kResultFiles.size()] = {41, 41, 41, 41, 101, 129};

// Appends the line of file k for `values` to `out`; the first value, from
// the left, that is not a finite number or does not fit its field, if any.
std::optional<Unfit> append_checked(std::string& out, std::size_t k, const ftext::EditFormat& format,
                                    std::initializer_list<ftext::FValue> values) {
  std::size_t at = out.size();
  format.append_line(out, values);
  const std::size_t star = out.find('*', at);
  const std::size_t w = kFields[k].width;
  for (const ftext::FValue& v : values) {
    const double x = std::get<double>(v);
    if (!std::isfinite(x) || (star >= at && star < at + w)) return Unfit{k, x, kFields[k].descriptor};
    at += w;
  }
  return std::nullopt;
}

// Appends the six result lines of one energy, one to each text, without
// their line ends. Returns the first value that cannot be written as it is,
// in the order of the files and within a line from the left, if any.
std::optional<Unfit> append_result_lines(std::array<std::string, 6>& out, double omega, cplx c) {
  const double eps1 = 1 + c.real();
  const double eps2 = c.imag();
  const double loss = eps2 / (eps1 * eps1 + eps2 * eps2);
  // N is taken two ways, on purpose: n and kappa from the half angle in
  // real arithmetic (kappa >= 0 always) for inds_SE and the reflectivity of
  // refl_SE, and the principal complex square root for opcons_SE.dat (Im N
  // with its sign, negative where eps2 < 0, and its own reflectivity). The
  // two agree but for the sign and the last bits; each file keeps the bits
  // it has always had, so neither is to be computed from the other.
  const double a = std::sqrt(eps1 * eps1 + eps2 * eps2);
  const double h = std::acos(eps1 / a) / 2;
  const double nr = std::cos(h) * std::sqrt(a);
  const double kappa = std::sin(h) * std::sqrt(a);
  const double refl1 =
      ((nr - 1) * (nr - 1) + kappa * kappa) / ((1 + nr) * (1 + nr) + kappa * kappa);
  const cplx nc = std::sqrt(cplx(1 + c.real(), c.imag()));
  const double q = std::abs(numerics::cdiv(nc - 1.0, nc + 1.0));
  const double refl2 = q * q;
  // In this order of operations, and 2 n kappa below as kappa (n + n): the
  // written digits depend on the rounding of each step.
  const double mu = ((nc.imag() * ((2 * omega / kHartreeEV) * kFineStructure)) / kBohrAngstrom) * 1000;

  const std::optional<Unfit> unfit[] = {
      append_checked(out[0], 0, fixed_format(), {omega, eps1}),
      append_checked(out[1], 1, fixed_format(), {omega, eps2}),
      append_checked(out[2], 2, fixed_format(), {omega, loss}),
      append_checked(out[3], 3, fixed_format(), {omega, refl1}),
      append_checked(out[4], 4, exp_format(), {omega, nr, kappa, nr * nr - kappa * kappa, kappa * (nr + nr)}),
      append_checked(out[5], 5, opcons_format(),
                     {omega, c.real(), c.imag(), nc.real() - 1, nc.imag(), mu, refl2, loss})};
  for (const std::optional<Unfit>& u : unfit)
    if (u) return u;
  return std::nullopt;
}

// A result that cannot be written as it is ends the run before anything is
// replaced: the limits are those of the arithmetic and of the fields.
[[noreturn]] void refuse_unfit(const Unfit& u, double omega) {
  const std::string where = "ERROR: " + std::string(kResultFiles[u.file]) + " at " + ftext::shortest(omega) +
                            " eV: the value " + (std::isnan(u.value) ? "NaN" : ftext::shortest(u.value));
  const std::string why = std::isfinite(u.value) ? " is too large for its field " + std::string(u.field) + "."
                                                 : " is not a finite number.";
  core::stop_out(ftext::list_line({where + why}));
}

}  // namespace

std::array<std::string, 6> result_lines(double omega, cplx c) {
  std::array<std::string, 6> lines;
  append_result_lines(lines, omega, c);
  return lines;
}

void write_results(core::Span1<const double> omega, core::Span1<const cplx> cspect, int n, int nthreads) {
  // The lines of each chunk of energies are made on all cores, joined per
  // file, then written in order; a batch of chunks at a time.
  constexpr int kChunk = 128;
  constexpr int kBatch = 64;  // chunks
  // Counted so that no sum passes n, which may be as large as an int goes.
  const int chunks = n / kChunk + (n % kChunk != 0 ? 1 : 0);
  // The text of a batch is judged before anything is written: what is
  // refused then leaves no temporary.
  const int at_once = std::min(n, kChunk * kBatch);
  std::uint64_t batch_bytes = 0;
  for (std::size_t k = 0; k < kResultFiles.size(); ++k)
    batch_bytes += static_cast<std::uint64_t>(at_once) * kLineBytes[k];
  check_memory("The text of the results for " + ftext::edit_i(at_once, 0) + " energies at a time", batch_bytes);
  resultset::ResultSet results(kResultFiles);
  ftext::write_line(results.unit(5), ftext::EditFormat("(a)").line({kOpconsHeader}));
  struct Chunk {
    std::array<std::string, kResultFiles.size()> text;
    std::optional<Unfit> unfit;  // of its first energy with one
    int at = 0;                  // that energy
  };
  std::vector<Chunk> text(static_cast<std::size_t>(std::clamp(chunks, 0, kBatch)));
  for (int first = 1; first <= chunks; first += kBatch) {
    const int count = std::min(kBatch, chunks - first + 1);
    core::run_points(1, count, nthreads, [](int) {}, [&](int c) {
      Chunk& t = text[static_cast<std::size_t>(c - 1)];
      t.unfit.reset();
      const int from = (first + c - 2) * kChunk + 1;
      const int to = from + std::min(kChunk - 1, n - from);
      // Room for the whole chunk at once, the size judged above.
      for (std::size_t k = 0; k < kResultFiles.size(); ++k) {
        t.text[k].clear();
        t.text[k].reserve(static_cast<std::size_t>(to - from + 1) * kLineBytes[k]);
      }
      for (int i = from; i <= to; ++i) {
        std::optional<Unfit> u = append_result_lines(t.text, omega(i), cspect(i));
        if (u && !t.unfit) {
          t.unfit = u;
          t.at = i;
        }
        for (std::string& s : t.text) s += '\n';
      }
    });
    for (int c = 1; c <= count; ++c) {
      const Chunk& t = text[static_cast<std::size_t>(c - 1)];
      if (t.unfit) refuse_unfit(*t.unfit, omega(t.at));
      const int from = (first + c - 2) * kChunk + 1;
      const int lines = std::min(kChunk - 1, n - from) + 1;
      for (std::size_t k = 0; k < kResultFiles.size(); ++k) ftext::write_lines(results.unit(k), t.text[k], lines);
    }
  }
  results.commit();
}

}  // namespace tarvik
