// A failed read ends one request instead of the process: with throw_stop
// installed, every stop of the libraries throws core::Stopped once its
// message is out.
#include <cstdint>
#include <iostream>

#include "core/stop.h"
#include "datafile/m_iomod.h"
#include "ftext/format.h"

int main() {
  core::ScopedStopHandler guard(core::throw_stop);
  std::int32_t n = 0;
  try {
    m_iomod::ReadData("missing.dat", {{1, &n}});
  } catch (const core::Stopped& s) {
    m_iomod::CloseFl("ALL");
    std::cout << "the request stopped with status " << ftext::edit_i(s.status, 0) << ":\n" << s.what() << "\n";
  }
}
