#include "ftext/listread.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "ftext/decimal.h"
#include "ftext/iofail.h"
#include "ftext/quoted.h"
#include "ftext/units.h"

namespace ftext {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/'; }

bool equals_lower(std::string_view w, std::string_view lower) {
  if (w.size() != lower.size()) return false;
  for (std::size_t k = 0; k < w.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(w[k])) != lower[k]) return false;
  return true;
}

// A real in free-form syntax: [sign] digits [. digits] [exponent] with at
// least one digit, the exponent E or D (either case) with optional sign and
// digits, or a bare signed exponent (1.0+5); or Inf, Infinity, NaN.
// On success `norm` is a text the C library converts exactly. The word is
// checked before anything is copied: a long word that is no number costs
// no memory.
bool normalise_real(std::string_view w, std::string& norm) {
  norm.clear();
  std::size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  const std::string_view sign = w.substr(0, i), rest = w.substr(i);
  if (equals_lower(rest, "inf") || equals_lower(rest, "infinity") || equals_lower(rest, "nan") ||
      (rest.size() > 5 && equals_lower(rest.substr(0, 4), "nan(") && rest.back() == ')')) {
    norm.append(sign);
    for (char c : rest.substr(0, 3)) norm += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
  }
  const auto digit = [&](std::size_t k) { return k < w.size() && std::isdigit(static_cast<unsigned char>(w[k])); };
  std::size_t digits = 0;
  for (; digit(i); ++i) ++digits;
  if (i < w.size() && w[i] == '.')
    for (++i; digit(i); ++i) ++digits;
  if (digits == 0) return false;
  const std::size_t mantissa_end = i;
  std::size_t exp_start = w.size();  // the exponent's sign or first digit
  if (i < w.size()) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
    if (c == 'e' || c == 'd') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    exp_start = i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t ed = 0;
    for (; digit(i); ++i) ++ed;
    if (ed == 0 || i != w.size()) return false;
  }
  norm.append(w.substr(0, mantissa_end));
  if (exp_start < w.size()) {
    norm += 'e';
    norm.append(w.substr(exp_start));
  }
  return true;
}

// Where the words of one read come from: the lines of a unit, or one text.
// A line of a file unit is viewed in the unit's own copy, not copied; a
// text is copied, as its targets may be the text itself.
class Source {
 public:
  explicit Source(int unit) : unit_(unit) {}
  explicit Source(std::string_view text) : text_mode_(true), own_(text), line_(own_) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Starts the read: a unit read begins on a new line.
  int start() {
    if (text_mode_) return kIoOk;
    return next_line();
  }
  int next_line() {
    if (text_mode_) return kEnd;
    p_ = 0;
    if (unit_ != kStdin) return read_line_view(unit_, line_);
    const int code = read_line(unit_, own_);
    line_ = own_;
    return code;
  }
  std::string_view line() const { return line_; }
  // Number of the line of the unit being read (0 for a text).
  long line_number() const { return text_mode_ ? 0 : ftext::line_number(unit_) - 1; }
  std::size_t& p() { return p_; }

 private:
  int unit_ = -1;
  bool text_mode_ = false;
  std::string own_;  // the text, or standard input's line
  std::string_view line_;
  std::size_t p_ = 0;
};

// One value as written: a view of the line, or for a quoted text the text
// without its marks.
struct Token {
  std::string_view text;
  std::string unquoted;
  bool quoted = false;
};

// The value of one target from one token; false when it does not convert.
bool assign(const ListTarget& t, const Token& tok) {
  if (auto ps = std::get_if<TextTarget>(&t)) {
    ps->s->assign(tok.text);
    if (ps->width >= 0) ps->s->resize(static_cast<std::size_t>(ps->width), ' ');
    return true;
  }
  if (tok.quoted) return false;
  if (auto pi = std::get_if<std::int32_t*>(&t)) return parse_int32(tok.text, **pi);
  if (auto pf = std::get_if<float*>(&t)) return parse_real32(tok.text, **pf);
  return parse_real64(tok.text, *std::get<double*>(t));
}

// The repeat count before a star: its digits, as large as a size can be.
std::size_t repeat_count(std::string_view digits) {
  std::size_t r = 0;
  for (char c : digits) {
    const auto d = static_cast<std::size_t>(c - '0');
    r = r > (SIZE_MAX - d) / 10 ? SIZE_MAX : r * 10 + d;
  }
  return r;
}

ReadOutcome bad_value(std::size_t target, std::string_view text) {
  return {kErrValue, target, excerpt(text)};
}

