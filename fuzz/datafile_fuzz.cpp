// The data-file readers: the input, less 12 control bytes, is a sectioned
// data file; the control bytes choose up to four reads of it in a row
// (ReadData, ReadArrayData, a member of the Read2D family or a scanner),
// each with its file type, section, comment set and sizes, so that each
// read starts where the one before left the file.
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datafile/array2.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_iomod.h"
#include "fuzz/harness.h"

namespace {

// Every read and scan names this one file, written once per input; the four operations, three
// control bytes each, make up the 12 control bytes, and kMaxValues bounds both the values of one
// read and the size of each Store array.
constexpr const char* kFile = "fuzz.dat";
constexpr int kOps = 4;
constexpr int kMaxValues = 4;

using cf = std::complex<float>;
using cd = std::complex<double>;

// One operation: three control bytes.
struct Op {
  // The low four bits of kind choose the operation in one() (0 to 15), and bits 4 to 7 are flags;
  // for example, kind 0x61 gives which() 1 (ReadArrayData) with the section and comment flags set.
  std::uint8_t kind, a, b;
  int which() const { return kind & 0x0f; }
  bool pad() const { return (kind & 0x10) != 0; }
  bool section() const { return (kind & 0x20) != 0; }
  bool comments() const { return (kind & 0x40) != 0; }
  bool extra() const { return (kind & 0x80) != 0; }
  // b % 6 gives 0 to 5, shifted to -1 to 4; for example, b = 13 gives 1, so section 0.
  int section_number() const { return static_cast<int>(b % 6) - 1; }  // -1 .. 4
  std::string_view comment_set() const {
    static constexpr std::string_view sets[] = {"", "#", "*!", "#!cC*", " ", "x"};
    // a % 6 reaches each of the six sets, the empty one included.
    return sets[a % 6];
  }
};

// Storage of every element type, for the values and columns of one read.
struct Store {
  std::array<std::int32_t, kMaxValues> i{};
  std::array<float, kMaxValues> f{};
  std::array<double, kMaxValues> d{};
  std::array<cf, kMaxValues> c{};
  std::array<cd, kMaxValues> z{};
  std::array<std::string, kMaxValues> s{};
  std::array<std::vector<std::int32_t>, kMaxValues> vi;
  std::array<std::vector<float>, kMaxValues> vf;
  std::array<std::vector<double>, kMaxValues> vd;
  std::array<std::vector<cf>, kMaxValues> vc;
  std::array<std::vector<cd>, kMaxValues> vz;
  std::array<std::vector<std::string>, kMaxValues> vs;
  std::array<std::string, 3> headers;
};

// Type of value k (0 .. 5) and count of values, from two bytes.
int count_of(std::uint8_t a) { return 1 + a % kMaxValues; }
// count_of uses the low two bits of a and type_of the bits above them. Because k adds 3 each step,
// one read alternates between two types: with a = 0 and b = 0, values 0 to 3 are int32, complex
// float, int32, complex float.
int type_of(const Op& op, int k) { return ((op.a >> 2) + 5 * (op.b >> 3) + 3 * k) % 6; }
// Positions 1, 2, ...; with `extra` the last one repeats the one before.
int position_of(const Op& op, int k, int n) { return (op.extra() && n > 1 && k == n - 1) ? k : k + 1; }

// Without pad, extra gives "txt" and no extra leaves FileType unset; with pad, the two spellings
// differ only in case.
std::optional<std::string_view> file_type(const Op& op) {
  if (!op.pad()) return op.extra() ? std::optional<std::string_view>("txt") : std::nullopt;
  return op.extra() ? "pad" : "PAD";
}

// Each ReadValue points into slot k of st, which outlives the call. A text field gets width 30
// when b is odd, else -1.
void read_data(const Op& op, Store& st) {
  const int n = count_of(op.a);
  std::vector<m_iomod::ReadValue> values;
  for (int k = 0; k < n; ++k) {
    const int p = position_of(op, k, n);
    switch (type_of(op, k)) {
      case 0: values.emplace_back(p, &st.i[k]); break;
      case 1: values.emplace_back(p, &st.f[k]); break;
      case 2: values.emplace_back(p, &st.d[k]); break;
      case 3: values.emplace_back(p, &st.c[k]); break;
      case 4: values.emplace_back(p, &st.z[k]); break;
      default: values.emplace_back(p, m_iomod::TextField(&st.s[k], (op.b & 1) ? 30 : -1)); break;
    }
  }
  // The bits of b also feed section_number and type_of, so the options here are not independent of
  // the values: bit 1 adds three headers of width 20, and bit 2 sets IgnoreNewSection.
  int end = 0;
  m_iomod::ReadDataOptions o;
  if (op.section()) o.Section = op.section_number();
  if (op.comments()) o.CommentChars = op.comment_set();
  o.EndOfSection = &end;
  o.FileType = file_type(op);
  if (op.b & 2) o.headers = m_iomod::TextList{core::Span1<std::string>(st.headers.data(), 3), 20};
  if (op.b & 4) o.IgnoreNewSection = 1;
  m_iomod::ReadData(kFile, values, o);
}

// rows = b % 17 gives 0 to 16; for example, b = 5 with extra and two columns gives lengths 5 and
// 4, while rows 0 leaves no short column.
void read_array_data(const Op& op, Store& st) {
  const int n = count_of(op.a);
  const int rows = op.b % 17;
  std::vector<m_iomod::ReadColumn> columns;
  for (int k = 0; k < n; ++k) {
    const int p = position_of(op, k, n);
    // With `extra`, the last column is one row short: a call the reader must refuse.
    const int len = (op.extra() && k == n - 1 && rows > 0) ? rows - 1 : rows;
    switch (type_of(op, k)) {
      case 0: st.vi[k].assign(len, 0); columns.emplace_back(p, st.vi[k]); break;
      case 1: st.vf[k].assign(len, 0); columns.emplace_back(p, st.vf[k]); break;
      case 2: st.vd[k].assign(len, 0); columns.emplace_back(p, st.vd[k]); break;
      case 3: st.vc[k].assign(len, {}); columns.emplace_back(p, st.vc[k]); break;
      case 4: st.vz[k].assign(len, {}); columns.emplace_back(p, st.vz[k]); break;
      default:
        // The vector is sized before data() is taken, since assign may move its storage.
        st.vs[k].assign(len, "");
        columns.emplace_back(p, m_iomod::TextColumn{core::Span1<std::string>(st.vs[k].data(), len), op.a & 1 ? 12 : -1});
        break;
    }
  }
  bool end = false;
  int nread = 0;
  m_iomod::ReadArrayDataOptions o;
  if (op.section()) o.Section = op.section_number();
  if (op.comments()) o.CommentChars = op.comment_set();
  o.EndOfSection = &end;
  o.NRead = &nread;
  o.FileType = file_type(op);
  // Bits 0 and 1 of a also set the count, so text width and AllowPartial move with it; for
  // example, a = 2 gives three columns, AllowPartial on and text width -1.
  o.AllowPartial = (op.a & 2) != 0;
  if (op.b & 0x80) o.headers = m_iomod::TextList{core::Span1<std::string>(st.headers.data(), 3)};
  m_iomod::ReadArrayData(kFile, columns, o);
}

template <class T, class Read>
void read_2d(const Op& op, Store& st, Read read, std::optional<int> width = std::nullopt) {
  // Each side is 0 to 8, so an empty array is possible; nrows and ncols receive what was read and
  // are not used afterwards.
  datafile::Array2<T> a(op.a % 9, op.b % 9);
  std::int32_t nrows = 0, ncols = 0;
  m_iomod::Read2DOptions o;
  if (op.section()) o.Section = op.section_number();
  if (op.comments()) o.CommentChars = op.comment_set();
  o.FileType = file_type(op);
  if (op.b & 0x80) o.headers = m_iomod::TextList{core::Span1<std::string>(st.headers.data(), 3), 8};
  // Only the string reader takes a width, so the call is chosen at compile time.
  if constexpr (std::is_same_v<T, std::string>) {
    read(kFile, a, nrows, ncols, o, width);
  } else {
    read(kFile, a, nrows, ncols, o);
  }
}

// Opens kFile for reading and asks the registry for its unit; cases 8 to 11 only need the file
// open and discard the number.
int unit_of_file() {
  m_iomod::openfl(kFile, {.Status = "OLD", .Action = "READ"});
  int unit = 0;
  m_iofiles::GetIOFileInfo(kFile, {.UnitNumber = &unit});
  return unit;
}

void scan(const Op& op, Store& st) {
  std::string line, word;
  switch (op.which()) {
    case 8: {
      unit_of_file();
      m_iomod::ReadHeadersOptions o;
      if (op.comments()) o.cmtchars = op.comment_set();
      if (op.extra()) o.headers = m_iomod::TextList{core::Span1<std::string>(st.headers.data(), 3), op.b % 4};
      if (op.b & 0x80) {
        std::string_view view;  // a view of the unit's copy of the line
        // The line count argument b % 250 - 2 ranges from -2 to 247, and the header count b % 4
        // may be 0.
        m_iomod::ReadHeaders(kFile, view, op.b % 250 - 2, o);
        line.assign(view);
      } else {
        m_iomod::ReadHeaders(kFile, line, op.b % 250 - 2, o);
      }
      break;
    }
    case 9: unit_of_file(); m_iomod::ReadToSection(kFile, op.section_number()); break;
    case 10:
      unit_of_file();
      m_iomod::NextLineIsData(kFile, op.comments() ? std::optional(op.comment_set()) : std::nullopt);
      break;
    case 11: unit_of_file(); m_iomod::numberoflines(kFile); break;
    case 12: {
      const int unit = unit_of_file();
      std::int32_t nchars = 0;
      bool comment = false, eor = false, eof = false;
      // The loop runs at most b % 8 + 1 times and stops at end of file. The width a % 90 - 2
      // ranges from -2 to 87, and the comment set is passed even when the comment flag is clear.
      for (int k = 0; k <= op.b % 8 && !eof; ++k) {
        m_iomod::readnextword(unit, word, op.a % 90 - 2, nchars, comment, eor, eof, op.comment_set());
      }
      break;
    }
    case 13: {
      const int unit = unit_of_file();
      bool comment = false, eor = false, eof = false;
      m_iomod::StripHDLine(unit, comment, eor, eof);
      break;
    }
    // A close here leaves the file to be reopened by later operations through unit_of_file or the
    // readers.
    case 14: m_iomod::CloseFl(op.extra() ? "all" : kFile); break;
    // which() is at most 15, so only 15 reaches endoffile.
    default: m_iomod::endoffile(kFile); break;
  }
}

// Codes 0 to 7 are the readers and 8 to 15 the scanners; st is shared by all four operations.
void one(const Op& op, Store& st) {
  switch (op.which()) {
    case 0: read_data(op, st); break;
    case 1: read_array_data(op, st); break;
    case 2: read_2d<double>(op, st, m_iomod::readdouble2d); break;
    case 3: read_2d<float>(op, st, m_iomod::readreal2d); break;
    case 4: read_2d<std::int32_t>(op, st, m_iomod::readint2d); break;
    case 5: read_2d<cf>(op, st, m_iomod::readcomplex2d); break;
    case 6: read_2d<cd>(op, st, m_iomod::readdcomplex2d); break;
    case 7:
      read_2d<std::string>(op, st, m_iomod::readstring2d, op.extra() ? std::optional<int>(op.a % 7) : std::nullopt);
      break;
    default: scan(op, st); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

// A short input leaves the remaining control bytes 0, and kind 0 reads one int32 at position 1
// with ReadData; so an empty input gives four such reads of an empty file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Control c(data, size, 3 * kOps);
  std::array<Op, kOps> ops;
  // The bytes fill kind, a and b in that order.
  for (Op& op : ops) op = {c.byte(), c.byte(), c.byte()};
  fuzz::write_file(kFile, c.rest());
  Store st;
  // All four operations share one run, so a stop ends the rest of them and clean() runs once.
  fuzz::run([&] {
    for (const Op& op : ops) one(op, st);
  });
  return 0;
}
