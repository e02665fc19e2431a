#include "ftext/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/stop.h"
#include "ftext/quoted.h"

namespace ftext {

namespace {

void append_stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

// `s` right-aligned in w columns (w <= 0: as it is); asterisks when it does not fit.
void append_right(std::string& out, std::string_view s, int w) {
  if (w <= 0) {
    out.append(s);
  } else if (static_cast<int>(s.size()) > w) {
    append_stars(out, w);
  } else {
    out.append(static_cast<std::size_t>(w) - s.size(), ' ');
    out.append(s);
  }
}

// Infinity and NaN in a numeric field of width w (0: minimal width).
void append_special(std::string& out, double v, int w) {
  if (std::isnan(v)) {
    append_right(out, "NaN", w);
    return;
  }
  const bool neg = std::signbit(v);
  const int room = w - (neg ? 1 : 0);
  const bool whole = w == 0 || room >= 8;
  if (neg) {
    append_right(out, whole ? "-Infinity" : "-Inf", w);
  } else {
    append_right(out, whole ? "Infinity" : "Inf", w);
  }
}

void append_i(std::string& out, std::int64_t v, int w, int m) {
  if (w > 0 && m > w) {  // m digits at least
    append_stars(out, w);
    return;
  }
  char buf[64];
  const bool neg = v < 0;
  // Magnitude as unsigned, so the most negative value has a magnitude too.
  const std::uint64_t mag = neg ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
  char digits[24];
  const char* dend = std::to_chars(digits, digits + sizeof digits, mag).ptr;
  std::size_t nd = static_cast<std::size_t>(dend - digits);
  if (m == 0 && mag == 0) nd = 0;
  const std::size_t zeros = static_cast<int>(nd) < m ? static_cast<std::size_t>(m) - nd : 0;
  const std::size_t len = (neg ? 1 : 0) + zeros + nd;
  std::string big;
  char* p = buf;
  if (len > sizeof buf) {
    big.resize(len);
    p = big.data();
  }
  char* q = p;
  if (neg) *q++ = '-';
  std::memset(q, '0', zeros);
  q += zeros;
  std::memcpy(q, digits, nd);
  append_right(out, std::string_view(p, len), w);
}

// The d significant digits of |v| and its decimal exponent in the form
// 0.ddd, correctly rounded from the exact binary value (ties to even), as
// to_chars rounds them; `digits` points into the buffers of the object.
struct Mantissa {
  Mantissa(double v, int d);
  Mantissa(const Mantissa&) = delete;
  Mantissa& operator=(const Mantissa&) = delete;

  const char* digits = nullptr;
  int exp10 = 0;

 private:
  char small_[96];
  std::string big_;
};

Mantissa::Mantissa(double v, int d) {
  const auto nd = static_cast<std::size_t>(d);
  // The digits as to_chars gives them: "D.DDDe+XX" (or "De+XX" for one digit).
  char* buf = small_;
  const std::size_t room = nd + 16;
  if (room > sizeof small_) {
    big_.resize(room);
    buf = big_.data();
  }
  if (v == 0) {
    std::memset(buf, '0', nd);
    digits = buf;
    return;
  }
  const char* end = std::to_chars(buf, buf + room, std::fabs(v), std::chars_format::scientific, d - 1).ptr;
  const char* ep = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)));
  if (d > 1) buf[1] = buf[0];  // the point out of the way: digits run from buf + 1
  digits = d > 1 ? buf + 1 : buf;
  int x = 0;
  for (const char* q = ep + 2; q < end; ++q) x = x * 10 + (*q - '0');
  exp10 = (ep[1] == '-' ? -x : x) + 1;
}

// The exponent part of Ew.d ("E+XX", or "+XXX" beyond 99) and of Ew.dEe
// ("E+" and e digits); false when the exponent has more digits than that.
bool exponent_part(int exp10, int e, std::string& expo) {
  const int aexp = exp10 < 0 ? -exp10 : exp10;
  const char esign = exp10 < 0 ? '-' : '+';
  if (e > 0) {
    char ed[16];
    const auto nde = static_cast<std::size_t>(std::to_chars(ed, ed + sizeof ed, aexp).ptr - ed);
    if (static_cast<int>(nde) > e) return false;
    expo += 'E';
    expo += esign;
    expo.append(static_cast<std::size_t>(e) - nde, '0');
    expo.append(ed, nde);
  } else if (aexp <= 99) {
    expo += 'E';
    expo += esign;
    expo += static_cast<char>('0' + aexp / 10);
    expo += static_cast<char>('0' + aexp % 10);
  } else if (aexp <= 999) {
    expo += esign;
    expo += static_cast<char>('0' + aexp / 100);
    expo += static_cast<char>('0' + aexp / 10 % 10);
    expo += static_cast<char>('0' + aexp % 10);
  } else {
    return false;
  }
  return true;
}

