#include "datafile/iomod_read2d.h"

#include <climits>
#include <complex>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/stop.h"
#include "datafile/iomod_open.h"
#include "datafile/iomod_readcommon.h"
#include "datafile/keywords.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iofiles.h"
#include "datafile/m_padio.h"
#include "datafile/str.h"
#include "ftext/iofail.h"
#include "ftext/listread.h"
#include "ftext/units.h"

namespace m_iomod {

namespace {

// What sets the members apart.
struct Member {
  int line_width;          // characters of a line the header scans keep
  bool pad_comment_hash;   // packed mode uses "#" as its only comment character
  bool counts_rows;        // NRows counts completed rows; the end of the file is
                           // recorded and answered false; a full read answers false
  bool comment_stops_run;  // a comment inside the rows that starts no section is fatal
  bool word_comment_hash;  // inside the rows "#" starts a comment, whatever the set
  bool lone_part_fatal;    // a real part without its imaginary part is fatal
  std::string_view bad_type;
  std::string_view read_fail;  // followed by the file name
  std::string_view type_word;  // of the elements, for the line that says what failed
};

template <class T>
struct Kind;

template <>
struct Kind<double> {
  static constexpr Member m{.line_width = 200,
                            .pad_comment_hash = true,
                            .counts_rows = true,
                            .comment_stops_run = true,
                            .word_comment_hash = false,
                            .lone_part_fatal = false,
                            .bad_type = "Illegal FileType passed to Read2D.",
                            .read_fail = "Error in Read2D while trying to write to file: ",
                            .type_word = "Double"};
};
template <>
struct Kind<float> {
  static constexpr Member m{.line_width = 40,
                            .pad_comment_hash = true,
                            .counts_rows = true,
                            .comment_stops_run = false,
                            .word_comment_hash = false,
                            .lone_part_fatal = false,
                            .bad_type = "Illegal FileType passed to Write2D.",
                            .read_fail = "Error in Read2D while trying to write to file: ",
                            .type_word = "Real"};
};
template <>
struct Kind<std::int32_t> {
  static constexpr Member m{.line_width = 40,
                            .pad_comment_hash = true,
                            .counts_rows = true,
                            .comment_stops_run = false,
                            .word_comment_hash = false,
                            .lone_part_fatal = false,
                            .bad_type = "Illegal FileType passed to Write2D.",
                            .read_fail = "Error in Read2D while trying to read from file: ",
                            .type_word = "Int"};
};
template <>
struct Kind<std::complex<float>> {
  static constexpr Member m{.line_width = 40,
                            .pad_comment_hash = true,
                            .counts_rows = true,
                            .comment_stops_run = false,
                            .word_comment_hash = false,
                            .lone_part_fatal = true,
                            .bad_type = "Illegal FileType passed to Write2D.",
                            .read_fail = "Error in Read2D while trying to read to file: ",
                            .type_word = "Complex"};
};
template <>
struct Kind<std::complex<double>> {
  static constexpr Member m{.line_width = 100,
                            .pad_comment_hash = false,
                            .counts_rows = false,
                            .comment_stops_run = false,
                            .word_comment_hash = true,
                            .lone_part_fatal = false,
                            .bad_type = "Illegal FileType passed to Write2D.",
                            .read_fail = "Error in Read2D while trying to read from file: ",
                            .type_word = "DComplex"};
};
// Texts are taken as they stand, in either file type.
template <>
struct Kind<std::string> {
  static constexpr Member m{.line_width = 80,
                            .pad_comment_hash = false,
                            .counts_rows = false,
                            .comment_stops_run = false,
                            .word_comment_hash = true,
                            .lone_part_fatal = false,
                            .bad_type = "Illegal FileType passed to Read2D.",
                            .read_fail = "",
                            .type_word = "String"};
};

template <class T>
struct is_complex : std::false_type {};
template <class P>
struct is_complex<std::complex<P>> : std::true_type {};

// Words are kept whole: a number cut to a buffer's width would read as
// another number.
constexpr int kWholeWord = INT_MAX;
constexpr int kPadChars = 8;

// Whether the header scan with comment set `cmt` stops at `line` as at a
// data row. At the end of the file the scan leaves the last line it passed.
bool is_data_row(std::string_view line, std::string_view cmt) {
  const std::string t(str::adjust_left(line).substr(0, 200));
  const std::string_view marker = std::string_view(t).substr(0, 4);
  if (marker == "#SN#" || marker == "#DT#" || marker == "#DF#") return false;
  if (marker == "#HD#") return true;
  if (t.empty()) return false;
  const std::string set(str::trim_right(cmt.substr(0, 10)));
  return set.find(t[0]) == std::string::npos;
}

struct Word {
  std::string text;
  std::int32_t nchars = 0;
  bool comment = false;
  bool eor = false;
  bool eof = false;
};

// A plain-text value: one free-form read of the word.
bool read_txt(const std::string& w, std::int32_t& v) { return ftext::read_list_one(w, &v) == ftext::kIoOk; }
bool read_txt(const std::string& w, float& v) { return ftext::read_list_one(w, &v) == ftext::kIoOk; }
bool read_txt(const std::string& w, double& v) { return ftext::read_list_one(w, &v) == ftext::kIoOk; }

void read_pad(std::string w, std::int32_t& v) { m_padio::rdpadisc(w, v); }
void read_pad(std::string w, float& v) { m_padio::rdpadrsc(w, kPadChars, v); }
void read_pad(std::string w, double& v) { m_padio::rdpaddsc(w, kPadChars, v); }

// One call of a member: the state its steps share.
template <class T>
class Read2D {
 public:
  static constexpr const Member& m = Kind<T>::m;

