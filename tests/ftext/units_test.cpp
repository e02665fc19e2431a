// The unit/file layer and free-form reads from files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <bit>
#include <cmath>

#include "core/stop.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/listread.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"
#include "tests/common/stops.h"

namespace {

using testing_support::read_file;
using testing_support::stops;
using testing_support::write_file;
using namespace ftext;

class Units : public testing_support::ScratchDir {
 protected:
  void TearDown() override {
    for (int u = 7; u <= 20; ++u) close_unit_status(u);
    ScratchDir::TearDown();
  }
};

TEST_F(Units, LinesEndWithLfOrCrLfAndALastLineNeedsNoEnd) {
  write_file("a", "one\r\ntwo\n\nlast");
  ASSERT_EQ(open_unit(7, "a  ", "OLD", "REWIND", "READ"), kIoOk);
  std::string l;
  std::vector<std::string> got;
  while (read_line(7, l) == kIoOk) got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "last"}));
  EXPECT_EQ(read_line(7, l), kEnd);
  // After the end, one step back stands before the end again.
  backspace(7);
  EXPECT_EQ(read_line(7, l), kEnd);
  rewind(7);
  EXPECT_EQ(read_line(7, l), kIoOk);
  EXPECT_EQ(l, "one");
}

TEST_F(Units, AByteOrderMarkAtTheStartIsNoText) {
  write_file("a", "\xEF\xBB\xBF#x\n2\n");
  write_file("b", "\xEF\xBB\xBF");
  write_file("c", "x\xEF\xBB\xBF\n");
  ASSERT_EQ(open_unit(7, "a", "OLD", "ASIS", "READ"), kIoOk);
  ASSERT_EQ(open_unit(8, "b", "OLD", "ASIS", "READ"), kIoOk);
  ASSERT_EQ(open_unit(9, "c", "OLD", "ASIS", "READ"), kIoOk);
  std::string l;
  char ch = 0;
  EXPECT_EQ(read_char(7, ch), kIoOk);
  EXPECT_EQ(ch, '#');
  backspace(7);  // back to the start of the text, not into the mark
  EXPECT_EQ(read_line(7, l), kIoOk);
  EXPECT_EQ(l, "#x");
  read_line(7, l);
  backspace(7);
  backspace(7);
  EXPECT_EQ(read_line(7, l), kIoOk);
  EXPECT_EQ(l, "#x");
  rewind(7);
  EXPECT_EQ(read_line(7, l), kIoOk);
  EXPECT_EQ(l, "#x");
  EXPECT_EQ(read_line(8, l), kEnd);  // a mark alone is an empty file
  EXPECT_EQ(read_line(9, l), kIoOk);  // only at the very start
  EXPECT_EQ(l, "x\xEF\xBB\xBF");
}

TEST_F(Units, BackspaceReturnsToTheLineJustReadOrTheCurrentOne) {
  write_file("a", "ab\ncd\n");
  ASSERT_EQ(open_unit(7, "a", "OLD"), kIoOk);
  std::string l;
  read_line(7, l);
  backspace(7);
  read_line(7, l);
  EXPECT_EQ(l, "ab");
  char c;
  EXPECT_EQ(read_char(7, c), kIoOk);
  EXPECT_EQ(c, 'c');
  backspace(7);  // mid-line: back to the start of this line
  read_line(7, l);
  EXPECT_EQ(l, "cd");
  backspace(7);
  backspace(7);
  read_line(7, l);
  EXPECT_EQ(l, "ab");
}

TEST_F(Units, CharacterReadsTellLineEndFromFileEnd) {
  write_file("a", "x y\r\nz");
  ASSERT_EQ(open_unit(7, "a", "OLD"), kIoOk);
  std::string seq;
  char c;
  for (int k = 0; k < 8; ++k) {
    const int code = read_char(7, c);
    seq += code == kIoOk ? std::string(1, c) : code == kEor ? "|" : "$";
  }
  EXPECT_EQ(seq, "x y|z|$$");
  rewind(7);
  std::string four;
  EXPECT_EQ(read_chars(7, 2, four), kIoOk);
  EXPECT_EQ(four, "x ");
  EXPECT_EQ(read_chars(7, 4, four), kEor);
  EXPECT_EQ(four, "y");
}