// Ew.d and Ew.dEe: the sign, 0.ddd and the exponent, right-aligned in w columns.
void append_e(std::string& out, double v, int w, int d, int e) {
  if (!std::isfinite(v)) {
    append_special(out, v, w);
    return;
  }
  if (d < 1) d = 1;
  // The point, d digits and the exponent at least.
  if (w > 0 && static_cast<long>(d) + (e > 0 ? 3 + e : 5) > w) {
    append_stars(out, w);
    return;
  }
  const auto nd = static_cast<std::size_t>(d);
  const Mantissa m(v, d);
  std::string expo;  // short enough to stay inside the string itself
  if (!exponent_part(m.exp10, e, expo)) {
    append_stars(out, w);
    return;
  }
  const bool neg = std::signbit(v);
  std::size_t len = (neg ? 1 : 0) + 2 + nd + expo.size();
  // The leading zero is optional when the field is too narrow for it.
  const bool zero = !(w > 0 && static_cast<int>(len) > w);
  if (!zero) --len;
  if (w > 0 && static_cast<int>(len) > w) {
    append_stars(out, w);
    return;
  }
  if (w > 0) out.append(static_cast<std::size_t>(w) - len, ' ');
  if (neg) out += '-';
  if (zero) out += '0';
  out += '.';
  out.append(m.digits, nd);
  out += expo;
}

void append_f(std::string& out, double v, int w, int d) {
  if (!std::isfinite(v)) {
    append_special(out, v, w);
    return;
  }
  if (d < 0) d = 0;
  if (w > 0 && d >= w) {  // the point and d digits at least
    append_stars(out, w);
    return;
  }
  // to_chars rounds the exact binary value to nearest, ties to even, which
  // is the rounding of the edit formats.
  char small[96];
  std::string big;
  char* buf = small;
  std::to_chars_result r = std::to_chars(buf, buf + sizeof small, std::fabs(v), std::chars_format::fixed, d);
  if (r.ec != std::errc{}) {
    big.resize(static_cast<std::size_t>(d) + 320);  // 309 integer digits, the point, d digits
    buf = big.data();
    r = std::to_chars(buf, buf + big.size(), std::fabs(v), std::chars_format::fixed, d);
  }
  const char* body = buf;
  auto nbody = static_cast<std::size_t>(r.ptr - buf);
  const bool neg = std::signbit(v);
  std::size_t len = (neg ? 1 : 0) + nbody + (d == 0 ? 1 : 0);
  if (w > 0 && len > static_cast<std::size_t>(w) && d > 0 && body[0] == '0') {
    ++body;  // the leading zero is optional
    --nbody;
    --len;
  }
  if (w > 0) {
    if (len > static_cast<std::size_t>(w)) {
      append_stars(out, w);
      return;
    }
    out.append(static_cast<std::size_t>(w) - len, ' ');
  }
  if (neg) out += '-';
  out.append(body, nbody);
  if (d == 0) out += '.';
}

void append_a(std::string& out, std::string_view s, int w) {
  if (w < 0) {
    out.append(s);
  } else if (static_cast<int>(s.size()) >= w) {
    out.append(s.substr(0, static_cast<std::size_t>(w)));
  } else {
    out.append(static_cast<std::size_t>(w) - s.size(), ' ');
    out.append(s);
  }
}

}  // namespace

std::string edit_i(std::int64_t v, int w) { return edit_i_min(v, w, 1); }

std::string memory_shortfall(std::uint64_t bytes, std::uint64_t have) {
  constexpr std::uint64_t mib = 1024 * 1024;
  const std::uint64_t need = bytes / mib + (bytes % mib != 0 ? 1 : 0);
  return edit_i(static_cast<std::int64_t>(need), 0) + " MiB of memory; " +
         edit_i(static_cast<std::int64_t>(have / mib), 0) + " MiB are available";
}

