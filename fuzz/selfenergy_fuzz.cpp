// The self-energy library's readers: the input is "selfenergy.inp", a line
// "%%", then the pole file "poles.dat". readseinp reads the first, then
// readsedata the pole file it names; a name that leaves the working folder
// is replaced by "poles.dat", so that only the input is ever read.
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "selfenergy/m_selfenergy.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_two_files(data, size, "selfenergy.inp", "poles.dat");
  fuzz::run([] {
    selfenergy::SEInp inp;
    selfenergy::SEData se;
    selfenergy::readseinp(inp);
    if (!fuzz::inside_folder(inp.PoleFile)) inp.PoleFile = "poles.dat";
    selfenergy::readsedata(inp, se);
    // A second request reads the pole file again from its first line.
    selfenergy::readsedata(inp, se);
  });
  return 0;
}
