// Shared by the convolution tests: a scratch directory with a clean
// data-file library and stops turned into exceptions, records built in
// memory, and the standard output of a call.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convolution/conv.h"
#include "core/stop.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"

namespace conv_test {

using testing_support::read_file;
using testing_support::write_file;

inline const std::string kStars(84, '*');

// The status of the stop that f() ends in; -1 when it returns.
inline int stop_status(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::Stopped& s) {
    return s.status;
  }
  return -1;
}

// Standard output written by f() (the start and progress lines).
inline std::string stdout_of(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

// The framed block of one fatal message, as the library prints it first.
inline std::string fatal_block(const std::string& line) {
  return "\n" + kStars + "\n" + kStars + "\n " + line + "\n" + kStars + "\n" + kStars + "\n\n";
}

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A scratch working directory, the library's state cleared, its framed text
// captured in `out`, stops thrown as core::Stopped.
class ConvTest : public testing_support::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    m_errormod::reset_module_state();
    m_iofiles::reset_module_state();
  }
  void TearDown() override {
    fresh();
    ScratchDir::TearDown();
  }
  // The state of a new run, for the next case of a table.
  void fresh() {
    for (int u = 7; u <= 100; ++u) ftext::close_unit_status(u);
    m_iofiles::reset_module_state();
    m_errormod::reset_module_state();
    out.clear();
  }
  core::ScopedStopHandler guard{core::throw_stop};
  libout::Capture out;
};

// A record as the reading steps leave it: energies in column 1, spectrum j
// in column j + 1.
inline conv::SpecData table_record(const std::vector<double>& energies,
                                   const std::vector<std::vector<double>>& spectra, double eref = 0) {
  conv::SpecData s;
  const int np = static_cast<int>(energies.size());
  const int niy = static_cast<int>(spectra.size());
  s.SpecFile.replace(0, 8, "table.dat");
  s.ix = 1;
  s.niy = niy;
  s.iY.emplace(niy);
  for (int j = 1; j <= niy; ++j) (*s.iY)(j) = j + 1;
  s.npoints = np;
  s.ERef = eref;
  s.Data.emplace(np, niy + 1);
  for (int i = 1; i <= np; ++i) {
    (*s.Data)(i, 1) = energies[static_cast<std::size_t>(i - 1)];
    for (int j = 1; j <= niy; ++j) (*s.Data)(i, j + 1) = spectra[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
  }
  return s;
}

// Sets a fine grid of its own: x_k = x1 + (k - 1) h, spectrum j given by
// f(j, k).
inline void set_grid(conv::SpecData& s, int nint, double x1, double h,
                     const std::function<double(int, int)>& f) {
  s.nint = nint;
  s.DataInt.emplace(nint, s.niy + 1);
  for (int k = 1; k <= nint; ++k) {
    (*s.DataInt)(k, 1) = x1 + static_cast<double>(k - 1) * h;
    for (int j = 1; j <= s.niy; ++j) (*s.DataInt)(k, j + 1) = f(j, k);
  }
}

}  // namespace conv_test