std::string edit_i_min(std::int64_t v, int w, int m) {
  std::string out;
  append_i(out, v, w, m);
  return out;
}

std::string edit_f(double v, int w, int d) {
  std::string out;
  append_f(out, v, w, d);
  return out;
}

std::string edit_e(double v, int w, int d, int e) {
  std::string out;
  append_e(out, v, w, d, e);
  return out;
}

std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string rounded(double v, int digits) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits < 1 ? 1 : digits);
  return std::string(buf, r.ptr);
}

std::string edit_a(std::string_view s, int w) {
  std::string out;
  append_a(out, s, w);
  return out;
}

// ---------------------------------------------------------------------------
// Format texts

struct EditFormat::Program {
  enum class Kind { I, F, E, A, X, Slash, Literal, Group };
  struct Node {
    Kind kind = Kind::Literal;
    int repeat = 1;
    int w = -1, d = -1, e = -1;  // e: exponent digits (E) or minimum digits (I)
    std::string text;            // literal
    std::vector<Node> kids;      // group
    // A group that writes nothing and takes no value (empty texts and such
    // groups only): one pass does all that its repeats would do.
    bool inert = false;
  };
  std::vector<Node> top;
  std::size_t revert = 0;  // index in `top` where a new record resumes
  bool has_data = false;
};

namespace {

using Program = EditFormat::Program;
using Node = Program::Node;
using Kind = Program::Kind;

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  bool parse(Program& prog, std::string& why) {
    skip();
    if (!eat('(')) return fail(why, "format must start with '('");
    if (!list(prog.top, why, prog.has_data)) return false;
    if (!eat(')')) return fail(why, "missing ')'");
    skip();
    if (p_ != t_.size()) return fail(why, "text after the closing ')'");
    prog.revert = 0;
    for (std::size_t k = 0; k < prog.top.size(); ++k)
      if (prog.top[k].kind == Kind::Group) prog.revert = k;
    return true;
  }

