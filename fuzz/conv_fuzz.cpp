// The convolution library's readers: the input is "wolmen.inp", a line
// "%%", then the spectrum file "spectrum.dat". ReadConvInp reads the first,
// ReadSpectrum the spectrum file it names (a name that leaves the working
// folder is replaced by "spectrum.dat"), and the fine grid is judged with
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

bool inside_folder(std::string_view name) {
  const std::size_t end = name.find_last_not_of(' ');
  name = name.substr(0, end == std::string_view::npos ? 0 : end + 1);
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Parts parts = fuzz::split(std::string_view(reinterpret_cast<const char*>(data), size), "%%");
  fuzz::write_file("wolmen.inp", parts.first);
  if (parts.found) {
    fuzz::write_file("spectrum.dat", parts.second);
  } else {
    fuzz::remove_file("spectrum.dat");
  }
  fuzz::run([] {
    conv::SpecData rec;
    conv::ReadConvInp(rec);
    if (!inside_folder(rec.SpecFile)) {
      rec.SpecFile = "spectrum.dat";
      rec.SpecFile.resize(conv::kNameWidth, ' ');
    }
    conv::ReadSpectrum(rec);
    const double dEmax = rec.Extra1;
    const conv::support::Step step = conv::support::fine_grid_step(rec, dEmax);
    if (std::int64_t{step.nint} * (rec.niy + 1) <= kBuiltCells) conv::InterpolateSpectrum(rec, dEmax);
  });
  return 0;
}
