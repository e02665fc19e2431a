// The fast transform kernel against the straightforward one: the same bits
// for every vector version the CPU has, any thread count, and the same
// progress lines in the same order.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "driver/kkconv.h"
#include "driver/kkfast_detail.h"

namespace {

using tarvik::cplx;
using tarvik::FineGrid;
namespace kkfast = tarvik::kkfast;

// Small deterministic generator, so every run sees the same inputs.
struct Lcg {
  std::uint64_t s;
  double next() {  // uniform in [0, 1)
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
  }
};

// A grid of 2 * nhalf points with rough values: widths of both signs, real
// parts that put some lanes on each side of the quotient's two cases, and
// exact zeros of both signs in the spectrum.
FineGrid make_grid(int nhalf, std::uint64_t seed) {
  FineGrid g;
  g.gammamin = 0.01;
  g.domega = 0.0173;
  g.nhalf = nhalf;
  const int m = nhalf > 0 ? 2 * nhalf : 0;
  g.omegaint = core::Array1<double>(m);
  g.spectint = core::Array1<double>(m);
  g.sigmaint = core::Array1<cplx>(m);
  Lcg r{seed};
  for (int j = 1; j <= m; ++j) {
    g.omegaint(j) = (j - 1) * g.domega;
    const double u = r.next();
    g.spectint(j) = u < 0.1 ? 0.0 : u < 0.15 ? -0.0 : 3 * r.next() - 0.5;
    const double width = 0.01 + 0.3 * r.next();
    g.sigmaint(j) = cplx(0.4 * r.next() - 0.2, r.next() < 0.2 ? -width : width);
  }
  if (nhalf == 1) g.spectint(2) = 0.0;
  return g;
}

// Output energies over and around the grid, some exactly on grid points.
std::vector<double> make_omega(int n, const FineGrid& g, std::uint64_t seed) {
  std::vector<double> w(static_cast<std::size_t>(n));
  Lcg r{seed};
  const double top = g.nhalf > 0 ? 2 * g.nhalf * g.domega : 1.0;
  for (int i = 0; i < n; ++i)
    w[static_cast<std::size_t>(i)] = i % 5 == 0 ? (i % 7) * g.domega : top * (1.2 * r.next() - 0.1);
  return w;
}

std::vector<cplx> run_reference(const std::vector<double>& w, const FineGrid& g) {
  std::vector<cplx> S(w.size(), cplx(-7.0, -7.0));
  tarvik::kksums_reference(core::Span1<const double>(w.data(), static_cast<int>(w.size())),
                           static_cast<int>(w.size()), g, S);
  return S;
}

std::vector<cplx> run_fast(const std::vector<double>& w, const FineGrid& g, int threads,
                           kkfast::Simd simd) {
  std::vector<cplx> S(w.size(), cplx(-7.0, -7.0));
  kkfast::sums(core::Span1<const double>(w.data(), static_cast<int>(w.size())),
               static_cast<int>(w.size()), g, S, threads, simd);
  return S;
}

std::vector<kkfast::Simd> versions() {
  std::vector<kkfast::Simd> v;
  for (auto s : core::simd_versions())
    if (core::simd_supported(s)) v.push_back(s);
  return v;
}

void expect_same_bits(const std::vector<cplx>& want, const std::vector<cplx>& got,
                      const std::string& what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto b = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    if (b(want[i].real()) != b(got[i].real()) || b(want[i].imag()) != b(got[i].imag())) {
      ADD_FAILURE() << what << ": S(" << i + 1 << ") is " << got[i] << ", want " << want[i];
      return;
    }
  }
}

struct Case {
  int n;
  int nhalf;
};

// n below, at and past the lane counts (2, 4, 8) and the thread counts;
// nhalf = 1 (one interval), 0 and negative (no grid), a few hundred points.
TEST(KkfastTest, SameBitsAsStraightforwardLoop) {
  const Case cases[] = {{1, 40}, {3, 40},  {7, 1},  {8, 13}, {13, 0},
                        {21, -2}, {29, 57}, {64, 9}, {103, 150}};
  for (const Case& c : cases) {
    const FineGrid g = make_grid(c.nhalf, 12345u + c.n);
    const std::vector<double> w = make_omega(c.n, g, 777u + c.nhalf);
    testing::internal::CaptureStdout();
    const std::vector<cplx> want = run_reference(w, g);
    testing::internal::GetCapturedStdout();
    for (kkfast::Simd simd : versions())
      for (int threads : {1, 2, 5}) {
        testing::internal::CaptureStdout();
        const std::vector<cplx> got = run_fast(w, g, threads, simd);
        testing::internal::GetCapturedStdout();
        expect_same_bits(want, got,
                         "n=" + std::to_string(c.n) + " nhalf=" + std::to_string(c.nhalf) + " " +
                             core::simd_name(simd) + " threads=" + std::to_string(threads));
      }
  }
}