 private:
  bool fail(std::string& why, const char* what) {
    why = std::string(what) + " at column " + std::to_string(p_ + 1);
    return false;
  }
  void skip() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
  }
  bool eat(char c) {
    skip();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip();
    return p_ < t_.size() && t_[p_] == c;
  }
  int number() {  // -1 when no digits
    skip();
    if (p_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[p_]))) return -1;
    long v = 0;
    while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) {
      v = v * 10 + (t_[p_] - '0');
      if (v > 100000000) v = 100000000;
      ++p_;
    }
    return static_cast<int>(v);
  }

  // Items up to the closing ')' of the list (which stays unread).
  bool list(std::vector<Node>& out, std::string& why, bool& has_data) {
    for (;;) {
      skip();
      if (peek(')')) return true;
      if (p_ >= t_.size()) return fail(why, "missing ')'");
      if (eat(',')) continue;
      if (eat('/')) {
        Node n;
        n.kind = Kind::Slash;
        out.push_back(n);
        continue;
      }
      if (peek('\'') || peek('"')) {
        Node n;
        n.kind = Kind::Literal;
        if (!detail::read_quoted(t_, p_, n.text)) return fail(why, "unterminated text");
        out.push_back(n);
        continue;
      }
      Node n;
      if (!item(n, why, has_data)) return false;
      out.push_back(std::move(n));
    }
  }

  // An optional repeat count, then a group or an edit descriptor.
  bool item(Node& n, std::string& why, bool& has_data) {
    const int r = number();
    if (r == 0) return fail(why, "repeat count 0");
    n.repeat = r < 0 ? 1 : r;
    skip();
    if (p_ >= t_.size()) return fail(why, "missing ')'");
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t_[p_])));
    ++p_;
    if (c == '(') return group(n, why, has_data);
    return descriptor(c, n, why, has_data);
  }

  // The rest of a group after its '('.
  bool group(Node& n, std::string& why, bool& has_data) {
    n.kind = Kind::Group;
    if (!list(n.kids, why, has_data)) return false;
    if (!eat(')')) return fail(why, "missing ')'");
    n.inert = true;
    for (const Node& k : n.kids) {
      if (!((k.kind == Kind::Literal && k.text.empty()) || (k.kind == Kind::Group && k.inert))) n.inert = false;
    }
    return true;
  }

  // The widths of the edit descriptor `c`, just read.
  bool descriptor(char c, Node& n, std::string& why, bool& has_data) {
    switch (c) {
      case 'X':
        n.kind = Kind::X;
        return true;
      case 'I':
        n.kind = Kind::I;
        n.w = number();
        if (n.w < 0) return fail(why, "I needs a width");
        if (eat('.')) {
          n.e = number();
          if (n.e < 0) return fail(why, "I.m needs digits");
        }
        break;
      case 'F':
      case 'E':
        if (!real_widths(c, n, why)) return false;
        break;
      case 'A':
        n.kind = Kind::A;
        n.w = number();  // -1: the text's own length
        if (n.w == 0) return fail(why, "A0");
        break;
      default:
        --p_;
        return fail(why, "unknown edit descriptor");
    }
    has_data = true;
    return true;
  }

  // Fw.d, Ew.d and Ew.dEe.
  bool real_widths(char c, Node& n, std::string& why) {
    n.kind = c == 'F' ? Kind::F : Kind::E;
    n.w = number();
    if (n.w < 0 || !eat('.')) return fail(why, "F and E need w.d");
    n.d = number();
    if (n.d < 0) return fail(why, "F and E need w.d");
    if (c == 'E') {
      skip();
      if (p_ < t_.size() && (t_[p_] == 'E' || t_[p_] == 'e')) {
        ++p_;
        n.e = number();
        if (n.e <= 0) return fail(why, "Ew.dEe needs exponent digits");
      }
    }
    return true;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

[[noreturn]] void bad_value(const std::string& fmt, std::size_t k, const char* need) {
  core::stop_err("Edit format " + fmt + ": value " + std::to_string(k + 1) + " is not " + need);
}

// What one use of a format may write, all records together: repeat counts
// multiply through nested groups, so a short text can ask for more than any
// memory holds. A record costs its characters and, for its own keeping, as
// many as a string takes.
constexpr std::size_t kMaxOutput = std::size_t{1} << 22;
constexpr std::size_t kRecordCost = sizeof(std::string);

// Runs a format over its values. The records go to a list of records, or
// joined one after the other onto one text (as an internal write of a
// format that makes one record does).
class Writer {
 public:
  Writer(const Program& prog, const std::string& text, std::span<const FValue> values)
      : prog_(prog), text_(text), v_(values) {}

  std::vector<std::string> records() {
    std::vector<std::string> recs;
    std::string cur;
    recs_ = &recs;
    cur_ = &cur;
    run();
    recs.push_back(std::move(cur));
    return recs;
  }

  void joined(std::string& out) {
    cur_ = &out;
    run();
  }

 private:
  void run() {
    std::size_t from = 0;
    for (;;) {
      const std::size_t before = k_;
      run_list(prog_.top, from);
      if (done_ || k_ >= v_.size()) break;
      if (k_ == before) break;  // no data descriptor: nothing can take the values
      // Values remain at the end of the format: new record, from the last group.
      new_record();
      from = prog_.revert;
    }
  }
  // Counts `more` characters against the limit before they are made.
  void room(std::size_t more) {
    if (more > kMaxOutput || written_ + blanks_ > kMaxOutput - more) {
      core::stop_err("Edit format " + text_ + ": writes more than " + std::to_string(kMaxOutput) + " characters");
    }
  }
  void new_record() {
    room(kRecordCost);
    written_ += kRecordCost;
    if (recs_ != nullptr) {
      recs_->push_back(std::move(*cur_));
      cur_->clear();
    }
    blanks_ = 0;  // blanks at the end of a record are not written
  }
  // The pending blanks go out before the next text of at most `more`
  // characters (written_ counts what the text turns out to take).
  std::string& put(std::size_t more) {
    room(more);
    written_ += blanks_;
    cur_->append(blanks_, ' ');
    blanks_ = 0;
    return *cur_;
  }
  // A text written after put(), counted at its real length.
  void wrote(std::size_t before) { written_ += cur_->size() - before; }
  void run_list(const std::vector<Node>& nodes, std::size_t from = 0) {
    for (std::size_t i = from; i < nodes.size() && !done_; ++i) {
      const Node& n = nodes[i];
      const int repeat = n.inert ? 1 : n.repeat;
      for (int r = 0; r < repeat && !done_; ++r) one(n);
    }
  }
  void one(const Node& n) {
    switch (n.kind) {
      case Kind::X:
        room(1);
        blanks_ += 1;
        break;
      case Kind::Slash:
        new_record();
        break;
      case Kind::Literal: {
        std::string& out = put(n.text.size());
        written_ += n.text.size();
        out += n.text;
        break;
      }
      case Kind::Group:
        run_list(n.kids);
        break;
      default:
        if (k_ >= v_.size()) {
          done_ = true;
          return;
        }
        data(n, v_[k_]);
        ++k_;
    }
  }
  void data(const Node& n, const FValue& v) {
    // A field of width w is w characters; one of minimal width (w = 0)
    // holds at least its digits; a text of its own length, that length.
    std::size_t field = static_cast<std::size_t>(n.w > 0 ? n.w : n.w == 0 ? std::max({n.d, n.e, 0}) : 0);
    if (auto p = std::get_if<std::string_view>(&v); p && n.w < 0) field = p->size();
    std::string& out = put(field);
    const std::size_t before = out.size();
    edit(n, v, out);
    wrote(before);
  }
  void edit(const Node& n, const FValue& v, std::string& out) {
    switch (n.kind) {
      case Kind::I:
        if (auto p = std::get_if<std::int64_t>(&v)) {
          append_i(out, *p, n.w, n.e >= 0 ? n.e : 1);
          return;
        }
        bad_value(text_, k_, "an integer");
      case Kind::F:
      case Kind::E:
        if (auto p = std::get_if<double>(&v)) {
          if (n.kind == Kind::F) {
            append_f(out, *p, n.w, n.d);
          } else {
            append_e(out, *p, n.w, n.d, n.e);
          }
          return;
        }
        bad_value(text_, k_, "a real");
      case Kind::A:
        if (auto p = std::get_if<std::string_view>(&v)) {
          append_a(out, *p, n.w);
          return;
        }
        bad_value(text_, k_, "a text");
      default:
        return;
    }
  }

  const Program& prog_;
  const std::string& text_;
  std::span<const FValue> v_;
  std::size_t k_ = 0;
  bool done_ = false;
  std::size_t blanks_ = 0;   // X positions not yet written: a record ends without them
  std::size_t written_ = 0;  // characters and records so far
  std::string* cur_ = nullptr;
  std::vector<std::string>* recs_ = nullptr;
};

}  // namespace

