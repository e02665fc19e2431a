// Failures of the unit/file layer: what a stopped read or write names, on
// a bad number, past the end, a full device and a file size limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/stop.h"
#include "ftext/format.h"
#include "ftext/listread.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"
#include "tests/common/stops.h"
#include "tests/ftext/units_fixture.h"

namespace {

using testing_support::read_file;
using testing_support::stops;
using testing_support::write_file;
using namespace ftext;
using ftext_test::Units;

void read_two_lines_of_two() {
  open_or_fail(7, "bad", "OLD");
  double a, b;
  read_list(7, {&a, &b});
  read_list(7, {&a, &b});
}
void read_three_lines() {
  open_or_fail(7, "bad", "OLD");
  double a;
  for (int k = 0; k < 3; ++k) read_list(7, {&a});
}
void write_to_read_only() {
  open_or_fail(7, "bad", "OLD", "REWIND", "READ");
  write_line(7, "x");
}
void fill_full_device() {
  open_or_fail(7, "/dev/full", "OLD", "ASIS", "WRITE");
  for (int k = 0; k < 10000; ++k) write_line(7, "some text to fill the buffer");
  close_unit(7);
}

TEST_F(Units, FileLayerFailuresNameTheFileAndLine) {
  write_file("bad", "1.0 2.0\n3.0 x\n");
  const struct {
    void (*call)();
    const char* err;
  } cases[] = {
      {read_two_lines_of_two, "File \"bad\", line 2: cannot read a real number from \"x\"\n"},
      {read_three_lines, "File \"bad\", line 2: read past the end of the file\n"},
      {[] { open_or_fail(7, "nothere", "OLD"); }, "File \"nothere\": file not found\n"},
      {write_to_read_only, "File \"bad\", line 1: write on a file opened for reading only\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(stops(c.call, 2, c.err));
    close_unit_status(7);  // left open by the stopped call
  }
}

TEST_F(Units, AFullDeviceIsAFailedWriteNotSuccess) {
  if (!file_exists("/dev/full")) GTEST_SKIP();
  // The line named is the one whose write filled the stream's buffer; it
  // depends on the buffer's size.
  const testing_support::Ending e = testing_support::run_to_stop(fill_full_device);
  EXPECT_EQ(e.status, 2);
  EXPECT_THAT(e.err, ::testing::MatchesRegex("File \"/dev/full\", line [0-9]+: write failed: No space left on device\n"));
}

// Under a file size limit of 1000 bytes 50 lines of 20 bytes fit: a failed
// write names line 51, however many lines were still buffered when the
// write failed and whether they went out line by line or in one piece.
TEST_F(Units, AFileSizeLimitNamesTheFirstLineTheFileLacks) {
  std::string lines;
  for (int k = 1; k <= 200; ++k) lines += edit_i(k, 19) + "\n";
  const struct Case {
    const char* what;
    void (*write)(const std::string&);
  } cases[] = {
      {"line by line, failing as the unit is closed",
       [](const std::string& text) {
         open_or_fail(7, "limited", "REPLACE", "ASIS", "WRITE");
         for (std::size_t at = 0; at < text.size(); at += 20) write_line(7, std::string_view(text).substr(at, 19));
         close_unit(7);
       }},
      {"in one piece",
       [](const std::string& text) {
         open_or_fail(7, "limited", "REPLACE", "ASIS", "WRITE");
         write_lines(7, text, 200);
         close_unit(7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto old_action = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const testing_support::Ending e = testing_support::run_to_stop([&] { c.write(lines); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_action);
    close_unit_status(7);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err, "File \"limited\", line 51: write failed: File too large\n");
    EXPECT_EQ(read_file("limited"), lines.substr(0, 1000));
  }
}

}  // namespace
