// datafile/array2.h, iomod_*.h, libout.h, m_errormod.h, m_iofiles.h,
// m_iomod.h, m_padio.h, str.h.
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/onebased.h"
#include "datafile/array2.h"
#include "datafile/iomod_origins.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "datafile/m_padio.h"
#include "datafile/str.h"
#include "entrypoints.h"
#include "ftext/units.h"

namespace entrypoints {

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// Builds the slot types that the readers and writers take, each pairing a position with a target
// or source. Checks their deduced element types, sizes and ordering helpers without touching any
// file.
void arrays_and_slots() {
  // A 2 by 3 table filled with 1.0, indexed (row, column) from 1. t(2, 3) is the last element, and
  // column(3)(2) reaches the same element through a column view.
  datafile::Array2<double> t(2, 3, 1.0);
  t(2, 3) = 5;
  const datafile::Array2<double>& ct = t;
  check(t.rows() == 2 && t.cols() == 3 && !t.empty() && ct(2, 3) == 5 && t.column(3)(2) == 5 &&
            ct.column(1)(1) == 1 && t.data() == ct.data(),
        "Array2");
  // Only the new row count is checked after the resize.
  t.resize(1, 1);
  check(t.rows() == 1, "Array2::resize");

  // A Complex value takes two words. There are 10 positions and 6 element types.
  check(m_iomod::type_word(m_iomod::ElementType::DComplex) == "DComplex" &&
            m_iomod::words_per_value(m_iomod::ElementType::Complex) == 2 && m_iomod::kPositions == 10 &&
            m_iomod::kElementTypes == 6,
        "type_word, words_per_value");
  std::int32_t i = 0;
  float f = 0;
  double d = 0;
  cf c;
  cd z;
  std::string s;
  // Each ReadValue takes its element type from the pointer it holds. A TextField of width 3 over a
  // string still has type String, as 748 checks.
  const std::vector<m_iomod::ReadValue> reads = {{1, &i}, {2, &f}, {3, &d}, {4, &c}, {5, &z}, {6, &s},
                                                 {7, m_iomod::TextField(&s, 3)}};
  check(reads[6].type() == m_iomod::ElementType::String, "ReadValue");
  // The positions are listed out of order (2 before 1) so that in_visiting_order has something to
  // sort. A string_view, a const char* and a std::string are all accepted, and 1.5f gives Real.
  const std::vector<m_iomod::WriteValue> writes = {{2, std::int32_t{1}}, {1, 1.5f},           {3, 2.5},
                                                   {4, cf(1, 2)},        {5, cd(3, 4)},         {6, std::string_view("a")},
                                                   {7, "b"},             {8, std::string("c")}};
  check(writes[1].type() == m_iomod::ElementType::Real, "WriteValue");
  std::vector<double> col(3);
  core::Array1<std::int32_t> icol(3);
  std::array<float, 3> fcol{};
  std::vector<std::string> scol(3);
  // Columns can be built from a vector, an Array1, a std::array or a Span1. size() is the length
  // of the container, here 3.
  const std::vector<m_iomod::ReadColumn> columns = {
      {1, col}, {2, icol}, {3, fcol}, {4, scol}, {5, m_iomod::TextColumn{core::Span1<std::string>(scol), 4}},
      {6, core::Span1<double>(col)}};
  check(columns[0].size() == 3 && columns[4].type() == m_iomod::ElementType::String, "ReadColumn");
  const std::vector<m_iomod::WriteColumn> wcolumns = {{1, col}, {2, icol}, {3, scol}};
  check(wcolumns[2].size() == 3, "WriteColumn");

  // The visiting order: by position, then by type.
  const auto order = m_iomod::in_visiting_order(std::span<const m_iomod::WriteValue>(writes), "entrypoints");
  check(order.size() == 8 && order[0]->position == 1, "in_visiting_order of WriteValue");
  check(m_iomod::in_visiting_order(std::span<const m_iomod::ReadValue>(reads), "entrypoints").size() == 7,
        "in_visiting_order of ReadValue");
  check(m_iomod::in_visiting_order(std::span<const m_iomod::ReadColumn>(columns), "entrypoints").size() == 6,
        "in_visiting_order of ReadColumn");
  check(m_iomod::in_visiting_order(std::span<const m_iomod::WriteColumn>(wcolumns), "entrypoints").size() == 3,
        "in_visiting_order of WriteColumn");
  // Each list has exactly one slot at position 1, so the result is the address of that slot.
  check(m_iomod::last_at_position_one(std::span<const m_iomod::ReadColumn>(columns)) == &columns[0] &&
            m_iomod::last_at_position_one(std::span<const m_iomod::WriteColumn>(wcolumns)) == &wcolumns[0],
        "last_at_position_one");
  // visit_slots calls the lambda in visiting order: position 1 first, position 8 last.
  std::vector<int> visited;
  m_iomod::visit_slots(std::span<const m_iomod::WriteValue>(writes), "entrypoints",
                       [&](const m_iomod::WriteValue& v) { visited.push_back(v.position); });
  check(visited.front() == 1 && visited.back() == 8, "visit_slots");
  m_iomod::check_slot_position(3, "entrypoints");
  // 11 is beyond kPositions (10), so the check stops with status 1, while 3 at 780 passes.
  check(stop_status([] { m_iomod::check_slot_position(11, "entrypoints"); }) == 1, "check_slot_position");
}

// Writes rows.dat as a header and two rows in section 1, then two columns in section 2. Reads it
// back by value, by column and by header. Then writes and reads hd.dat word by word through its
// unit and ends with the error paths.
void writes_and_reads() {
  const std::vector<double> e = {1.0, 2.0, 3.0};
  const std::vector<std::int32_t> n = {4, 5, 6};
  const std::vector<std::string> hdr = {"# entrypoints"};
  const std::vector<std::string> labels = {"e", "n"};
  // NewSection with headers starts section 1 with the line "# entrypoints". The call at 792, with
  // no options, adds the row (3, 0.25) after it.
  m_iomod::WriteData("rows.dat", {{1, std::int32_t{2}}, {2, 0.5}},
                     {.headers = core::Span1<const std::string>(hdr), .NewSection = true});
  const std::vector<m_iomod::WriteValue> more = {{1, std::int32_t{3}}, {2, 0.25}};
  m_iomod::WriteData("rows.dat", std::span<const m_iomod::WriteValue>(more));
  // Starts section 2 with column labels. The call at 796 writes the same columns again after them.
  m_iomod::WriteArrayData("rows.dat", {{1, e}, {2, n}},
                          {.columnlabels = core::Span1<const std::string>(labels), .NewSection = true});
  const std::vector<m_iomod::WriteColumn> cols = {{1, e}, {2, n}};
  m_iomod::WriteArrayData("rows.dat", std::span<const m_iomod::WriteColumn>(cols));
  m_iomod::CloseFl("rows.dat");

  // After CloseFl, reading starts from the beginning of the file again, so the first row (2, 0.5)
  // is read.
  std::int32_t k = 0;
  double v = 0;
  m_iomod::ValueOrigins origins;
  m_iomod::ReadData("rows.dat", {{1, &k}, {2, &v}}, {.origins = &origins});
  // origins keeps the token exactly as written, so 0.5 appears as "0.5000000000E+00" at row 1,
  // position 2.
  check(k == 2 && v == 0.5 && origins.rows() == 1 && origins.values() == 2 && origins.at(1, 2).text == "0.5000000000E+00",
        "ReadData, ValueOrigins");
  const std::vector<m_iomod::ReadValue> next = {{1, &k}, {2, &v}};
  // The next ReadData continues with the following row, which gives k == 3.
  m_iomod::ReadData("rows.dat", std::span<const m_iomod::ReadValue>(next));
  check(k == 3, "ReadData of a span");
  std::vector<double> re(3);
  std::vector<std::int32_t> rn(3);
  int nread = 0;
  bool end = false;
  // Section 2 holds three rows, so NRead is 3 and both columns come back equal to what was
  // written.
  m_iomod::ReadArrayData("rows.dat", {{1, re}, {2, rn}}, {.Section = 2, .EndOfSection = &end, .NRead = &nread});
  check(re == e && rn == n && nread == 3, "ReadArrayData");
  const std::vector<m_iomod::ReadColumn> rcols = {{1, re}, {2, rn}};
  m_iomod::ReadArrayData("rows.dat", std::span<const m_iomod::ReadColumn>(rcols));
  check(re == e, "ReadArrayData of a span");
  // ReadToSection moves to section 2 before ReadHeaders fills line, with 1000 as the line limit.
  m_iomod::ReadToSection("rows.dat", 2);
  std::string line;
  m_iomod::ReadHeaders("rows.dat", line, 1000);
  check(line.find('1') != std::string::npos, "ReadToSection, ReadHeaders");
  m_iomod::ReadToSection("rows.dat", 1);
  std::vector<std::string> comments(3);
  std::string_view row;
  // The header lines go into comments through a TextList, and the returned line is a view.
  m_iomod::ReadHeaders("rows.dat", row, 1000, {.headers = m_iomod::TextList{core::Span1<std::string>(comments)}});
  check(!row.empty(), "ReadHeaders into a view");
  m_iomod::ReadToSection("rows.dat", 1);
  // The registry record for the file, found by its index. This ReadHeaders overload also returns
  // the whole line, which here equals row.
  const m_iofiles::IOFile& record = m_iofiles::filestack(m_iofiles::indexiofile("rows.dat"));
  std::string_view whole;
  m_iomod::ReadHeaders("rows.dat", record, row, 1000, {}, &whole);
  check(row == whole, "ReadHeaders of a record");
  m_iomod::ReadToSection("rows.dat", 1);
  // Directly after moving to section 1 the next line is not data. After ReadHeaders, at 834, it
  // is.
  check(!m_iomod::NextLineIsData("rows.dat"), "NextLineIsData before the header block");
  m_iomod::ReadHeaders("rows.dat", line, 1000);
  check(m_iomod::NextLineIsData("rows.dat"), "NextLineIsData after the first row");
  check(m_iomod::numberoflines("rows.dat") > 0, "numberoflines");
  // Only two sections were written, so asking for section 9 ends at end of file.
  m_iomod::ReadToSection("rows.dat", 9);
  check(m_iomod::endoffile("rows.dat"), "ReadToSection past the last section, endoffile");
  m_iomod::CloseFl("rows.dat");

  // Word by word, on a unit of the registry.
  m_iomod::WriteData("hd.dat", {{1, std::int32_t{5}}, {2, std::int32_t{6}}}, {.WriteHD = true});
  // Closed and reopened for reading, so that the unit number from the registry can be read line by
  // line with the unit calls.
  m_iomod::CloseFl("hd.dat");
  m_iomod::openfl("hd.dat", {.Status = "OLD", .Action = "READ"});
  int unit = 0;
  m_iofiles::GetIOFileInfo("hd.dat", {.UnitNumber = &unit});
  std::string hdline;
  // Skips lines until the one starting "#HD#", which WriteHD wrote. backspace then steps back, so
  // that StripHDLine reads that line itself.
  while (ftext::read_line(unit, hdline) == 0 && !hdline.starts_with("#HD#")) {
  }
  ftext::backspace(unit);
  bool comment = false, eor = false, eof = false;
  m_iomod::StripHDLine(unit, comment, eor, eof);
  std::string word;
  std::int32_t nchars = 0;
  // The first word after the header line is the first value written, 5: one character, reported in
  // nchars.
  m_iomod::readnextword(unit, word, 40, nchars, comment, eor, eof, "!");
  check(word == "5" && nchars == 1, "StripHDLine, readnextword");
  m_iomod::CloseFl("hd.dat");
  // With a file name, a routine name and error code 1 the call returns. With all fields left at
  // their defaults, at 858, it stops with status 1.
  m_iomod::ReadError({.FileName = "rows.dat", .RoutineName = "entrypoints", .ErrorCode = 1});
  check(stop_status([] { m_iomod::ReadError({}); }) == 1, "ReadError");
  check(stop_status([] { m_iomod::refuse_cut("rows.dat", 3, m_iomod::Cut::kValueAtWord, 80); }) == 1,
        "refuse_cut");
  // "ALL" closes every file still open, including rows.dat from 838.
  m_iomod::CloseFl("ALL");
  check(!m_iomod::kQuoteName.empty(), "kQuoteName");
}

// Each 2D writer adds a table to tables.dat. They are read back as sections 1 to 6 in writing
// order, so each writer starts its own section.
void tables() {
  datafile::Array2<double> d(2, 2, 1.5);
  datafile::Array2<float> r(2, 2, 2.5f);
  datafile::Array2<std::int32_t> i(2, 2, 3);
  datafile::Array2<cf> c(2, 2, cf(1, 2));
  datafile::Array2<cd> z(2, 2, cd(3, 4));
  datafile::Array2<std::string> s(2, 2, "w");
  const std::vector<std::string> hdr = {"# a table"};
  // Only the first table gets a header line.
  m_iomod::writedouble2d("tables.dat", d, {.headers = core::Span1<const std::string>(hdr)});
  m_iomod::WriteReal2D("tables.dat", r);
  m_iomod::WriteInt2D("tables.dat", i);
  m_iomod::WriteComplex2D("tables.dat", c);
  m_iomod::WriteDComplex2D("tables.dat", z);
  m_iomod::WriteString2D("tables.dat", s);
  m_iomod::CloseFl("tables.dat");
  datafile::Array2<double> d2(2, 2);
  datafile::Array2<float> r2(2, 2);
  datafile::Array2<std::int32_t> i2(2, 2);
  datafile::Array2<cf> c2(2, 2);
  datafile::Array2<cd> z2(2, 2);
  datafile::Array2<std::string> s2(2, 2);
  int nr = 0, nc = 0;
  m_iomod::readdouble2d("tables.dat", d2, nr, nc, {.Section = 1});
  m_iomod::readreal2d("tables.dat", r2, nr, nc, {.Section = 2});
  m_iomod::readint2d("tables.dat", i2, nr, nc, {.Section = 3});
  m_iomod::readcomplex2d("tables.dat", c2, nr, nc, {.Section = 4});
  m_iomod::readdcomplex2d("tables.dat", z2, nr, nc, {.Section = 5});
  // The width 3 pads "w" to "w  ", as the check at 894 expects.
  m_iomod::readstring2d("tables.dat", s2, nr, nc, {.Section = 6}, 3);
  // Each table is checked at a different element to cover several index pairs.
  check(d2(2, 2) == 1.5 && r2(1, 2) == 2.5f && i2(2, 1) == 3 && c2(1, 1) == cf(1, 2) && z2(2, 2) == cd(3, 4) &&
            s2(1, 1) == "w  ",
        "the Write2D and read2d members");
  m_iomod::CloseFl("tables.dat");
}

// Works the file registry: add, look up, set and get info, list, error entries, print and delete.
// Then works the error messages, with library output caught by a Capture.
void registry_and_errors() {
  // At most 100 files and 1000 sections per file.
  check(m_iofiles::kMaxFiles == 100 && m_iofiles::kMaxSections == 1000, "registry limits");
  // Adding the same name a second time fails.
  check(m_iofiles::addiofile("registry.dat") && !m_iofiles::addiofile("registry.dat"), "addiofile");
  const int at = m_iofiles::indexiofile("registry.dat");
  check(at >= 1 && m_iofiles::NFiles() >= 1, "indexiofile, NFiles");
  // The format is given as "pad" and read back as "PAD" at 908.
  m_iofiles::setiofileinfo("registry.dat", {.UnitNumber = 33, .FileFormat = "pad", .NSections = 1});
  int unit = 0;
  std::string format;
  m_iofiles::GetIOFileInfo("registry.dat", {.UnitNumber = &unit, .FileFormat = &format});
  check(unit == 33 && format == "PAD", "setiofileinfo, GetIOFileInfo");
  check(!m_iofiles::readingnewsection("registry.dat", 1) && m_iofiles::writingnewsection("registry.dat", "Int"),
        "readingnewsection, writingnewsection");
  int n = 0;
  // Sized to kMaxFiles so that every registry slot fits. The registry index is one-based, so the
  // name sits at at - 1.
  std::vector<std::string> names(m_iofiles::kMaxFiles);
  std::vector<int> units(m_iofiles::kMaxFiles);
  m_iofiles::GetFileStackInfo(n, core::Span1<std::string>(names), core::Span1<int>(units));
  check(n == m_iofiles::NFiles() && names[static_cast<std::size_t>(at - 1)] == "registry.dat", "GetFileStackInfo");
  m_iofiles::IOFile copy;
  m_iofiles::copyiofile(copy, m_iofiles::filestack(at));
  m_iofiles::initiofile(copy, "other.dat");
  check(copy.FileName == "other.dat", "copyiofile, initiofile");
  // ArrayTooSmall is the first error kind of a file, index 1.
  check(m_iofiles::indexioerror("registry.dat", "ArrayTooSmall") == 1, "indexioerror");
  const std::vector<std::string> lines = {"too small"};
  m_iofiles::setioerrorinfo("registry.dat", "ArrayTooSmall",
                            {.message = core::Span1<const std::string>(lines), .ErrorAction = "WARN", .IsSet = true});
  bool set = false;
  int nmessages = 0;
  m_iofiles::getioerrorinfo("registry.dat", "ArrayTooSmall", {.IsSet = &set, .NMessages = &nmessages});
  check(set && nmessages == 1, "setioerrorinfo, getioerrorinfo");
  {
    // Catches the text printed within this block, so the check can see that the print calls wrote
    // something.
    libout::Capture out;
    m_iofiles::printiofileinfo(m_iofiles::filestack(at));
    m_iofiles::printfilestackinfo();
    check(!out.text().empty(), "printiofileinfo, printfilestackinfo");
  }
  check(m_iofiles::deleteiofile("registry.dat"), "deleteiofile");

  libout::Capture out;
  // Error state is reset here and again at 963, so none of it carries over to other groups.
  m_errormod::reset_module_state();
  m_errormod::errorsm("entrypoints: a message", 0);
  m_errormod::errorsm("entrypoints: the last line", 1);
  const std::vector<std::string> messages = {"one", "two"};
  m_errormod::errormm(core::Span1<const std::string>(messages));
  m_errormod::checkallocation(0, "no failure");
  m_errormod::ErrorType warn;
  warn.ErrorName = "w";
  warn.message(1) = "warned";
  warn.NMessages = 1;
  warn.ErrorAction = "WARN";
  warn.IsSet = true;
  // A set error with action WARN makes checkerror answer true.
  check(m_errormod::checkerror(warn), "checkerror");
  const std::vector<m_errormod::ErrorType> none(2);
  m_errormod::checkerrors(core::Span1<const m_errormod::ErrorType>(none));
  m_errormod::seterrormessage("saved");
  check(m_errormod::errormessageisset(), "seterrormessage, errormessageisset");
  // errorsm with no arguments, fatal, and checkallocation with a nonzero status each stop with
  // status 1.
  check(stop_status([] { m_errormod::errorsm(); }) == 1, "errorsm");
  check(stop_status([] { m_errormod::fatal("entrypoints: fatal"); }) == 1, "fatal");
  check(stop_status([] { m_errormod::checkallocation(1, "entrypoints: allocation"); }) == 1, "checkallocation");
  // The message saved at 952 shows up in the captured output after those stops.
  check(out.text().find("saved") != std::string::npos, "the saved message");
  out.clear();
  check(out.text().empty(), "Capture::clear");
  libout::put_line("entrypoints: put_line");
  // put_line adds the newline.
  check(out.text() == "entrypoints: put_line\n", "put_line");
  check(stop_status([] { libout::stop_run(); }) == 1, "stop_run");
  m_errormod::reset_module_state();
}

// Each pad writer fills s and the matching reader parses it back. The single check at 996 compares
// every value read.
void packed() {
  std::string s;
  // With 10 as the second argument for both calls, 1.5 comes back exactly.
  m_padio::padx(1.5, 10, s);
  check(m_padio::unpadx(s, 10) == 1.5, "padx, unpadx");
  // The string is split so that the \x01 escape stops before b. Written as "a\x01b", the escape
  // would take b as a hex digit and become 0x1b.
  std::string dirty = "a\x01" "b";
  m_padio::sclean(dirty);
  check(dirty == "a b", "sclean");
  double d = 0;
  float f = 0;
  cd z;
  cf c;
  std::int32_t i = 0;
  std::string text;
  m_padio::wrpaddsc(s, 10, 2.5);
  m_padio::rdpaddsc(s, 10, d);
  m_padio::wrpadrsc(s, 10, 0.5f);
  m_padio::rdpadrsc(s, 10, f);
  // A complex value is written as two tokens with a blank between them, and
  // read as one word of the two back to back.
  const auto joined = [](std::string& t) { t.erase(t.find(' '), 1); };
  // joined removes the blank between the two parts before reading, since the reader takes them as
  // one word.
  m_padio::wrpadxsc(s, 10, cd(1, -1));
  joined(s);
  m_padio::rdpadxsc(s, 10, z);
  m_padio::wrpadcsc(s, 10, cf(2, 3));
  joined(s);
  m_padio::rdpadcsc(s, 10, c);
  m_padio::wrpadisc(s, -77);
  m_padio::rdpadisc(s, i);
  m_padio::wrpadssc(s, "word");
  // The width 6 pads "word" to "word  ".
  m_padio::rdpadssc(s, text, 6);
  check(d == 2.5 && f == 0.5f && z == cd(1, -1) && c == cf(2, 3) && i == -77 && text == "word  ",
        "the packed writers and readers");
}

// Checks the string helpers on small inputs with known results.
void fields() {
  std::string f = "  Ab c  ";
  // "  Ab c  " is 6 long up to its last non-blank: two blanks and "Ab c".
  check(str::istrln(f) == 6, "istrln");
  // The text moves left. Only its start is checked, since trailing blanks may remain.
  str::triml(f);
  check(f.starts_with("Ab c"), "triml");
  check(str::adjust_left("  x") == "x" && str::trim_right("x  ") == "x" && str::trimmed(" x ") == "x",
        "adjust_left, trim_right, trimmed");
  str::upper(f);
  check(f.starts_with("AB C"), "upper");
  str::lower(f);
  check(f.starts_with("ab c"), "lower");
  std::vector<std::string> words(4);
  int nwords = 4;
  // nwords is set before the call and updated by it. The two commas leave an empty second word
  // between a and b.
  str::bwords("a,,b c", nwords, core::Span1<std::string>(words));
  check(nwords == 4 && words[1].empty(), "bwords");
  nwords = 4;
  // With 3 as the last argument the same text gives 2 words, the first being "a,,".
  str::bwords2("a,,b c", nwords, core::Span1<std::string>(words), 3);
  check(nwords == 2 && words[0] == "a,,", "bwords2");
  std::array<std::string_view, 4> views;
  // With -1 and false, "x y" gives two views, and the second is "y".
  check(str::word_views("x y", views, -1, false) == 2 && views[1] == "y", "word_views");
  std::string tabs = "a\tb";
  // The tab becomes a single blank.
  str::untab(tabs);
  check(tabs == "a b", "untab");
  check(str::iscomm("# c") && !str::iscomm("1"), "iscomm");
}

}  // namespace

// Runs the groups in order, each closing the files it opened. The m_iofiles reset comes last.
void datafile_calls() {
  arrays_and_slots();
  writes_and_reads();
  tables();
  registry_and_errors();
  packed();
  fields();
  m_iofiles::reset_module_state();
}

}  // namespace entrypoints