// Subnormal and huge values, an infinite and a NaN energy: the lanes next
// to them keep their bits, and the NaN lane stays NaN (its sign and payload
// are not kept).
TEST(KkfastTest, SameBitsAtTheEdgesOfTheRange) {
  FineGrid edges = make_grid(20, 99);
  edges.spectint(5) = 1e-310;
  edges.spectint(17) = 1e300;
  edges.sigmaint(23) = cplx(1e-300, -1e300);
  edges.sigmaint(30) = cplx(-1e290, 0.05);
  // A spectrum so small that the terms and the sums are subnormal.
  FineGrid tiny = make_grid(20, 98);
  for (int j = 1; j <= 40; ++j) tiny.spectint(j) *= 1e-311;
  for (const FineGrid* g : {&tiny, &edges}) {
    std::vector<double> w = make_omega(11, *g, 5);
    w[3] = std::numeric_limits<double>::infinity();
    w[5] = std::numeric_limits<double>::quiet_NaN();
    w[8] = -0.0;
    testing::internal::CaptureStdout();
    const std::vector<cplx> want = run_reference(w, *g);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(std::isnan(want[5].real()));
    for (kkfast::Simd simd : versions()) {
      testing::internal::CaptureStdout();
      std::vector<cplx> got = run_fast(w, *g, 3, simd);
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(std::isnan(got[5].real()) && std::isnan(got[5].imag())) << core::simd_name(simd);
      std::vector<cplx> want_rest = want;
      want_rest[5] = got[5] = 0;
      expect_same_bits(want_rest, got, core::simd_name(simd));
    }
  }
}

// Lines before points 100, 200, ..., in order, whatever the thread count.
TEST(KkfastTest, ProgressLinesInOrderUnderThreads) {
  const FineGrid g = make_grid(2, 3);
  const std::vector<double> w = make_omega(1234, g, 4);
  testing::internal::CaptureStdout();
  run_reference(w, g);
  const std::string want = testing::internal::GetCapturedStdout();
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 12);
  for (kkfast::Simd simd : versions())
    for (int threads : {1, 2, 8}) {
      testing::internal::CaptureStdout();
      run_fast(w, g, threads, simd);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), want)
          << core::simd_name(simd) << " threads=" << threads;
    }
}

TEST(KkfastTest, AllThreadsOfTheMachineByDefault) {
  EXPECT_GE(core::thread_count(0), 1);
  const FineGrid g = make_grid(30, 8);
  const std::vector<double> w = make_omega(250, g, 9);
  testing::internal::CaptureStdout();
  const std::vector<cplx> want = run_reference(w, g);
  const std::string want_lines = testing::internal::GetCapturedStdout();
  std::vector<cplx> got(w.size());
  testing::internal::CaptureStdout();
  tarvik::kksums_fast(core::Span1<const double>(w.data(), 250), 250, g, got);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want_lines);
  expect_same_bits(want, got, "default");
}

// The largest grid the transform lets through, INT_MAX - 1 points (64 GiB
// of arrays), in one sparse mapping of which only the last pages are
// touched. sigmaint holds twice as many numbers as the grid has points,
// past what an int indexes: its last intervals, summed where they lie, must
// give the bits that the same points give as a small grid of their own,
// which are the straightforward loop's.
TEST(KkfastTest, TheLastIntervalsOfTheLargestGridAreIndexedRight) {
  constexpr std::ptrdiff_t kPoints = 2 * (INT_MAX / 2);
  constexpr int kTail = 10;
  const std::size_t bytes = 4 * static_cast<std::size_t>(kPoints) * sizeof(double);
  void* const map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no sparse mapping of 64 GiB here: " << std::strerror(errno);
  struct Unmap {
    void* p;
    std::size_t n;
    ~Unmap() { ::munmap(p, n); }
  } unmap{map, bytes};
  double* const omegaint = static_cast<double*>(map);
  double* const spectint = omegaint + kPoints;
  double* const sigmaint = spectint + kPoints;  // 2 * kPoints numbers
  const FineGrid small = make_grid(kTail / 2, 4242);
  const std::ptrdiff_t first = kPoints - kTail;
  for (int j = 0; j < kTail; ++j) {
    omegaint[first + j] = small.omegaint(j + 1);
    spectint[first + j] = small.spectint(j + 1);
    sigmaint[2 * (first + j)] = small.sigmaint(j + 1).real();
    sigmaint[2 * (first + j) + 1] = small.sigmaint(j + 1).imag();
  }
  for (kkfast::Simd simd : versions()) {
    SCOPED_TRACE(core::simd_name(simd));
    const int block = kkfast::block_size(simd);
    const std::vector<double> w = make_omega(block, small, 31);
    const std::vector<cplx> want = run_reference(w, small);
    std::vector<double> sre(static_cast<std::size_t>(block)), sim(sre.size());
    kkfast::block_sums(simd, w.data(), omegaint, spectint, sigmaint, first, kPoints, small.domega, sre.data(),
                       sim.data());
    std::vector<cplx> got;
    for (int l = 0; l < block; ++l) got.emplace_back(sre[static_cast<std::size_t>(l)], sim[static_cast<std::size_t>(l)]);
    expect_same_bits(want, got, "the last intervals");
  }
}

}  // namespace
