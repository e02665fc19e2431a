// The driver's input reading, up to where the transform would start: the
// input is "eps2", a line "%%", then "SE.dat" (no such line: no "SE.dat").
// Both files are read and checked and the fine grid is judged; a small
// grid is also built, on one thread, which interpolates the input onto it.
#include <cstdint>

#include "driver/inputs.h"
#include "driver/kkconv.h"
#include "fuzz/harness.h"

namespace {

// Grids up to this many points are built; larger ones are only judged.
constexpr int kBuiltPoints = 1 << 15;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_two_files(data, size, "eps2", "SE.dat");
  fuzz::run([] {
    const tarvik::Inputs in = tarvik::read_inputs();
    tarvik::check_inputs(in);
    const tarvik::FineGridSize grid = tarvik::fine_grid_size(in.omega, in.sigma, in.n);
    if (grid.nhalf <= kBuiltPoints / 2) tarvik::make_fine_grid(in.spect, in.omega, in.sigma, in.n, 1);
  });
  return 0;
}
