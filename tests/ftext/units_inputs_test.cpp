// What a read-only unit takes from files that are not regular ones, and
// what a failed free-form read hands back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ftext/listread.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"
#include "tests/common/stops.h"

namespace {

using namespace ftext;

class ReadOnlyUnits : public testing_support::ScratchDir {
 protected:
  void TearDown() override {
    close_unit_status(7);
    ScratchDir::TearDown();
  }
};

// A writer process that feeds `text` into the FIFO `name` and exits 0 when
// all of it went in.
pid_t feed(const char* name, const std::string& text) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::signal(SIGPIPE, SIG_DFL);
  FILE* f = std::fopen(name, "w");
  const bool all = f && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fclose(f) == 0;
  ::_exit(all ? 0 : 1);
}

TEST_F(ReadOnlyUnits, APipeIsReadOnceAndReadsAgainAfterARewind) {
  // Larger than a pipe holds at once, so that the read takes many turns.
  std::string text = "\xEF\xBB\xBF# head\n";
  for (int k = 0; k < 20000; ++k) text += std::to_string(k) + " 1.5\n";
  text += "last";
  ASSERT_EQ(::mkfifo("p", 0600), 0);
  const pid_t writer = feed("p", text);
  ASSERT_GT(writer, 0);
  ASSERT_EQ(open_unit(7, "p", "OLD", "ASIS", "READ"), kIoOk);
  std::vector<std::string> lines;
  for (int pass = 0; pass < 2; ++pass) {
    std::string l;
    lines.clear();
    while (read_line(7, l) == kIoOk) lines.push_back(l);
    rewind(7);
  }
  ASSERT_EQ(lines.size(), 20002u);
  EXPECT_EQ(lines.front(), "# head");  // the byte-order mark skipped, as in a file
  EXPECT_EQ(lines[20000], "19999 1.5");
  EXPECT_EQ(lines.back(), "last");
  int st = 0;
  ASSERT_EQ(::waitpid(writer, &st, 0), writer);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the writer did not write it all";
}

TEST_F(ReadOnlyUnits, ADeviceIsRefusedNotTakenAsEmpty) {
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/urandom"}) {
    EXPECT_EQ(open_unit(7, device, "OLD", "ASIS", "READ"), kErrOpen) << device;
    EXPECT_FALSE(unit_in_use(7)) << device;
  }
  EXPECT_TRUE(testing_support::stops([] { open_or_fail(7, "/dev/zero", "OLD", "ASIS", "READ"); }, 2,
                                     "File \"/dev/zero\": cannot read file: not a regular file but a character device\n"));
  // Written, a device is as before: what goes there is not read back.
  EXPECT_EQ(open_unit(7, "/dev/null", "OLD", "ASIS", "WRITE"), kIoOk);
  write_line(7, "gone");
  close_unit(7);
}

TEST_F(ReadOnlyUnits, AFailedReadTellsWhichTargetAndQuotesAnExcerpt) {
  const std::string huge(1000, 'q');
  testing_support::write_file("d", "1 2 x\n3\n\n" + huge + " 4\n");
  ASSERT_EQ(open_unit(7, "d", "OLD", "ASIS", "READ"), kIoOk);
  double a = 0, b = 0;
  std::int32_t i = 0;
  const ListTarget three[] = {&a, &b, &i};
  std::vector<ValueSource> from(3);
  ReadOutcome r = read_list_outcome(7, three, from);
  EXPECT_EQ(r.code, kErrValue);
  EXPECT_EQ(r.target, 2u);
  EXPECT_EQ(r.bad, "x");
  EXPECT_EQ(from[1].line, 1);  // the values taken before the failure keep their sources
  EXPECT_EQ(from[1].text, "2");
  EXPECT_EQ(from[2].line, 0);
  // The next read goes on over a blank line to a word of 1000 bytes.
  const ListTarget two[] = {&a, &b};
  r = read_list_outcome(7, two, from);
  EXPECT_EQ(r.code, kErrValue);
  EXPECT_EQ(r.target, 1u);
  EXPECT_EQ(from[0].line, 2);
  EXPECT_EQ(r.bad, std::string(80, 'q') + "... (1000 bytes in all)");
  EXPECT_TRUE(testing_support::stops([&] { fail_list_read(7, two, r); }, 2,
                                     "File \"d\", line 4: cannot read a real number from \"" + r.bad + "\"\n"));
  EXPECT_EQ(read_list_outcome(7, two, from).code, kEnd);
  EXPECT_EQ(from[0].line, 0);
}

}  // namespace
