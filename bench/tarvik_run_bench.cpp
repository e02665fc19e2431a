// A whole run of tarvik against the transform's sums alone, at 1, 2, 4 and
// 8 threads, for each vector version of the sums the CPU has: reading
// "eps2" and "SE.dat", the fine grid, the sums and writing the six result
// files, on the realistic input of run_tarvik.sh (2000 energies from 0.025
// to 50 eV, narrowest width 0.01 eV, a fine grid of 200,002 points). The
// program itself takes the widest version; the narrower ones show what a
// run costs on a machine whose widest they are.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "driver/inputs.h"
#include "driver/kkconv.h"
#include "driver/kkfast_detail.h"
#include "driver/results.h"
#include "ftext/format.h"
#include "ftext/units.h"
#include "numerics/constants.h"

namespace {

namespace fs = std::filesystem;
using tarvik::cplx;

// The inputs of run_tarvik.sh, in a folder of their own that the program
// works in.
struct Folder {
  fs::path dir;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "tarvik-run-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::current_path(dir);
    const ftext::EditFormat eps2_line("(F12.6,E16.8)"), se_line("(F12.6,F12.6,E16.8,E16.8)");
    ftext::open_or_fail(30, "eps2", "REPLACE", "REWIND", "WRITE");
    ftext::open_or_fail(31, "SE.dat", "REPLACE", "REWIND", "WRITE");
    ftext::write_line(30, "# energy (eV)   eps2");
    ftext::write_line(31, "# energy (eV)   unused   Re sigma   Im sigma");
    const int n = 2000;
    for (int i = 1; i <= n; ++i) {
      const double e = 0.025 * i;
      double s = 0;
      for (double c : {3.0, 8.0, 15.0, 30.0}) s += 10 * c * e / ((c * c - e * e) * (c * c - e * e) + e * e);
      ftext::write_line(30, eps2_line.line({e, s}));
      ftext::write_line(31, se_line.line({e, 0.0, -0.05 * e / (1 + 0.1 * e), 0.01 + 0.02 * (e - 0.025)}));
    }
    // A blank last line: the last line is never read as a point.
    ftext::write_line(30, "");
    ftext::write_line(31, "");
    ftext::close_unit(30);
    ftext::close_unit(31);
  }
  ~Folder() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

using core::Simd;

void kernel(benchmark::State& state, int threads, Simd simd) {
  folder();
  bench_support::QuietStdout quiet;
  tarvik::Inputs in = tarvik::read_inputs();
  const tarvik::FineGrid grid = tarvik::make_fine_grid(in.spect, in.omega, in.sigma, in.n, threads);
  for (auto _ : state) tarvik::kkfast::sums(in.omega, in.n, grid, in.cspect, threads, simd);
  state.counters["threads"] = threads;
}

// tarvik::kkconv with the vector version of its sums chosen.
void kkconv_with(const tarvik::Inputs& in, core::Span1<cplx> cspect, int threads, Simd simd) {
  const tarvik::FineGrid grid = tarvik::make_fine_grid(in.spect, in.omega, in.sigma, in.n, threads);
  tarvik::kkfast::sums(in.omega, in.n, grid, cspect, threads, simd);
  using numerics::kPi;
  for (int i = 1; i <= in.n; ++i) cspect(i) = cplx((-cspect(i).real()) / kPi, cspect(i).imag() / kPi);
}

// The transform as the program makes it, for comparison with kkconv_with.
const std::vector<cplx>& program_result() {
  static const std::vector<cplx> r = [] {
    bench_support::QuietStdout quiet;
    tarvik::Inputs in = tarvik::read_inputs();
    tarvik::kkconv(in.spect, in.omega, in.sigma, in.n, in.cspect, 0);
    return std::vector<cplx>(in.cspect.data(), in.cspect.data() + in.n);
  }();
  return r;
}

void whole(benchmark::State& state, int threads, Simd simd) {
  folder();
  const std::vector<cplx>& expected = program_result();
  bench_support::QuietStdout quiet;
  {
    tarvik::Inputs in = tarvik::read_inputs();
    kkconv_with(in, in.cspect, threads, simd);
    if (!std::equal(expected.begin(), expected.end(), in.cspect.data())) {
      state.SkipWithError("the transform differs from the program's");
      return;
    }
  }
  for (auto _ : state) {
    tarvik::Inputs in = tarvik::read_inputs();
    tarvik::check_inputs(in);
    kkconv_with(in, in.cspect, threads, simd);
    tarvik::write_results(in.omega, in.cspect, in.n);
  }
  state.counters["threads"] = threads;
}

void register_all() {
  struct Row {
    const char* name;
    void (*run)(benchmark::State&, int, Simd);
  };
  for (Row row : {Row{"kernel/", kernel}, Row{"whole/", whole}})
    for (Simd simd : bench_support::supported_simds())
      for (int threads : {1, 2, 4, 8}) {
        const std::string name = row.name + std::string(core::simd_name(simd)) + "/" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [row, threads, simd](benchmark::State& s) { row.run(s, threads, simd); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
      }
}

}  // namespace

int main(int argc, char** argv) { return bench_support::run_registered(argc, argv, register_all); }
