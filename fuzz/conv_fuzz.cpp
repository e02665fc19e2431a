// The convolution library's readers: the input is "wolmen.inp", a line
// "%%", then the spectrum file "table.dat". ReadConvInp reads the first,
// ReadSpectrum the spectrum file it names (a name that leaves the working
// folder is replaced by "table.dat"), and the fine grid is judged with
// Extra1 as dEmax; a small grid is also laid and interpolated.
#include <cstdint>
#include <string>
#include <string_view>

#include "convolution/conv.h"
#include "convolution/conv_support.h"
#include "fuzz/harness.h"

namespace {

// Fine grids up to this many cells are laid; larger ones are only judged.
constexpr std::int64_t kBuiltCells = 1 << 14;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_two_files(data, size, "wolmen.inp", "table.dat");
  fuzz::run([] {
    conv::SpecData rec;
    conv::ReadConvInp(rec);
    if (!fuzz::inside_folder(rec.SpecFile)) {
      rec.SpecFile = "table.dat";
      rec.SpecFile.resize(conv::kNameWidth, ' ');
    }
    conv::ReadSpectrum(rec);
    const double dEmax = rec.Extra1;
    const conv::support::Step step = conv::support::fine_grid_step(rec, dEmax);
    if (std::int64_t{step.nint} * (rec.niy + 1) <= kBuiltCells) conv::InterpolateSpectrum(rec, dEmax);
  });
  return 0;
}