  Read2D(std::string_view FileName, datafile::Array2<T>& a, std::int32_t& NRows, std::int32_t& NCols,
         const Read2DOptions& o, std::optional<int> width)
      : name_(FileName), a_(a), NRows_(NRows), NCols_(NCols), o_(o), width_(width) {}

  bool run() {
    bool pad_type = false;
    if (o_.FileType) {
      const std::optional<bool> pad = datafile::is_pad(*o_.FileType, 4);
      if (!pad) m_errormod::fatal(m.bad_type);
      pad_type = *pad;
    }
    pad_ = pad_type && !std::is_same_v<T, std::string>;
    if (pad_type && m.pad_comment_hash) {
      cmt_ = std::string(1, '#');
    } else {
      cmt_ = o_.CommentChars ? std::string(o_.CommentChars->substr(0, 100)) : std::string("#!cC");
    }
    word_cmt_ = m.word_comment_hash ? "#" : cmt_.empty() ? " " : cmt_.substr(0, 1);

    // A reader never creates the file it is asked to read.
    OpenflOptions open;
    open.Status = "OLD";
    open.Action = "READ";
    openfl(name_, open);
    if (o_.Section) ReadToSection(name_, *o_.Section);
    m_iofiles::GetIOFileInfo(name_, {.UnitNumber = &unit_, .NSections = &s_});

    NRows_ = a_.rows();
    NCols_ = a_.cols();
    std::string line;
    ReadHeadersOptions scan;
    scan.cmtchars = cmt_;
    scan.headers = o_.headers;
    ReadHeaders(name_, line, m.line_width, scan);
    if (m.counts_rows) NRows_ = 0;
    // A section asked for whose header block runs into the next section's
    // line has no rows; the rows after it belong to that next section.
    if (o_.Section && *o_.Section >= 1) {
      int now = 0;
      m_iofiles::GetIOFileInfo(name_, {.NSections = &now});
      if (now > s_) return false;
    }
    ftext::backspace(unit_);  // the first data row is read again as row 1

    for (int i = 1; i <= a_.rows(); ++i) {
      const Outcome r = row(i);
      if (r != Outcome::kRowDone) return finish(r, i);
      if (m.counts_rows) NRows_ = i;
    }
    return all_rows_read();
  }

 private:
  enum class Outcome { kRowDone, kNewSection, kEndOfFile, kEndOfFileInSkip };

  Word next_word() {
    Word w;
    readnextword(unit_, w.text, kWholeWord, w.nchars, w.comment, w.eor, w.eof, word_cmt_);
    // A word the file ends in is the last word of its line.
    if (w.eof && w.nchars > 0 && !w.comment) {
      w.eof = false;
      w.eor = true;
    }
    return w;
  }

  bool all_rows_read() {
    m_iofiles::setiofileinfo(name_, {.NSections = s_ + 1});
    return !m.counts_rows;
  }

  bool finish(Outcome r, int i) {
    switch (r) {
      case Outcome::kNewSection:
        return false;
      case Outcome::kEndOfFileInSkip:
        if (m.counts_rows) {
          NRows_ = i;  // the row itself was complete
          m_iofiles::setiofileinfo(name_, {.EOFReached = true});
          return true;
        }
        return all_rows_read();
      case Outcome::kEndOfFile:
      default:
        if (m.counts_rows) {
          m_iofiles::setiofileinfo(name_, {.EOFReached = true});
          return false;
        }
        return all_rows_read();
    }
  }

