// A host that broadens spectra from several threads of its own, each its
// own table read from its own file: the bits of one thread alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "convolution/conv.h"
#include "core/stop.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "ftext/format.h"
#include "tests/common/host_threads.h"
#include "tests/convolution/support.h"

namespace {

using testing_support::kHostThreads;
using testing_support::on_host_threads;
using testing_support::write_file;

constexpr int kRows = 60;

std::vector<double> values(const datafile::Array2<double>& a) {
  std::vector<double> v;
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) v.push_back(a(i, j));
  return v;
}

struct Result {
  std::vector<double> data, fine;
  bool operator==(const Result& o) const {
    return data.size() == o.data.size() && fine.size() == o.fine.size() &&
           std::memcmp(data.data(), o.data.data(), data.size() * sizeof(double)) == 0 &&
           std::memcmp(fine.data(), o.fine.data(), fine.size() * sizeof(double)) == 0;
  }
};

// Thread t's request: its table (a line whose centre moves with t, and a
// ramp), read, laid on the fine grid and broadened on two workers of its own.
Result request(int t) {
  core::ScopedStopHandler guard(core::throw_stop);
  const std::string file = "spectrum" + std::to_string(t) + ".dat";
  const ftext::EditFormat row("(3F14.8)");
  std::string text = "# E, a line, a ramp\n";
  for (int i = 1; i <= kRows; ++i) {
    const double e = 0.05 * i;
    const double d = e - 1.0 - 0.1 * t;
    text += row.line({e, 1.0 / (1.0 + 25.0 * d * d), e}) + "\n";
  }
  write_file(file, text);
  conv::SpecData s;
  s.SpecFile.replace(0, file.size(), file);
  s.ix = 1;
  s.niy = 2;
  s.iY.emplace(2);
  (*s.iY)(1) = 2;
  (*s.iY)(2) = 3;
  conv::ReadSpectrum(s);
  m_iomod::CloseFl(file);
  conv::InterpolateSpectrum(s, 0.01);
  std::vector<double> gam(kRows), dele(kRows, 0.02);
  for (int i = 0; i < kRows; ++i) gam[static_cast<std::size_t>(i)] = 0.05 + 0.002 * i;
  conv::convolvespectrum(s, gam, dele, 2);
  return {values(*s.Data), values(*s.DataInt)};
}

using ConvolutionHostThreads = testing_support::ScratchDir;

TEST_F(ConvolutionHostThreads, EachThreadGetsTheBitsOfOne) {
  testing::internal::CaptureStdout();  // the threads' start and progress lines, in no order
  std::vector<Result> alone;
  for (int t = 0; t < 8; ++t) alone.push_back(request(t));
  std::vector<std::vector<Result>> got;
  for (int threads : kHostThreads) {
    got.emplace_back(static_cast<std::size_t>(threads));
    on_host_threads(threads, [&](int t) { got.back()[static_cast<std::size_t>(t)] = request(t); });
  }
  testing::internal::GetCapturedStdout();
  for (const std::vector<Result>& g : got) {
    for (std::size_t t = 0; t < g.size(); ++t) EXPECT_TRUE(g[t] == alone[t]) << g.size() << " threads, thread " << t;
  }
  EXPECT_EQ(m_iofiles::NFiles(), 0);
  ASSERT_EQ(alone[0].data.size(), static_cast<std::size_t>(3 * kRows));
  EXPECT_TRUE(std::isfinite(alone[0].data[3 * 20 + 1]));
  EXPECT_FALSE(alone[1] == alone[5]);  // other lines, other values
}

}  // namespace