ReadOutcome do_read(Source& src, std::span<const ListTarget> targets, std::span<ValueSource> sources = {}) {
  int code = src.start();
  if (code != kIoOk) return {code, 0, {}};
  std::size_t k = 0;
  while (k < targets.size()) {
    const std::string_view s = src.line();
    std::size_t& p = src.p();
    while (p < s.size() && is_blank(s[p])) ++p;
    if (p >= s.size()) {  // a line end separates like a blank
      code = src.next_line();
      if (code != kIoOk) return {code, 0, {}};
      continue;
    }
    if (s[p] == ',') {  // a comma with no value before it: null value
      ++p;
      ++k;
      continue;
    }
    if (s[p] == '/') return {};

    Token tok;
    if (s[p] == '\'' || s[p] == '"') {
      tok.quoted = true;
      detail::read_quoted(s, p, tok.unquoted);  // an unclosed text runs to the line end
      tok.text = tok.unquoted;
    } else {
      const std::size_t first = p;
      while (p < s.size() && !ends_value(s[p])) ++p;
      tok.text = s.substr(first, p - first);
    }

    // r*v repeats v r times; r* stands for r null values.
    std::size_t repeat = 1;
    bool null = false;
    if (!tok.quoted) {
      const std::size_t star = tok.text.find('*');
      if (star != std::string_view::npos && star > 0) {
        bool digits = true;
        for (std::size_t i = 0; i < star; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(tok.text[i]));
        if (digits) {
          repeat = repeat_count(tok.text.substr(0, star));
          if (repeat == 0) return bad_value(k, tok.text);
          tok.text.remove_prefix(star + 1);
          null = tok.text.empty();
        }
      }
    }
    for (std::size_t r = 0; r < repeat && k < targets.size(); ++r, ++k) {
      if (null) continue;
      if (!assign(targets[k], tok)) return bad_value(k, tok.text);
      if (k < sources.size()) sources[k] = {src.line_number(), std::string(tok.text)};
    }
    if (k >= targets.size()) break;
    // The separator after a value: blanks and at most one comma.
    while (p < s.size() && is_blank(s[p])) ++p;
    if (p < s.size() && s[p] == ',') ++p;
  }
  return {};
}

const char* target_kind(const ListTarget& t) {
  if (std::holds_alternative<std::int32_t*>(t)) return "an integer";
  if (std::holds_alternative<float*>(t) || std::holds_alternative<double*>(t)) return "a real number";
  return "a text";
}

}  // namespace

bool parse_int32(std::string_view w, std::int32_t& out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) neg = w[i++] == '-';
  if (i == w.size()) return false;
  long long v = 0;
  for (; i < w.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(w[i]))) return false;
    v = v * 10 + (w[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

namespace detail {

locale_t c_locale() {
  // glibc gives its built-in "C" object, without allocating.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (c == locale_t(0)) throw std::bad_alloc();
  return c;
}

double c_strtod(const char* text) {
  return ::strtod_l(text, nullptr, c_locale());
}

float c_strtof(const char* text) {
  return ::strtof_l(text, nullptr, c_locale());  // rounded once, straight to single precision
}

}  // namespace detail

bool parse_real64(std::string_view w, double& out) {
  std::string norm;
  if (!normalise_real(w, norm)) return false;
  out = detail::c_strtod(norm.c_str());
  return true;
}

bool parse_real32(std::string_view w, float& out) {
  std::string norm;
  if (!normalise_real(w, norm)) return false;
  out = detail::c_strtof(norm.c_str());
  return true;
}

namespace {

// The token of a one-value read when it is a plain number: after blanks,
// [sign] digits [. digits] [exponent letter [sign] digits], ended by the end
// of the text or by a value separator. `body` is the number without its
// sign, `text` the number with its sign, `exp` the position of the exponent
// letter in `body` (npos: none).
struct PlainToken {
  bool neg = false;
  std::string_view text;
  std::string_view body;
  std::size_t exp = std::string_view::npos;
};

bool plain_token(std::string_view s, PlainToken& t, bool allow_exponent) {
  std::size_t p = 0;
  while (p < s.size() && is_blank(s[p])) ++p;
  const std::size_t first = p;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) t.neg = s[p++] == '-';
  const std::size_t start = p;
  std::size_t digits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    if (!allow_exponent) return false;
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  }
  if (digits == 0) return false;
  if (allow_exponent && p < s.size() && (s[p] == 'e' || s[p] == 'E' || s[p] == 'd' || s[p] == 'D')) {
    t.exp = p - start;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    std::size_t ed = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++ed;
    if (ed == 0) return false;
  }
  if (p < s.size() && !ends_value(s[p])) return false;  // anything else: the general reader decides
  t.text = s.substr(first, p - first);
  t.body = s.substr(start, p - start);
  return true;
}

}  // namespace

