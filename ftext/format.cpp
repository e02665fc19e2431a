#include "ftext/format.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stop.h"
#include "ftext/quoted.h"

namespace ftext {

namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

std::string right(std::string s, int w) {
  if (w <= 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Infinity and NaN in a numeric field of width w (0: minimal width).
std::string edit_special(double v, int w) {
  std::string s;
  if (std::isnan(v)) {
    s = "NaN";
  } else {
    const bool neg = std::signbit(v);
    const int room = w - (neg ? 1 : 0);
    s = (w == 0 || room >= 8) ? "Infinity" : "Inf";
    if (neg) s = "-" + s;
  }
  return right(s, w);
}

}  // namespace

std::string edit_i(std::int64_t v, int w) { return edit_i_min(v, w, 1); }

std::string edit_i_min(std::int64_t v, int w, int m) {
  char buf[32];
  const bool neg = v < 0;
  // Magnitude as unsigned, so the most negative value has a magnitude too.
  const std::uint64_t mag = neg ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  std::string digits(buf, r.ptr);
  if (m == 0 && mag == 0) digits.clear();
  if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  if (neg) digits.insert(0, 1, '-');
  return right(digits, w);
}

std::string edit_f(double v, int w, int d) {
  if (!std::isfinite(v)) return edit_special(v, w);
  if (d < 0) d = 0;
  // The C library rounds the exact binary value to nearest, ties to even,
  // which is the rounding of the edit formats.
  char small[64];
  std::string body;
  int len = std::snprintf(small, sizeof small, "%.*f", d, std::fabs(v));
  if (len < static_cast<int>(sizeof small)) {
    body.assign(small, static_cast<std::size_t>(len));
  } else {
    body.resize(static_cast<std::size_t>(len) + 1);
    std::snprintf(body.data(), body.size(), "%.*f", d, std::fabs(v));
    body.resize(static_cast<std::size_t>(len));
  }
  if (d == 0) body += '.';
  const std::string sign = std::signbit(v) ? "-" : "";
  std::string s = sign + body;
  if (w > 0 && static_cast<int>(s.size()) > w && d > 0 && body[0] == '0') {
    s = sign + body.substr(1);  // the leading zero is optional
  }
  return right(s, w);
}

std::string edit_e(double v, int w, int d, int e) {
  if (!std::isfinite(v)) return edit_special(v, w);
  if (d < 1) d = 1;
  std::string digits;
  int exp10 = 0;
  if (v == 0) {
    digits.assign(static_cast<std::size_t>(d), '0');
  } else {
    // d significant digits as D.DDDe+X, rounded by the C library.
    std::string buf(static_cast<std::size_t>(d) + 16, '\0');
    int len = std::snprintf(buf.data(), buf.size(), "%.*e", d - 1, std::fabs(v));
    buf.resize(static_cast<std::size_t>(len));
    const std::size_t epos = buf.find('e');
    digits = buf.substr(0, 1) + (d > 1 ? buf.substr(2, epos - 2) : "");
    exp10 = std::atoi(buf.c_str() + epos + 1) + 1;
  }
  const int aexp = exp10 < 0 ? -exp10 : exp10;
  std::string expo;
  const char esign = exp10 < 0 ? '-' : '+';
  if (e > 0) {
    std::string ed = std::to_string(aexp);
    if (static_cast<int>(ed.size()) > e) return stars(w);
    expo = std::string("E") + esign + std::string(static_cast<std::size_t>(e) - ed.size(), '0') + ed;
  } else if (aexp <= 99) {
    expo = std::string("E") + esign + (aexp < 10 ? "0" : "") + std::to_string(aexp);
  } else if (aexp <= 999) {
    expo = std::string(1, esign) + std::to_string(aexp);
  } else {
    return stars(w);
  }
  const std::string sign = std::signbit(v) ? "-" : "";
  std::string s = sign + "0." + digits + expo;
  if (w > 0 && static_cast<int>(s.size()) > w) s = sign + "." + digits + expo;
  return right(s, w);
}

std::string edit_a(std::string_view s, int w) {
  if (w < 0) return std::string(s);
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + std::string(s);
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
      int r = number();
      if (r == 0) return fail(why, "repeat count 0");
      Node n;
      n.repeat = r < 0 ? 1 : r;
      skip();
      if (p_ >= t_.size()) return fail(why, "missing ')'");
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t_[p_])));
      if (c == '(') {
        ++p_;
        n.kind = Kind::Group;
        if (!list(n.kids, why, has_data)) return false;
        if (!eat(')')) return fail(why, "missing ')'");
        out.push_back(std::move(n));
        continue;
      }
      ++p_;
      switch (c) {
        case 'X':
          if (r < 0) n.repeat = 1;
          n.kind = Kind::X;
          break;
        case 'I':
          n.kind = Kind::I;
          n.w = number();
          if (n.w < 0) return fail(why, "I needs a width");
          if (eat('.')) {
            n.e = number();
            if (n.e < 0) return fail(why, "I.m needs digits");
          }
          has_data = true;
          break;
        case 'F':
        case 'E':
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
          has_data = true;
          break;
        case 'A':
          n.kind = Kind::A;
          n.w = number();  // -1: the text's own length
          if (n.w == 0) return fail(why, "A0");
          has_data = true;
          break;
        default:
          --p_;
          return fail(why, "unknown edit descriptor");
      }
      out.push_back(std::move(n));
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

