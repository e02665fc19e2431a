// A host that calls the library from several threads of its own, each on
// its own files: what every thread writes and reads is what it would on its
// own, and a stop ends only the request of the thread it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stop.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "ftext/units.h"
#include "tests/common/host_threads.h"
#include "tests/common/scratch.h"
#include "tests/datafile/test_support.h"

namespace {

using testing_support::kHostThreads;
using testing_support::on_host_threads;
using testing_support::read_file;

constexpr int kRows = 40;
constexpr int kRounds = 12;

// What one thread's work leaves: the files' bytes and every value read.
struct Work {
  std::string table_bytes, lines_bytes;
  std::vector<double> x, grid;
  std::vector<std::int32_t> n;
  std::vector<double> y;
  std::vector<std::int32_t> k;
  bool operator==(const Work&) const = default;
};

// Each round writes a table (two columns, then a 2-D array as a second
// section) and a file of single lines, closes them, reads them back and
// closes them again: the registry and the units change at every call.
Work work(int t) {
  const std::string table = "table" + std::to_string(t) + ".dat";
  const std::string lines = "lines" + std::to_string(t) + ".dat";
  std::vector<double> x(kRows);
  std::vector<std::int32_t> n(kRows);
  datafile::Array2<double> a(kRows, 3);
  for (int i = 0; i < kRows; ++i) {
    x[static_cast<std::size_t>(i)] = t + i / 8.0;
    n[static_cast<std::size_t>(i)] = 1000 * t + i;
    for (int j = 1; j <= 3; ++j) a(i + 1, j) = t * 0.5 - i * 0.25 + j;
  }
  Work w;
  for (int r = 0; r < kRounds; ++r) {
    m_iomod::WriteArrayData(table, {{1, x}, {2, n}}, {.NewSection = true});
    m_iomod::writedouble2d(table, a);
    m_iomod::CloseFl(table);
    for (int i = 0; i < 5; ++i) m_iomod::WriteData(lines, {{1, 10 * t + i}, {2, x[static_cast<std::size_t>(i)]}});
    m_iomod::CloseFl(lines);

    w.x.assign(kRows, 0.0);
    w.n.assign(kRows, 0);
    m_iomod::ReadArrayData(table, {{1, w.x}, {2, w.n}}, {.Section = 1});
    datafile::Array2<double> got(kRows, 3);
    std::int32_t rows = 0, cols = 0;
    m_iomod::readdouble2d(table, got, rows, cols, {.Section = 2});
    m_iomod::CloseFl(table);
    w.grid.clear();
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) w.grid.push_back(got(i, j));
    w.y.clear();
    w.k.clear();
    for (int i = 0; i < 5; ++i) {
      std::int32_t k = 0;
      double y = 0;
      m_iomod::ReadData(lines, {{1, &k}, {2, &y}});
      w.k.push_back(k);
      w.y.push_back(y);
    }
    m_iomod::CloseFl(lines);
  }
  w.table_bytes = read_file(table);
  w.lines_bytes = read_file(lines);
  return w;
}

// Nothing captured by the library's own means (libout::Capture is one
// thread's).
using HostThreads = datafile_test::ScratchRun;

TEST_F(HostThreads, EachOnItsOwnFilesGetsWhatItGetsAlone) {
  // One thread alone, each thread's work in turn: the reference.
  std::vector<Work> alone;
  for (int t = 0; t < 8; ++t) alone.push_back(work(t));
  ASSERT_EQ(alone[3].x[8], 4.0);
  ASSERT_EQ(alone[3].n[8], 3008);
  ASSERT_EQ(alone[3].grid.size(), static_cast<std::size_t>(3 * kRows));
  ASSERT_EQ(alone[3].k, (std::vector<std::int32_t>{30, 31, 32, 33, 34}));
  for (int threads : kHostThreads) {
    std::vector<Work> got(static_cast<std::size_t>(threads));
    on_host_threads(threads, [&](int t) { got[static_cast<std::size_t>(t)] = work(t); });
    for (int t = 0; t < threads; ++t)
      EXPECT_TRUE(got[static_cast<std::size_t>(t)] == alone[static_cast<std::size_t>(t)])
          << threads << " threads, thread " << t;
    EXPECT_EQ(m_iofiles::NFiles(), 0) << threads;
    for (int u = 7; u <= 100; ++u) EXPECT_FALSE(ftext::unit_in_use(u)) << threads << " threads, unit " << u;
  }
}

// Every thread has its own throwing handler (the process keeps the default,
// which would end the test): its refusal reaches it alone, with its own
// message, and its text opens a frame of its own, whatever the others did.
TEST_F(HostThreads, ARefusalEndsTheRequestOfItsThreadWithItsMessage) {
  const std::string stars(84, '*');
  for (int threads : kHostThreads) {
    std::vector<int> status(static_cast<std::size_t>(threads), -1);
    std::vector<std::string> message(static_cast<std::size_t>(threads));
    std::vector<std::int32_t> read_back(static_cast<std::size_t>(threads), -1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    on_host_threads(threads, [&](int t) {
      core::ScopedStopHandler guard(core::throw_stop);
      const std::string own = "own" + std::to_string(t) + ".dat";
      m_iomod::WriteData(own, {{1, 7 * t}});
      m_iomod::CloseFl(own);
      try {
        std::int32_t v = 0;
        m_iomod::ReadData("missing" + std::to_string(t) + ".dat", {{1, &v}});
      } catch (const core::Stopped& s) {
        status[static_cast<std::size_t>(t)] = s.status;
        message[static_cast<std::size_t>(t)] = s.what();
      }
      m_iomod::ReadData(own, {{1, &read_back[static_cast<std::size_t>(t)]}});
      m_iomod::CloseFl(own);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    for (int t = 0; t < threads; ++t) {
      const std::string name = "missing" + std::to_string(t) + ".dat";
      const std::string reason = "File \"" + name + "\": cannot open: No such file or directory";
      EXPECT_EQ(status[static_cast<std::size_t>(t)], 1) << t;
      EXPECT_EQ(message[static_cast<std::size_t>(t)],
                "Error opening file: " + name + "\n" + reason + "\nOPEN returned error number   11")
          << t;
      EXPECT_EQ(read_back[static_cast<std::size_t>(t)], 7 * t) << t;
      EXPECT_NE(out.find("\n Error opening file: " + name + "\n"), std::string::npos) << t;
      EXPECT_NE(err.find(reason + "\n"), std::string::npos) << t;
    }
    // Lines of the threads interleave; each block is framed whole.
    std::size_t star_lines = 0;
    for (std::size_t at = out.find(stars + "\n"); at != std::string::npos; at = out.find(stars + "\n", at + 1))
      ++star_lines;
    EXPECT_EQ(star_lines, static_cast<std::size_t>(4 * threads)) << out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), static_cast<std::size_t>(8 * threads))
        << out;
    EXPECT_EQ(m_iofiles::NFiles(), 0) << threads;
  }
}

}  // namespace
