// What a read-only unit takes from files that are not regular ones, and
// what a failed free-form read hands back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ftext/listread.h"
#include "ftext/units.h"
#include "tests/common/address_space.h"
#include "tests/common/child.h"
#include "tests/common/pipe_feed.h"
#include "tests/common/program.h"
#include "tests/common/sanitized.h"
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

// What did not fit, as open_unit tells it: "The file <name> of [more than]
// <n> bytes needs <m> MiB of memory; <k> MiB are available".
struct Refusal {
  bool more = false;
  unsigned long long bytes = 0, need = 0, have = 0;
};
std::optional<Refusal> refusal_of(const std::string& why, const std::string& name) {
  const std::string head = "The file " + name + " of ";
  if (!why.starts_with(head)) return std::nullopt;
  Refusal r;
  std::string rest = why.substr(head.size());
  if (rest.starts_with("more than ")) {
    r.more = true;
    rest.erase(0, 10);
  }
  int end = 0;
  if (std::sscanf(rest.c_str(), "%llu bytes needs %llu MiB of memory; %llu MiB are available%n", &r.bytes, &r.need,
                  &r.have, &end) != 3 ||
      static_cast<std::size_t>(end) != rest.size())
    return std::nullopt;
  return r;
}

// Room for what a read-only unit takes is judged against the memory left
// before it is made: for a pipe at each growth, the room doubling, for a
// regular file at once for its size. Under a cap on the address space, so
// that the outcome is the same on every machine.
TEST_F(ReadOnlyUnits, RoomBeyondTheMemoryLeftIsRefusedAsTheFileIsRead) {
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than this limit";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kLeft = 32 * kMiB;
  struct Case {
    const char* name;
    bool pipe;
    std::uint64_t bytes;
    bool fits;
  };
  const Case cases[] = {
      {"a pipe that fits", true, 3 * kMiB, true},
      {"a pipe beyond the memory left", true, 96 * kMiB, false},
      {"a regular file that fits", false, 3 * kMiB, true},
      {"a regular file beyond the memory left", false, 64 * kMiB, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "in" + std::to_string(++k);
    std::optional<testing_support::PipeFeed> feed;
    if (c.pipe) {
      feed.emplace(name, c.bytes, "1.5 2.5\n");
      ASSERT_TRUE(feed->started());
    } else {
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // sparse: no disk taken
      ASSERT_TRUE(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(c.bytes)) == 0 && ::close(fd) == 0);
    }
    std::string why;
    int code = 0;
    {
      const testing_support::AddressSpaceLeft little(kLeft);
      code = open_unit(7, name, "OLD", "ASIS", "READ", why);
    }
    if (c.fits) {
      EXPECT_EQ(code, kIoOk) << why;
      close_unit_status(7);
      if (feed) {
        EXPECT_TRUE(feed->all_written());
      }
      continue;
    }
    EXPECT_EQ(code, kErrMemory);
    EXPECT_FALSE(unit_in_use(7));
    const std::optional<Refusal> r = refusal_of(why, name);
    ASSERT_TRUE(r) << why;
    EXPECT_LE(r->have * kMiB, kLeft);
    EXPECT_LT(r->have, r->need);
    if (c.pipe) {
      // Refused when the room was to double: more than what was held had come.
      EXPECT_TRUE(r->more) << why;
      EXPECT_EQ(r->need * kMiB, 2 * r->bytes) << why;
      EXPECT_FALSE(feed->all_written());
    } else {
      EXPECT_FALSE(r->more) << why;
      EXPECT_EQ(r->bytes, c.bytes);
      EXPECT_EQ(r->need, 64u);
    }
  }
  // open_or_fail ends the run with the refusal as one line on standard output.
  testing_support::PipeFeed feed("last", 96 * kMiB, "1 2\n");
  const testing_support::ChildEnd end = testing_support::run_in_child([] {
    const testing_support::AddressSpaceLeft little(kLeft);
    open_or_fail(7, "last", "OLD", "ASIS", "READ");
  });
  EXPECT_EQ(end.status, 1);
  EXPECT_TRUE(end.out.starts_with(" ERROR: The file last of more than ") && end.out.ends_with(" MiB are available.\n"))
      << end.out;
  EXPECT_FALSE(feed.all_written());
}

}  // namespace