  // A comment word: the header block that follows it decides. Returns
  // kRowDone when the row is to be read (again) from where the file now
  // stands.
  Outcome comment_block() {
    ftext::backspace(unit_);  // onto the line the comment is in
    int before = 0;
    m_iofiles::GetIOFileInfo(name_, {.NSections = &before});
    std::string line;
    ReadHeadersOptions scan;
    scan.cmtchars = cmt_;
    ReadHeaders(name_, line, m.line_width, scan);
    int after = 0;
    m_iofiles::GetIOFileInfo(name_, {.NSections = &after});
    if (after > before) return Outcome::kNewSection;
    if (!is_data_row(line, cmt_)) return Outcome::kEndOfFile;  // the scan met the end of the file
    if (m.comment_stops_run) {
      m_errormod::errorsm("Unexpected comment character found in file " + std::string(name_) + ".", 0);
      m_errormod::fatal(line);
    }
    // The scan stopped at a data row. Read it as this row, unless the word
    // reader takes it for a comment as well (a "#HD#" row, say): then it is
    // passed over like one.
    if (str::adjust_left(line).compare(0, 1, word_cmt_) != 0) ftext::backspace(unit_);
    return Outcome::kRowDone;
  }

  // Skips what is left of the current line; false when the file ends first.
  bool skip_rest() {
    for (;;) {
      char c = ' ';
      const int code = ftext::read_char(unit_, c);
      if (code == ftext::kEor) return true;
      if (code == ftext::kEnd) return false;
      if (code != ftext::kIoOk) ftext::io_fail_unit(unit_, "read failed");
    }
  }

  // The message of the family names the file only (and some members say
  // "write"): a line on standard error says what was read and why it failed.
  [[noreturn]] void bad_value(std::string_view word) {
    std::string what = "File \"" + ftext::printable(str::trim_right(name_)) + "\", line " +
                       std::to_string(row_line_) + ": " + readcommon::cannot_read(word, m.type_word);
    core::err_line(what);
    core::note_stop_line(what);
    m_errormod::fatal(std::string(m.read_fail) + std::string(name_));
  }

  [[noreturn]] void lone_real_part() {
    m_errormod::fatal("Error: Unexpected end of record while reading from " + std::string(name_) + ".");
  }

  void store(T& e, const Word& w) {
    if constexpr (std::is_same_v<T, std::string>) {
      e = w.text;
      if (width_) e.resize(static_cast<std::size_t>(*width_ > 0 ? *width_ : 0), ' ');
    } else if constexpr (!is_complex<T>::value) {
      if (pad_) {
        read_pad(w.text, e);
      } else if (!read_txt(w.text, e)) {
        bad_value(w.text);
      }
    }
  }

  void store(T& e, const Word& re, const Word& im) {
    if constexpr (is_complex<T>::value) {
      typename T::value_type x = e.real(), y = e.imag();
      if (pad_) {
        read_pad(re.text, x);
        read_pad(im.text, y);
      } else if (!read_txt(re.text, x)) {
        bad_value(re.text);
      } else if (!read_txt(im.text, y)) {
        bad_value(im.text);
      }
      e = T(x, y);
    }
  }

  // Row i from a line whose words the row takes begin with no comment
  // character: the words of the unit's copy of the line, read at once, as
  // the word reader would read them (blanks separate; the rest of the line
  // after the last column is passed). False, with nothing read, for a line
  // that needs the word reader, or at the end of the file.
  bool plain_row(int i) {
    if constexpr (is_complex<T>::value || std::is_same_v<T, std::string>) {
      return false;
    } else {
      std::string_view rest;
      if (ftext::peek_line(unit_, rest) != ftext::kIoOk) return false;
      const int ncols = a_.cols();
      const char comment = word_cmt_[0];
      // The words of the line, one after the other: false once no word is left.
      auto next = [&](std::size_t& p, std::string_view& w) {
        while (p < rest.size() && rest[p] == ' ') ++p;
        if (p == rest.size()) return false;
        const std::size_t first = p;
        while (p < rest.size() && rest[p] != ' ') ++p;
        w = rest.substr(first, p - first);
        return true;
      };
      std::string_view w;
      std::size_t p = 0;
      if (rest.find(comment) != std::string_view::npos) {
        for (int j = 1; j <= ncols && next(p, w); ++j) {
          if (w[0] == comment) return false;
        }
        p = 0;
      }
      for (int j = 1; j <= ncols && next(p, w); ++j) {
        T& e = a_(i, j);
        if (pad_) {
          read_pad(std::string(w), e);
        } else if (ftext::read_list_one(w, &e) != ftext::kIoOk) {
          bad_value(w);
        }
      }
      ftext::skip_chars(unit_, rest.size(), true);
      return true;
    }
  }

