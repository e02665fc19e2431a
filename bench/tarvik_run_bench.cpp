// A whole run of tarvik against the transform's sums alone, at 1, 2, 4 and
// 8 threads: reading "eps2" and "SE.dat", the fine grid, the sums and
// writing the six result files, on the realistic input of run_tarvik.sh
// (2000 energies from 0.025 to 50 eV, narrowest width 0.01 eV, a fine grid
// of 200,002 points). The counter "x kernel" of a whole run is its time
// over the kernel's at the same thread count.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "driver/inputs.h"
#include "driver/kkconv.h"
#include "driver/results.h"
#include "ftext/format.h"
#include "ftext/units.h"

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
    for (int i = 1; i <= n + 1; ++i) {  // one line more: the last is never read
      const double e = 0.025 * i;
      double s = 0;
      for (double c : {3.0, 8.0, 15.0, 30.0}) s += 10 * c * e / ((c * c - e * e) * (c * c - e * e) + e * e);
      ftext::write_line(30, eps2_line.line({e, s}));
      ftext::write_line(31, se_line.line({e, 0.0, -0.05 * e / (1 + 0.1 * e), 0.01 + 0.02 * (e - 0.025)}));
    }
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

void kernel(benchmark::State& state) {
  folder();
  const int threads = static_cast<int>(state.range(0));
  bench_support::QuietStdout quiet;
  tarvik::Inputs in = tarvik::read_inputs();
  const tarvik::FineGrid grid = tarvik::make_fine_grid(in.spect, in.omega, in.sigma, in.n, threads);
  for (auto _ : state) tarvik::kksums_fast(in.omega, in.n, grid, in.cspect, threads);
  state.counters["threads"] = threads;
}

void whole(benchmark::State& state) {
  folder();
  const int threads = static_cast<int>(state.range(0));
  bench_support::QuietStdout quiet;
  for (auto _ : state) {
    tarvik::Inputs in = tarvik::read_inputs();
    tarvik::check_inputs(in);
    tarvik::kkconv(in.spect, in.omega, in.sigma, in.n, in.cspect, threads);
    tarvik::write_results(in.omega, in.cspect, in.n);
  }
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(kernel)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(whole)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