TEST_F(Units, OpenStatusesAndInquiries) {
  EXPECT_EQ(open_unit(7, "missing", "OLD"), kErrNotFound);
  EXPECT_EQ(open_unit(7, "missing", "UNKNOWN", "REWIND", "READ"), kErrNotFound);
  EXPECT_EQ(open_unit(7, ".", "UNKNOWN"), kErrOpen);  // a directory
  EXPECT_EQ(open_unit(7, std::string_view("a\0b", 3), "UNKNOWN"), kErrOpen);
  EXPECT_EQ(open_unit(7, "x", "SOMETIMES"), kErrBadWord);
  EXPECT_FALSE(unit_in_use(7));
  EXPECT_TRUE(unit_in_use(5));
  EXPECT_TRUE(unit_in_use(6));
  ASSERT_EQ(open_unit(7, "made", "unknown", "rewind", "readwrite"), kIoOk);
  EXPECT_TRUE(file_exists("made"));
  EXPECT_EQ(unit_of_file("./made"), 7);
  EXPECT_EQ(name_of_unit(7), "made");
  EXPECT_EQ(open_unit(8, "made"), kErrOpen);  // one file, one unit
  close_unit(7);
  EXPECT_FALSE(unit_of_file("made").has_value());
  write_file("new", "x");
  EXPECT_EQ(open_unit(8, "new", "NEW"), kErrExists);
}

TEST_F(Units, WritesReplaceCutAndAppend) {
  write_file("f", "old content\nmore\n");
  ASSERT_EQ(open_unit(7, "f", "REPLACE", "REWIND", "WRITE"), kIoOk);
  write_piece(7, "a");
  write_piece(7, "b");
  end_record(7);
  close_unit(7);
  EXPECT_EQ(read_file("f"), "ab\n");

  write_file("g", "1\n2\n3\n");
  ASSERT_EQ(open_unit(7, "g", "OLD"), kIoOk);
  std::string l;
  read_line(7, l);
  write_line(7, "new");  // a sequential write ends the file after it
  close_unit(7);
  EXPECT_EQ(read_file("g"), "1\nnew\n");

  write_file("h", "1\n2");
  ASSERT_EQ(open_unit(7, "h", "OLD", "APPEND"), kIoOk);
  write_line(7, "3");
  close_unit(7);
  EXPECT_EQ(read_file("h"), "1\n2\n3\n");
}

// Files of several MiB are handed to the disk as they are written; what
// the file holds is still every byte in order, also when it is rewritten
// from its start and when it is read back.
TEST_F(Units, LargeFilesFlushedAsTheyAreWrittenKeepEveryByte) {
  std::string want;
  ASSERT_EQ(open_unit(7, "big", "REPLACE", "REWIND", "READWRITE"), kIoOk);
  for (int i = 0; i < 60000; ++i) {
    const std::string line = std::to_string(i) + std::string(40, 'x');
    write_line(7, line);
    want += line + "\n";
  }
  rewind(7);
  std::string first;
  ASSERT_EQ(read_line(7, first), kIoOk);
  EXPECT_EQ(first, "0" + std::string(40, 'x'));
  rewind(7);
  write_lines(7, want.substr(0, 1500000), 0);  // cut at the start, then past the first MiB again
  close_unit(7);
  EXPECT_EQ(read_file("big"), want.substr(0, 1500000));
}