bool EditFormat::valid(std::string_view text, std::string* why) {
  Program prog;
  std::string w;
  const bool ok = Parser(text).parse(prog, w);
  if (!ok && why) *why = w;
  return ok;
}

EditFormat::EditFormat(std::string_view text) : text_(text) {
  auto prog = std::make_shared<Program>();
  std::string why;
  if (!Parser(text).parse(*prog, why)) {
    core::stop_err("Edit format " + text_ + ": " + why);
  }
  prog_ = std::move(prog);
}

std::vector<std::string> EditFormat::records(std::span<const FValue> values) const {
  return Writer(*prog_, text_, values).records();
}

void EditFormat::append_line(std::string& out, std::span<const FValue> values) const {
  Writer(*prog_, text_, values).joined(out);
}

std::string EditFormat::line(std::span<const FValue> values) const {
  std::string out;
  append_line(out, values);
  return out;
}

// ---------------------------------------------------------------------------
// Free-form output lines

std::string list_line(std::span<const ListItem> items) {
  std::string out = " ";
  bool prev_text = false;
  bool first = true;
  for (const ListItem& it : items) {
    const bool is_text = std::holds_alternative<std::string_view>(it);
    if (!first && !(prev_text && is_text)) out += ' ';
    if (auto p = std::get_if<std::int32_t>(&it)) {
      out += edit_i(*p, 11);
    } else if (auto q = std::get_if<Logical>(&it)) {
      out += q->v ? 'T' : 'F';
    } else {
      out += std::get<std::string_view>(it);
    }
    prev_text = is_text;
    first = false;
  }
  return out;
}

std::string list_line(std::initializer_list<ListItem> items) {
  return list_line(std::span<const ListItem>(items.begin(), items.size()));
}

}  // namespace ftext