[[noreturn]] void bad_value(const std::string& fmt, std::size_t k, const char* need) {
  core::stop_err("Edit format " + fmt + ": value " + std::to_string(k + 1) + " is not " + need);
}

class Writer {
 public:
  Writer(const Program& prog, const std::string& text, std::span<const FValue> values)
      : prog_(prog), text_(text), v_(values) {}

  std::vector<std::string> run() {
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
    recs_.push_back(std::move(cur_));
    return std::move(recs_);
  }

 private:
  void new_record() {
    recs_.push_back(std::move(cur_));
    cur_.clear();
    blanks_ = 0;
  }
  void put(const std::string& s) {
    cur_.append(static_cast<std::size_t>(blanks_), ' ');
    blanks_ = 0;
    cur_ += s;
  }
  void run_list(const std::vector<Node>& nodes, std::size_t from = 0) {
    for (std::size_t i = from; i < nodes.size() && !done_; ++i) {
      const Node& n = nodes[i];
      for (int r = 0; r < n.repeat && !done_; ++r) one(n);
    }
  }
  void one(const Node& n) {
    switch (n.kind) {
      case Kind::X:
        blanks_ += n.w < 0 ? 1 : 0;
        break;
      case Kind::Slash:
        new_record();
        break;
      case Kind::Literal:
        put(n.text);
        break;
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
    switch (n.kind) {
      case Kind::I:
        if (auto p = std::get_if<std::int64_t>(&v)) {
          put(n.e >= 0 ? edit_i_min(*p, n.w, n.e) : edit_i(*p, n.w));
          return;
        }
        bad_value(text_, k_, "an integer");
      case Kind::F:
      case Kind::E:
        if (auto p = std::get_if<double>(&v)) {
          put(n.kind == Kind::F ? edit_f(*p, n.w, n.d) : edit_e(*p, n.w, n.d, n.e));
          return;
        }
        bad_value(text_, k_, "a real");
      case Kind::A:
        if (auto p = std::get_if<std::string_view>(&v)) {
          put(edit_a(*p, n.w));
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
  int blanks_ = 0;
  std::string cur_;
  std::vector<std::string> recs_;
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
  return Writer(*prog_, text_, values).run();
}

std::string EditFormat::line(std::span<const FValue> values) const {
  std::string out;
  for (const auto& r : records(values)) out += r;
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
