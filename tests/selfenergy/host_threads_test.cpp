// A host that evaluates self-energies from several threads of its own, each
// its own pole model read from its own file: the bits of one thread alone,
// and a stop that ends only its thread's request, with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/stop.h"
#include "datafile/m_iofiles.h"
#include "ftext/format.h"
#include "selfenergy/m_selfenergy.h"
#include "selfenergy/senergy.h"
#include "tests/common/host_threads.h"
#include "tests/selfenergy/support.h"

namespace {

using selfenergy::cplx;
using testing_support::kHostThreads;
using testing_support::on_host_threads;
using testing_support::write_file;

constexpr int kPoints = 6;
constexpr int kStop = 4;  // the point below the band

struct Result {
  std::vector<cplx> sigdat, zfac;
  int status = -1;
  std::string message;
  bool operator==(const Result& o) const {
    const auto same = [](const std::vector<cplx>& a, const std::vector<cplx>& b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
    };
    return same(sigdat, o.sigdat) && same(zfac, o.zfac) && status == o.status && message == o.message;
  }
};

// Thread t's request: its pole file (rs and the model differ from thread to
// thread), read and evaluated on two workers of its own. With `below`, one
// grid energy lies below the bottom of the band.
Result request(int t, bool below) {
  core::ScopedStopHandler guard(core::throw_stop);
  const std::string file = "poles" + std::to_string(t) + ".dat";
  write_file(file, "! rs and gap, count, poles\n" + ftext::edit_f(2.0 + 0.25 * t, 0, 2) +
                       " 1.5\n2\n15.0 1.0 0.6\n20.0 2.0 0.4\n");
  selfenergy::SEInp inp;
  inp.RunMode = t % 2;
  inp.PoleFile.replace(0, file.size(), file);
  selfenergy::SEData se;
  Result r;
  try {
    selfenergy::readsedata(inp, se);
    se.ne = kPoints;
    se.egrid.emplace(kPoints);
    for (int i = 1; i <= kPoints; ++i) (*se.egrid)(i) = cplx(0.05 * i, 0.0);
    if (below) (*se.egrid)(kStop) = cplx(-3.0, 0.0);
    se.sigdat.emplace(kPoints);
    se.zfac.emplace(kPoints);
    selfenergy::senergy(se, inp.RunMode, 2);
  } catch (const core::Stopped& s) {
    r.status = s.status;
    r.message = s.what();
  }
  // After a stop, the points before it are done; those after it may be.
  const int done = below ? kStop - 1 : kPoints;
  if (se.sigdat) {
    r.sigdat.assign(se.sigdat->data(), se.sigdat->data() + done);
    r.zfac.assign(se.zfac->data(), se.zfac->data() + done);
  }
  return r;
}

using SelfEnergyHostThreads = selfenergy_test::FileTest;

TEST_F(SelfEnergyHostThreads, EachThreadGetsTheBitsOfOneAndItsOwnStop) {
  for (bool below : {false, true}) {
    // The start and progress lines of every thread go to the one standard
    // output, in no order; they are not what is checked here.
    testing::internal::CaptureStdout();
    std::vector<Result> alone;
    for (int t = 0; t < 8; ++t) alone.push_back(request(t, below));
    std::vector<std::vector<Result>> got;
    for (int threads : kHostThreads) {
      got.emplace_back(static_cast<std::size_t>(threads));
      on_host_threads(threads, [&](int t) { got.back()[static_cast<std::size_t>(t)] = request(t, below); });
    }
    testing::internal::GetCapturedStdout();
    for (const std::vector<Result>& g : got) {
      for (std::size_t t = 0; t < g.size(); ++t)
        EXPECT_TRUE(g[t] == alone[t]) << g.size() << " threads, thread " << t << (below ? ", below the band" : "");
    }
    EXPECT_EQ(m_iofiles::NFiles(), 0);
    for (const Result& r : alone) {
      EXPECT_EQ(r.status, below ? core::kExitRegions : -1);
      EXPECT_EQ(r.message, below ? "TOO MANY REGIONS" : "");
      ASSERT_EQ(r.sigdat.size(), static_cast<std::size_t>(below ? kStop - 1 : kPoints));
      if (!below) {
        EXPECT_TRUE(std::isfinite(r.sigdat[0].real()) && r.sigdat[0] != cplx(0.0, 0.0));
      }
    }
    if (!below) {
      EXPECT_FALSE(alone[2] == alone[4]);  // other densities, other values
    }
  }
}

}  // namespace