// A unit keeps no copy of what it writes at the end of its file; reading,
// stepping back and rewriting take the bytes back from the file.
TEST_F(Units, WrittenTextReadsBackAfterRewindAndStepBack) {
  write_file("w", "kept\n");
  ASSERT_EQ(open_unit(7, "w", "OLD", "APPEND", "READWRITE"), kIoOk);
  write_line(7, "one");
  write_piece(7, "tw");
  write_piece(7, "o");
  end_record(7);
  write_piece(7, "three");  // no line end yet
  rewind(7);
  std::string l;
  std::vector<std::string> got;
  while (read_line(7, l) == kIoOk) got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"kept", "one", "two", "three"}));
  backspace(7);  // before the end again
  backspace(7);  // to the start of "three"
  write_line(7, "2");  // cuts the file after the line written
  write_line(7, "3");
  backspace(7);
  ASSERT_EQ(read_line(7, l), kIoOk);
  EXPECT_EQ(l, "3");
  EXPECT_EQ(read_line(7, l), kEnd);
  write_line(7, "4");
  close_unit(7);
  EXPECT_EQ(read_file("w"), "kept\none\ntwo\n2\n3\n4\n");

  // An existing file opened for reading and writing: read, then rewritten
  // from its start (after its byte-order mark); or rewritten at once.
  write_file("v", "\xEF\xBB\xBFold\nlast");
  ASSERT_EQ(open_unit(8, "v", "OLD", "REWIND", "READWRITE"), kIoOk);
  got.clear();
  while (read_line(8, l) == kIoOk) got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"old", "last"}));
  rewind(8);
  write_line(8, "new");
  rewind(8);
  ASSERT_EQ(read_line(8, l), kIoOk);
  EXPECT_EQ(l, "new");
  EXPECT_EQ(read_line(8, l), kEnd);
  close_unit(8);
  EXPECT_EQ(read_file("v"), "\xEF\xBB\xBFnew\n");
  write_file("u", "a\nb");
  ASSERT_EQ(open_unit(8, "u", "UNKNOWN", "REWIND", "READWRITE"), kIoOk);
  write_piece(8, "c");
  rewind(8);
  ASSERT_EQ(read_line(8, l), kIoOk);
  EXPECT_EQ(l, "c");
  EXPECT_EQ(read_line(8, l), kEnd);
  close_unit(8);
  EXPECT_EQ(read_file("u"), "c");
}

TEST_F(Units, FreeFormReadsContinueOverLinesAndSkipTheRest) {
  write_file("d", "# skip\n1.0 2.0 surplus words\n\n3.0\n4.0, 5d0\n6 7 8\n");
  ASSERT_EQ(open_unit(7, "d", "OLD"), kIoOk);
  std::string l;
  read_line(7, l);
  double a = 0, b = 0, c = 0, d = 0;
  read_list(7, {&a, &b});
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 2.0);
  read_list(7, {&c, &d});  // the blank line is no value; the read goes on
  EXPECT_EQ(c, 3.0);
  EXPECT_EQ(d, 4.0);
  std::int32_t i = 0;
  read_list(7, {&i});
  EXPECT_EQ(i, 6);
  EXPECT_EQ(read_list_status(7, {&a}), kEnd);
}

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

TEST(Printable, ControlBytesAndBrokenUtf8AreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"\x1b[2J", "\\x1b[2J"},                 // a terminal escape
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 text stays
      {"\xC2\x9B", "\\xc2\\x9b"},             // a C1 control in UTF-8
      {"\xC0\xAF\xFF\xE2\x82", "\\xc0\\xaf\\xff\\xe2\\x82"},  // overlong, invalid, cut short
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(Excerpt, AQuotedTokenIsCutAtEightyBytesAndGivesItsLength) {
  const std::string eighty(80, '7');
  const struct {
    std::string in, out;
  } cases[] = {
      {eighty, eighty},  // up to the limit: whole
      {eighty + "8", eighty + "... (81 bytes in all)"},
      {std::string(79, 'a') + "\xC3\xA9z", std::string(79, 'a') + "... (82 bytes in all)"},  // no half character
      {std::string(1000, '\0'), [] {
         std::string s;
         for (int k = 0; k < 80; ++k) s += "\\x00";
         return s + "... (1000 bytes in all)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.in), c.out);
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

TEST(ListLine, BlanksBetweenItemsButNotBetweenTexts) {
  EXPECT_EQ(list_line({"Point ", 100, " of ", 250}), " Point          100  of          250");
  EXPECT_EQ(list_line({"a", "b", Logical{true}, -5}), " ab T          -5");
  EXPECT_EQ(list_line({"ERROR: x"}), " ERROR: x");
}

TEST(EditFormatText, ABadFormatTextStops) {
  EXPECT_FALSE(EditFormat::valid("(I)"));
  EXPECT_FALSE(EditFormat::valid("I5"));
  EXPECT_TRUE(EditFormat::valid("( 2(1x, e20.10) )"));
  EXPECT_TRUE(stops([] { EditFormat("(Q5)"); }, 1, "Edit format (Q5): unknown edit descriptor at column 2\n"));
}

}  // namespace
