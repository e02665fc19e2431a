// The broadening, fast: the width, shift and normalisation of each
// fine-grid point once per call, rows in the lanes of a vector, blocks of
// rows shared out among threads. Each row's result comes from the same
// operations in the same order as in convolvespectrum_reference, so the
// bits do not depend on the vector width or the number of threads.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "convolution/conv.h"
#include "convolution/conv_detail.h"
#include "convolution/conv_support.h"
#include "core/memory.h"
#include "core/parallel.h"
#include "datafile/m_errormod.h"
#include "numerics/terp.h"

namespace conv::detail {

namespace {

// How the integrand of a fine-grid point is formed.
enum PointKind : std::uint8_t {
  kLorentz,     // the Lorentzian less its mirror, normalised
  kLimit,       // the two coincide (the arc-tangent difference is 0): their limit
  kDegenerate,  // width zero, negative or not a number: a spike where the energies meet
};

// What a row's integrand needs of every fine-grid point, 0-based (point k
// at k - 1), worked out once per call.
struct PointTerms {
  int nint = 0;
  double eref = 0;
  double c0 = 0;  // ERef / 2
  // Allocated without being cleared: every element is set before it is read.
  std::unique_ptr<double[]> x;   // the energy
  std::unique_ptr<double[]> d;   // the shift
  std::unique_ptr<double[]> g2;  // the width squared
  std::unique_ptr<double[]> w;   // the trapezoid weight, before the final halving
  std::unique_ptr<std::uint8_t[]> kind;
  std::vector<int> special;  // the points not of kind kLorentz, ascending, then nint
  // Per spectrum j, block j - 1 of nint values: the factor that multiplies
  // the row-dependent part (S norm, 2 S (g^2 + c0^2) or S / h by kind).
  std::unique_ptr<double[]> coef;
};

// A vector of L doubles.
template <int L>
struct Vector {
  typedef double type __attribute__((vector_size(8 * L)));
};

// The integrand of point k for the rows in the lanes of e (energies) and
// ec0 (energies less ERef/2), into y.
template <int L>
[[gnu::always_inline]] inline void integrand(const PointTerms& t, int k, double coef,
                                             const typename Vector<L>::type& e,
                                             const typename Vector<L>::type& ec0,
                                             typename Vector<L>::type& y) {
  using vd = typename Vector<L>::type;
  const double x = t.x[static_cast<std::size_t>(k)];
  const double d = t.d[static_cast<std::size_t>(k)];
  const double g2 = t.g2[static_cast<std::size_t>(k)];
  const std::uint8_t kind = t.kind[static_cast<std::size_t>(k)];
  if (kind == kLorentz) {
    const vd a = (e - x) - d;
    const vd b = ((e + x) + d) - t.eref;
    y = coef * (1.0 / (a * a + g2) - 1.0 / (b * b + g2));
  } else if (kind == kLimit) {
    const vd q = ec0 * ec0 + g2;
    y = (coef * ec0) / (q * q);
  } else {
    for (int l = 0; l < L; ++l) y[l] = ((e[l] - x) - d == 0) ? coef : 0.0;
  }
}

// The broadened values of L rows of energies E[0 .. L-1] for the spectrum
// whose factors are coef[0 .. nint-1], into out[0 .. L-1]. Lane l runs the
// straightforward loop for row l; only the terms that do not depend on the
// row are taken from `t`. The points between two special ones run without
// a test of their kind.
template <int L>
[[gnu::always_inline]] inline void row_sums(const PointTerms& t, const double* coef,
                                            const double* E, double* out) {
  using vd = typename Vector<L>::type;
  vd e;
  vd ec0;
  for (int l = 0; l < L; ++l) {
    e[l] = E[l];
    ec0[l] = E[l] - t.c0;
  }
  const int n = t.nint;
  const double* x = t.x.get();
  const double* d = t.d.get();
  const double* g2 = t.g2.get();
  const double* w = t.w.get();
  const double eref = t.eref;
  vd s;
  {
    vd y;
    integrand<L>(t, 0, coef[0], e, ec0, y);
    s = w[0] * y;
  }
  const int* next = t.special.data();  // ascending, closed by n
  while (*next < 1) ++next;
  int k = 1;
  for (;;) {
    for (const int stop = *next; k < stop; ++k) {
      const vd a = (e - x[k]) - d[k];
      const vd b = ((e + x[k]) + d[k]) - eref;
      const vd y = coef[k] * (1.0 / (a * a + g2[k]) - 1.0 / (b * b + g2[k]));
      s = w[k] * y + s;
    }
    if (k >= n) break;
    vd y;
    integrand<L>(t, k, coef[k], e, ec0, y);
    s = w[k] * y + s;
    ++k;
    ++next;
  }
  s = s / 2.0;
  for (int l = 0; l < L; ++l) out[l] = s[l];
}

using RowSums = void (*)(const PointTerms& t, const double* coef, const double* E, double* out);

void row_sums_sse2(const PointTerms& t, const double* coef, const double* E, double* out) {
  row_sums<2>(t, coef, E, out);
}

#if defined(__x86_64__)
// Neither version may fuse a multiply and an add (that would change the
// bits): "fma" is not asked for, and contraction is off for the whole build.
__attribute__((target("avx2"))) void row_sums_avx2(const PointTerms& t, const double* coef,
                                                   const double* E, double* out) {
  row_sums<4>(t, coef, E, out);
}

__attribute__((target("avx512f"))) void row_sums_avx512(const PointTerms& t, const double* coef,
                                                       const double* E, double* out) {
  row_sums<8>(t, coef, E, out);
}
#endif

// Off x86-64 the 2-lane version is the only one (NEON on aarch64).
RowSums row_sums_of(Simd simd) {
  switch (simd) {
#if defined(__x86_64__)
    case Simd::avx512:
      return row_sums_avx512;
    case Simd::avx2:
      return row_sums_avx2;
#endif
    default:
      break;
  }
  return row_sums_sse2;
}

constexpr int kMaxLanes = 8;
// Rows per block handed to a thread, in vectors: enough that the rows left
// after the fallback rows are taken out still fill most lanes.
constexpr int kVectorsPerBlock = 4;

// n elements left unset: every one is written before it is read.
template <class T>
std::unique_ptr<T[]> unset_array(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

void point_terms_storage(int nint, int niy, PointTerms& t) {
  const auto n = static_cast<std::size_t>(nint);
  t.x = unset_array<double>(n);
  t.d = unset_array<double>(n);
  t.g2 = unset_array<double>(n);
  t.w = unset_array<double>(n);
  t.kind = unset_array<std::uint8_t>(n);
  t.coef = unset_array<double>(n * static_cast<std::size_t>(niy));
  t.special.reserve(n + 1);
}

// Whether interpolating in the table E(1 .. n) can meet two equal
// energies in its window, where it would pause for an answer: only if they
// are out of order or equal at either end.
bool may_pause(core::Span1<const double> E, int n) {
  if (n < 2 || !(E(1) < E(2)) || !(E(n - 1) < E(n))) return true;
  for (int i = 1; i < n; ++i) {
    if (!(E(i + 1) >= E(i))) return true;
  }
  return false;
}

// Grid points per index handed to a thread while the terms are worked out.
constexpr int kPointsPerChunk = 512;

// The terms of every fine-grid point (t's arrays allocated). Interpolates
// over the table energies exactly as the straightforward loop does for each
// row. The points are shared out among `nthreads` threads, unless the
// interpolation could pause: a pause must be able to show its question,
// which a worker thread holds back until the end.
void point_terms(const SpecData& s, core::Span1<const double> gam, core::Span1<const double> dele,
                 double wmin, int nthreads, PointTerms& t) {
  const int np = s.npoints;
  const int nint = s.nint;
  const int niy = s.niy;
  const datafile::Array2<double>& grid = *s.DataInt;
  const core::Span1<const double> E = s.Data->column(s.ix).sub(1, np);
  const core::Span1<const double> gamv = gam.sub(1, np);
  const core::Span1<const double> delev = dele.sub(1, np);
  const double ERef = s.ERef;
  const double c0 = ERef / 2;
  const double h = grid(2, 1) - grid(1, 1);

  t.nint = nint;
  t.eref = ERef;
  t.c0 = c0;

  const auto point = [&](int k) {
    const auto p = static_cast<std::size_t>(k - 1);
    const double xk = grid(k, 1);
    double g = 0;
    double d = 0;
    numerics::terp(E, gamv, np, 1, xk, g);
    if (g < wmin) g = wmin;
    numerics::terp(E, delev, np, 1, xk, d);
    const double diff = std::atan((xk + d) / g) - std::atan((ERef - xk - d) / g);
    const double norm = g / diff;
    const PointKind kind = !(g > 0) ? kDegenerate : diff == 0 ? kLimit : kLorentz;
    t.x[p] = xk;
    t.d[p] = d;
    t.g2[p] = g * g;
    t.kind[p] = kind;
    if (k == 1) {
      t.w[p] = grid(2, 1) - grid(1, 1);
    } else if (k == nint) {
      t.w[p] = grid(nint, 1) - grid(nint - 1, 1);
    } else {
      t.w[p] = grid(k + 1, 1) - grid(k - 1, 1);
    }
    for (int j = 1; j <= niy; ++j) {
      const double S = grid(k, j + 1);
      double c;
      if (kind == kLorentz) {
        c = S * norm;
      } else if (kind == kLimit) {
        c = S * 2 * (g * g + c0 * c0);
      } else {
        c = S / h;
      }
      t.coef[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nint) + p] = c;
    }
  };
  const int nchunks = (nint - 1) / kPointsPerChunk + 1;
  const auto chunk = [&](int c) {
    const int first = c * kPointsPerChunk + 1;
    const int last = first + std::min(kPointsPerChunk - 1, nint - first);  // no sum past nint
    for (int k = first; k <= last; ++k) point(k);
  };
  core::run_points(0, nchunks - 1, may_pause(E, np) ? 1 : nthreads, [](int) {}, chunk);
  t.special.clear();
  for (int k = 0; k < nint; ++k) {
    if (t.kind[static_cast<std::size_t>(k)] != kLorentz) t.special.push_back(k);
  }
  t.special.push_back(nint);
}

// A fine grid whose energies do not rise strictly can make the fallback's
// interpolation pause for an answer; the pause must be able to show its
// question, which a worker thread holds back until the end of the pass.
bool grid_rises(const datafile::Array2<double>& grid, int nint) {
  for (int k = 1; k < nint; ++k) {
    if (!(grid(k + 1, 1) > grid(k, 1))) return false;
  }
  return true;
}

// All the pass's storage, allocated once before it starts: the terms of
// the points (when some row is broadened) and the results, (row,
// spectrum), which are written back once the pass is over, in spectrum
// order, so that threads never share a cell of the table. Storage beyond
// the memory left, or that cannot be had, is refused.
void allocate_pass(const SpecData& s, bool broadened, PointTerms& terms, datafile::Array2<double>& result) {
  const int np = s.npoints;
  const int nint = s.nint;
  const int niy = s.niy;
  // Per grid point five numbers, a kind and one coefficient per spectrum;
  // a result per row and spectrum.
  const std::uint64_t doubles = static_cast<std::uint64_t>(nint) * (static_cast<std::uint64_t>(niy) + 6) +
                                static_cast<std::uint64_t>(np) * static_cast<std::uint64_t>(niy);
  int status = !core::fits_in_memory(doubles, sizeof(double)) ? 1 : 0;
  try {
    if (status == 0 && broadened) point_terms_storage(nint, niy, terms);
    if (status == 0) result.resize(np, niy);
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  m_errormod::checkallocation(status, "Error: Failed to allocate space for convarray in subroutine convolvespectrum.");
}

// One pass over the table: blocks of rows of one spectrum, each block's
// rows broadened in the lanes of a vector (the rows below the grid's
// reach by interpolation), into `result`.
class Pass {
 public:
  Pass(const SpecData& s, core::Span1<const double> gam, core::Span1<const double> dele, bool broadened,
       const PointTerms& terms, Simd simd, datafile::Array2<double>& result)
      : np_(s.npoints),
        nint_(s.nint),
        niy_(s.niy),
        grid_(*s.DataInt),
        E_(s.Data->column(s.ix).sub(1, np_)),
        x_(grid_.column(1).sub(1, nint_)),
        gam_(gam),
        dele_(dele),
        wmin_(2 * (grid_(2, 1) - grid_(1, 1))),
        terms_(terms),
        broadened_(broadened),
        sums_(row_sums_of(simd)),
        lanes_(core::simd_lanes(simd)),
        result_(result) {
    // Row 1 as it was at the call: the fallback below the grid reads it
    // while the pass rewrites the table.
    const core::Array1<std::int32_t>& iY = *s.iY;
    row1_.resize(static_cast<std::size_t>(niy_));
    for (int j = 1; j <= niy_; ++j) row1_[static_cast<std::size_t>(j - 1)] = (*s.Data)(1, iY(j));
    block_ = lanes_ * kVectorsPerBlock;
    // Block indices must fit an int, however long the table.
    while (static_cast<std::int64_t>(niy_) * ((np_ + static_cast<std::int64_t>(block_) - 1) / block_) > INT_MAX) {
      block_ *= 2;
    }
    blocks_per_column_ = static_cast<int>((np_ + static_cast<std::int64_t>(block_) - 1) / block_);
  }

  int blocks() const { return static_cast<int>(static_cast<std::int64_t>(niy_) * blocks_per_column_); }

  // The progress lines of block b (0-based).
  void announce(int b) const {
    const Rows r = rows(b);
    const std::int64_t total = static_cast<std::int64_t>(niy_) * np_;
    for (int i = r.first; i <= r.last; ++i) {
      if (i % 100 == 0) support::progress_line(static_cast<std::int64_t>(r.j - 1) * np_ + i, total);
    }
  }

  // The results of block b.
  void broaden(int b) const {
    const Rows r = rows(b);
    const int j = r.j;
    const core::Span1<const double> S = grid_.column(j + 1).sub(1, nint_);
    const double* coef =
        broadened_ ? terms_.coef.get() + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nint_) : nullptr;
    double e[kMaxLanes];
    double out[kMaxLanes];
    int row[kMaxLanes];
    int filled = 0;
    const auto flush = [&] {
      // Lanes past the last row repeat it; their sums are dropped.
      for (int l = filled; l < lanes_; ++l) e[l] = e[filled - 1];
      sums_(terms_, coef, e, out);
      for (int l = 0; l < filled; ++l) result_(row[l], j) = out[l];
      filled = 0;
    };
    for (int i = r.first; i <= r.last; ++i) {
      if (gam_(i) < wmin_) {
        const double Es = E_(i) - dele_(i);
        if (Es < x_(1)) {
          result_(i, j) = row1_[static_cast<std::size_t>(j - 1)];
        } else {
          numerics::terp(x_, S, nint_, 1, Es, result_(i, j));
        }
        continue;
      }
      e[filled] = E_(i);
      row[filled] = i;
      if (++filled == lanes_) flush();
    }
    if (filled > 0) flush();
  }

 private:
  // Block b (0-based): spectrum j = b / blocks_per_column + 1, rows first .. last.
  struct Rows {
    int j, first, last;
  };
  Rows rows(int b) const {
    const int first = (b % blocks_per_column_) * block_ + 1;
    return {b / blocks_per_column_ + 1, first, first + std::min(block_ - 1, np_ - first)};
  }

  const int np_, nint_, niy_;
  const datafile::Array2<double>& grid_;
  const core::Span1<const double> E_;
  const core::Span1<const double> x_;
  const core::Span1<const double> gam_, dele_;
  const double wmin_;
  const PointTerms& terms_;
  const bool broadened_;
  const RowSums sums_;
  const int lanes_;
  datafile::Array2<double>& result_;
  std::vector<double> row1_;
  int block_ = 0;
  int blocks_per_column_ = 0;
};

}  // namespace

void convolve(SpecData& SpecDat, core::Span1<const double> gam, core::Span1<const double> dele,
              int nthreads, Simd simd) {
  const bool broadened = support::check_broadening(SpecDat, gam, dele);
  const bool work = SpecDat.niy > 0 && SpecDat.npoints > 0;
  PointTerms terms;
  datafile::Array2<double> result;
  if (work) allocate_pass(SpecDat, broadened, terms, result);
  const datafile::Array2<double>& grid = *SpecDat.DataInt;
  if (work && broadened) point_terms(SpecDat, gam, dele, 2 * (grid(2, 1) - grid(1, 1)), nthreads, terms);

  support::start_line();
  if (!work) return;

  const Pass pass(SpecDat, gam, dele, broadened, terms, simd, result);
  const int threads = grid_rises(grid, SpecDat.nint) ? nthreads : 1;
  core::run_points(0, pass.blocks() - 1, threads, [&](int b) { pass.announce(b); }, [&](int b) { pass.broaden(b); });

  support::check_broadened(SpecDat, result);
  datafile::Array2<double>& data = *SpecDat.Data;
  const core::Array1<std::int32_t>& iY = *SpecDat.iY;
  for (int j = 1; j <= SpecDat.niy; ++j) {
    for (int i = 1; i <= SpecDat.npoints; ++i) data(i, iY(j)) = result(i, j);
  }
}

}  // namespace conv::detail

namespace conv {

void convolvespectrum(SpecData& SpecDat, core::Span1<const double> gam,
                      core::Span1<const double> dele, int nthreads) {
  detail::convolve(SpecDat, gam, dele, nthreads, core::simd_widest());
}

}  // namespace conv
