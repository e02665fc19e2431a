// ftext/format.h, iofail.h, listread.h, units.h.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entrypoints.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/listread.h"
#include "ftext/units.h"

namespace entrypoints {

namespace {

// The format I3,1X,F6.2,1X,A edits 7 as "  7", a blank, 2.5 as "  2.50", a blank and x as it is,
// giving the checked line; the brace-list and span forms must give the same text.
void formats() {
  const ftext::EditFormat f("(I3,1X,F6.2,1X,A)");
  const std::vector<ftext::FValue> values = {std::int64_t{7}, 2.5, std::string_view("x")};
  check(f.line({std::int64_t{7}, 2.5, std::string_view("x")}) == "  7   2.50 x", "EditFormat::line");
  check(f.line(std::span<const ftext::FValue>(values)) == "  7   2.50 x", "EditFormat::line of a span");
  check(f.records({std::int64_t{7}, 2.5, std::string_view("x")}).size() == 1, "EditFormat::records");
  check(f.records(std::span<const ftext::FValue>(values)).size() == 1, "EditFormat::records of a span");
  std::string out;
  // append_line puts no separator between lines, so two appends leave the two edited lines back to
  // back.
  f.append_line(out, {std::int64_t{1}, 0.5, std::string_view("y")});
  f.append_line(out, std::span<const ftext::FValue>(values));
  check(out == "  1   0.50 y  7   2.50 x", "EditFormat::append_line");
  std::string why;
  // valid reports a bad descriptor through the optional string, while constructing a format from
  // the same text stops with status 1.
  check(ftext::EditFormat::valid("(I3)") && !ftext::EditFormat::valid("(Q3)", &why) && !why.empty(),
        "EditFormat::valid");
  check(stop_status([] { ftext::EditFormat bad("(Q3)"); }) == 1, "EditFormat of a bad text");
  // The minimum-digit form pads 4 with zeros to 3 digits, then right-justifies that in width 5.
  check(ftext::edit_i(42, 5) == "   42" && ftext::edit_i_min(4, 5, 3) == "  004", "edit_i");
  // The extra last argument of edit_e asks for three exponent digits, so E+01 becomes E+001 and
  // the field is one wider.
  check(ftext::edit_f(1.25, 6, 2) == "  1.25" && ftext::edit_e(1.25, 11, 4) == " 0.1250E+01" &&
            ftext::edit_e(1.25, 12, 4, 3) == " 0.1250E+001",
        "edit_f, edit_e");
  check(ftext::edit_a("ab", 4) == "  ab", "edit_a");
  // rounded keeps 5 significant digits: 2584.123 gives 2584.1.
  check(ftext::shortest(0.1) == "0.1" && ftext::rounded(2584.123, 5) == "2584.1", "shortest, rounded");
  check(!ftext::memory_shortfall(3u << 20, 1u << 20).empty(), "memory_shortfall");
  const std::vector<ftext::ListItem> items = {std::int32_t{5}, std::string_view("a"), ftext::Logical{true}};
  // A list-directed 32-bit integer is right-justified in 12 columns.
  check(ftext::list_line({std::int32_t{5}}) == "           5", "list_line");
  check(!ftext::list_line(std::span<const ftext::ListItem>(items)).empty(), "list_line of a span");
}

void io_failures() {
  // I/O failures stop with status 2, unlike the status 1 of a bad format.
  check(stop_status([] { ftext::io_fail("f.dat", 3, "cannot read"); }) == 2, "io_fail");
  check(!ftext::reason(ENOENT).empty(), "reason");
  check(ftext::printable("a\x01") == "a\\x01", "printable");
  // A 200-byte text must come back shorter than it went in.
  check(ftext::excerpt(std::string(200, 'x')).size() < 200 && ftext::kExcerptBytes == 80, "excerpt");
}

void reads_of_texts() {
  double d = 0;
  float f = 0;
  std::int32_t i = 0;
  std::string s;
  // Targets are filled in order, so "3 2.5" puts 3 in i and 2.5 in d.
  const std::vector<ftext::ListTarget> targets = {&i, &d};
  check(ftext::read_list_text("3 2.5", std::span<const ftext::ListTarget>(targets)) == 0 && i == 3 && d == 2.5,
        "read_list_text of a span");
  // A text target of length 4 takes the quoted ab and pads it with blanks to "ab  ".
  check(ftext::read_list_text("'ab' 1.5", {ftext::TextTarget{&s, 4}, &f}) == 0 && s == "ab  " && f == 1.5f,
        "read_list_text");
  // read_plain accepts a D exponent; parse_real64 further down accepts an exponent sign with no
  // letter, so "1.0+2" is 100.
  check(ftext::read_plain("1.25d0", d) && d == 1.25, "read_plain of a double");
  check(ftext::read_plain("0.5", f) && f == 0.5f, "read_plain of a float");
  check(ftext::read_plain("-12", i) && i == -12, "read_plain of an integer");
  // The repeat form 2*4.5 fills the single target with 4.5.
  check(ftext::read_list_one("2*4.5", &d) == 0 && d == 4.5, "read_list_one");
  check(ftext::parse_int32("17", i) && i == 17, "parse_int32");
  check(ftext::parse_real32("1e1", f) && f == 10.0f, "parse_real32");
  check(ftext::parse_real64("1.0+2", d) && d == 100.0, "parse_real64");
}

// The file written here holds five records, "1 2.5", "'ab' 7", "x y", "3 4" and "last", and every
// read below depends on that order.
void units() {
  {
    // The lock over the unit table, taken by a host around several calls.
    const ftext::UnitsLock lock;
    check(ftext::UnitsLock::held(), "UnitsLock");
  }
  check(!ftext::UnitsLock::held(), "UnitsLock let go");
  const int u = 20;
  check(ftext::kIoOk == 0 && ftext::kEnd < 0 && ftext::kEor < 0 && ftext::kStdin == 5 && ftext::kStdout == 6,
        "unit constants");
  check(ftext::open_unit(u, "units.txt", "REPLACE", "ASIS", "WRITE") == 0, "open_unit");
  // Pieces join into one record until end_record, so the first record is "1 2.5".
  ftext::write_piece(u, "1 ");
  ftext::write_piece(u, "2.5");
  ftext::end_record(u);
  ftext::write_line(u, "'ab' 7");
  ftext::write_lines(u, "x y\n3 4\nlast\n", 3);
  ftext::close_unit(u);

  std::string why;
  check(ftext::open_unit(u, "units.txt", "OLD", "REWIND", "READ", why) == 0, "open_unit with a reason");
  check(ftext::unit_in_use(u) && ftext::file_exists("units.txt"), "unit_in_use, file_exists");
  check(ftext::unit_of_file("units.txt") == u && ftext::name_of_unit(u) == std::optional<std::string>("units.txt") &&
            ftext::unit_open_as(u, "units.txt"),
        "unit_of_file, name_of_unit, unit_open_as");
  std::int32_t i = 0;
  double d = 0;
  // Each list read here takes one whole record: the first gives 1 and 2.5, the next ab and 7.
  check(ftext::read_list_status(u, {&i, &d}) == 0 && i == 1 && d == 2.5, "read_list_status");
  std::string s;
  ftext::read_list(u, {ftext::TextTarget{&s}, &i});
  check(s == "ab" && i == 7, "read_list");
  ftext::rewind(u);
  const std::vector<ftext::ListTarget> two = {&i, &d};
  check(ftext::read_list_status(u, std::span<const ftext::ListTarget>(two)) == 0, "read_list_status of a span");
  ftext::rewind(u);
  std::vector<ftext::ValueSource> sources(2);
  ftext::read_list(u, std::span<const ftext::ListTarget>(two), std::span<ftext::ValueSource>(sources));
  check(sources[1].line == 1 && sources[1].text == "2.5", "read_list with sources");
  // "'ab' 7": a text is no integer.
  const ftext::ReadOutcome bad = ftext::read_list_outcome(u, std::span<const ftext::ListTarget>(two),
                                                          std::span<ftext::ValueSource>(sources));
  // The outcome form reads record 2 into an integer target without stopping and returns the error;
  // fail_list_read then stops with status 2 for that outcome.
  check(bad.code == ftext::kErrValue, "read_list_outcome");
  check(stop_status([&] { ftext::fail_list_read(u, std::span<const ftext::ListTarget>(two), bad); }) == 2,
        "fail_list_read");
  ftext::rewind(u);
  ftext::read_list(u, std::span<const ftext::ListTarget>(two));
  ftext::rewind(u);
  std::string line;
  // After a rewind the two line reads take records 1 and 2 whole, after which line_number reports
  // 3.
  check(ftext::read_line(u, line) == 0 && line == "1 2.5", "read_line");
  std::string_view view;
  check(ftext::read_line_view(u, view) == 0 && view == "'ab' 7", "read_line_view");
  check(ftext::line_number(u) == 3, "line_number");
  char c = 0;
  check(ftext::read_char(u, c) == 0 && c == 'x', "read_char");
  std::string chars;
  check(ftext::read_chars(u, 2, chars) == 0 && chars == " y", "read_chars");
  // After x and " y" are read from record 3, backspace returns to its start; peek_line does not
  // move, since skipping one character and the rest of that line then leads to "3 4".
  ftext::backspace(u);
  check(ftext::peek_line(u, view) == 0 && view == "x y", "backspace, peek_line");
  ftext::skip_chars(u, 1, false);
  ftext::skip_line(u);
  check(ftext::read_line_or_fail(u) == "3 4", "skip_chars, skip_line, read_line_or_fail");
  check(stop_status([&] { ftext::io_fail_unit(u, "entrypoints: io_fail_unit"); }) == 2, "io_fail_unit");
  check(ftext::close_unit_status(u) == 0, "close_unit_status");

  // open_or_fail is the open that stops on failure instead of returning a status.
  ftext::open_or_fail(u, "units.txt", "OLD", "REWIND", "READ");
  ftext::close_unit(u);
  const int fd = ::open("unit-on.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
  // open_unit_on attaches the unit to a descriptor already open, with the path and a second name
  // passed separately.
  check(fd >= 0 && ftext::open_unit_on(u, fd, "unit-on.txt", "shown.txt") == 0, "open_unit_on");
  ftext::write_line(u, "on");
  ftext::close_unit(u);
}

}  // namespace

void ftext_calls() {
  formats();
  io_failures();
  reads_of_texts();
  units();
}

}  // namespace entrypoints