namespace detail {

template <class T>
bool read_plain_c(std::string_view text, T& out) {
  PlainToken t;
  if (!plain_token(text, t, true)) return false;
  std::string norm(t.body);
  if (t.exp != std::string_view::npos) norm[t.exp] = 'e';
  errno = 0;
  T v;
  if constexpr (std::is_same_v<T, double>) {
    v = c_strtod(norm.c_str());
  } else {
    v = c_strtof(norm.c_str());
  }
  // The C library says ERANGE for every result below the normal range;
  // out of range, as from_chars has it, is only one rounded to 0 or Inf.
  if (errno == ERANGE && (v == 0 || std::isinf(v))) return false;
  out = t.neg ? -v : v;
  return true;
}
template bool read_plain_c(std::string_view, double&);
template bool read_plain_c(std::string_view, float&);

}  // namespace detail

namespace {

#if defined(__cpp_lib_to_chars)
template <class T>
bool read_plain_real(std::string_view text, T& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && is_blank(*p)) ++p;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  // from_chars takes digits, a point and an E exponent, which is all of a
  // plain number but for the sign and a D exponent.
  T v{};
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  // Out of range (the C library's infinity or zero), or not taken whole: the general reader.
  if (r.ec != std::errc()) return false;
  if (r.ptr < end && (*r.ptr == 'd' || *r.ptr == 'D')) {
    PlainToken t;
    if (!plain_token(text, t, true)) return false;
    char buf[128];
    if (t.body.size() > sizeof buf) return false;
    std::memcpy(buf, t.body.data(), t.body.size());
    buf[t.exp] = 'e';
    r = std::from_chars(buf, buf + t.body.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != buf + t.body.size()) return false;
  } else if (r.ptr < end && !ends_value(*r.ptr)) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}
#else
// A standard library without from_chars for floating point (libc++ 14):
// the C library's conversion, which gives the same values.
template <class T>
bool read_plain_real(std::string_view text, T& out) {
  return detail::read_plain_c(text, out);
}
#endif

}  // namespace

bool read_plain(std::string_view text, double& out) { return read_plain_real(text, out); }
bool read_plain(std::string_view text, float& out) { return read_plain_real(text, out); }

bool read_plain(std::string_view text, std::int32_t& out) {
  PlainToken t;
  if (!plain_token(text, t, false)) return false;
  std::int32_t v = 0;
  if (!parse_int32(t.text, v)) return false;
  out = v;
  return true;
}

int read_list_one(std::string_view text, const ListTarget& target) {
  if (auto pd = std::get_if<double*>(&target)) {
    if (read_plain(text, **pd)) return kIoOk;
  } else if (auto pf = std::get_if<float*>(&target)) {
    if (read_plain(text, **pf)) return kIoOk;
  } else if (auto pi = std::get_if<std::int32_t*>(&target)) {
    if (read_plain(text, **pi)) return kIoOk;
  }
  return read_list_text(text, std::span<const ListTarget>(&target, 1));
}

int read_list_status(int unit, std::span<const ListTarget> targets) {
  Source src(unit);
  return do_read(src, targets).code;
}
int read_list_status(int unit, std::initializer_list<ListTarget> targets) {
  return read_list_status(unit, std::span<const ListTarget>(targets.begin(), targets.size()));
}

ReadOutcome read_list_outcome(int unit, std::span<const ListTarget> targets, std::span<ValueSource> sources) {
  for (ValueSource& s : sources) s = {};
  Source src(unit);
  return do_read(src, targets, sources);
}

void fail_list_read(int unit, std::span<const ListTarget> targets, const ReadOutcome& r) {
  if (r.code == kEnd) io_fail_unit(unit, "read past the end of the file");
  if (r.code == kErrValue && r.target < targets.size())
    io_fail_unit(unit, std::string("cannot read ") + target_kind(targets[r.target]) + " from \"" + r.bad + "\"");
  io_fail_unit(unit, "read failed");
}

void read_list(int unit, std::span<const ListTarget> targets) { read_list(unit, targets, {}); }

void read_list(int unit, std::span<const ListTarget> targets, std::span<ValueSource> sources) {
  const ReadOutcome r = read_list_outcome(unit, targets, sources);
  if (r.code != kIoOk) fail_list_read(unit, targets, r);
}
void read_list(int unit, std::initializer_list<ListTarget> targets) {
  read_list(unit, std::span<const ListTarget>(targets.begin(), targets.size()));
}

int read_list_text(std::string_view text, std::span<const ListTarget> targets) {
  Source src(text);
  return do_read(src, targets).code;
}
int read_list_text(std::string_view text, std::initializer_list<ListTarget> targets) {
  return read_list_text(text, std::span<const ListTarget>(targets.begin(), targets.size()));
}

}  // namespace ftext
