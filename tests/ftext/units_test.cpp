// The unit/file layer and free-form reads from files: lines, characters,
// steps back, opens and writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ftext/listread.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"
#include "tests/ftext/units_fixture.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;
using namespace ftext;
using ftext_test::Units;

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

}  // namespace