  // Row i, one line. kRowDone when the row is over and the next line is the
  // next row's.
  Outcome row(int i) {
    row_line_ = ftext::line_number(unit_);
    if (plain_row(i)) return Outcome::kRowDone;
    constexpr bool two_words = is_complex<T>::value;
    bool line_end_read = false;
    int j = 1;
    while (j <= a_.cols()) {
      const Word w = next_word();
      if (w.eof) return Outcome::kEndOfFile;
      if (w.comment) {
        if (j == 1 || m.comment_stops_run) {
          const Outcome c = comment_block();
          if (c != Outcome::kRowDone) return c;
          row_line_ = ftext::line_number(unit_);
          continue;  // the same element, from the next data line
        }
        return Outcome::kRowDone;  // the rest of the line is a comment; it has been passed
      }
      if constexpr (!two_words) {
        if (w.nchars > 0) store(a_(i, j), w);
        if (w.eor) {
          line_end_read = true;
          break;
        }
      } else {
        // A complex element: real part, then imaginary part.
        if (w.nchars == 0) {  // only blanks were left on the line
          line_end_read = true;
          break;
        }
        if (w.eor) {
          if (m.lone_part_fatal) lone_real_part();
          line_end_read = true;
          break;
        }
        const Word im = next_word();
        if (im.comment || im.nchars == 0) {
          if (m.lone_part_fatal) lone_real_part();
          if (im.eof) return Outcome::kEndOfFile;
          line_end_read = true;  // a comment skips the rest of its line
          break;
        }
        store(a_(i, j), w, im);
        if (im.eor) {
          line_end_read = true;
          break;
        }
      }
      ++j;
    }
    // Words beyond the last column never flow into the next row.
    if (!line_end_read && !skip_rest()) return Outcome::kEndOfFileInSkip;
    return Outcome::kRowDone;
  }

  std::string_view name_;
  datafile::Array2<T>& a_;
  std::int32_t& NRows_;
  std::int32_t& NCols_;
  const Read2DOptions& o_;
  std::optional<int> width_;
  std::string cmt_;
  std::string word_cmt_;
  bool pad_ = false;
  int unit_ = 0;
  int s_ = 0;
  long row_line_ = 0;  // the line the row is read from
};

}  // namespace

bool readdouble2d(std::string_view FileName, datafile::Array2<double>& doublearray, std::int32_t& NRows,
                  std::int32_t& NCols, const Read2DOptions& options) {
  const ftext::UnitsLock lock;
  return Read2D<double>(FileName, doublearray, NRows, NCols, options, std::nullopt).run();
}

bool readreal2d(std::string_view FileName, datafile::Array2<float>& realarray, std::int32_t& NRows,
                std::int32_t& NCols, const Read2DOptions& options) {
  const ftext::UnitsLock lock;
  return Read2D<float>(FileName, realarray, NRows, NCols, options, std::nullopt).run();
}

bool readint2d(std::string_view FileName, datafile::Array2<std::int32_t>& intarray, std::int32_t& NRows,
               std::int32_t& NCols, const Read2DOptions& options) {
  const ftext::UnitsLock lock;
  return Read2D<std::int32_t>(FileName, intarray, NRows, NCols, options, std::nullopt).run();
}

bool readcomplex2d(std::string_view FileName, datafile::Array2<std::complex<float>>& complexarray,
                   std::int32_t& NRows, std::int32_t& NCols, const Read2DOptions& options) {
  const ftext::UnitsLock lock;
  return Read2D<std::complex<float>>(FileName, complexarray, NRows, NCols, options, std::nullopt).run();
}

bool readdcomplex2d(std::string_view FileName, datafile::Array2<std::complex<double>>& dcomplexarray,
                    std::int32_t& NRows, std::int32_t& NCols, const Read2DOptions& options) {
  const ftext::UnitsLock lock;
  return Read2D<std::complex<double>>(FileName, dcomplexarray, NRows, NCols, options, std::nullopt).run();
}

bool readstring2d(std::string_view FileName, datafile::Array2<std::string>& stringarray, std::int32_t& NRows,
                  std::int32_t& NCols, const Read2DOptions& options, std::optional<int> ElementWidth) {
  const ftext::UnitsLock lock;
  return Read2D<std::string>(FileName, stringarray, NRows, NCols, options, ElementWidth).run();
}

}  // namespace m_iomod
