// The self-energy library's readers: the input is "selfenergy.inp", a line
// "%%", then the pole file "poles.dat". readseinp reads the first, then
// readsedata the pole file it names; a name that leaves the working folder
// is replaced by "poles.dat", so that only the input is ever read.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "selfenergy/m_selfenergy.h"

namespace {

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
  fuzz::write_file("selfenergy.inp", parts.first);
  if (parts.found) {
    fuzz::write_file("poles.dat", parts.second);
  } else {
    fuzz::remove_file("poles.dat");
  }
  fuzz::run([] {
    selfenergy::SEInp inp;
    selfenergy::SEData se;
    selfenergy::readseinp(inp);
    if (!inside_folder(inp.PoleFile)) inp.PoleFile = "poles.dat";
    selfenergy::readsedata(inp, se);
    // A second request reads the pole file again from its first line.
    selfenergy::readsedata(inp, se);
  });
  return 0;
}
