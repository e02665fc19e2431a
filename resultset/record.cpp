// The record of a swap and its text, the names of the files a set makes,
// and who made a record.
//
// The text: a header, the owner, a line per result and an end line:
//   tarvik swap 1
//   owner <pid> <start> <pid namespace> :<boot id> :<host>
//   result :<result> :<temporary> :<old file> <was> <new>
//   end
// with single blanks between fields. A text field follows a ':' (so that
// an empty one still shows), with every blank, control byte and backslash
// as \xHH; a stamp is "-" for no file, else inode,size,seconds,nanoseconds
// of its time of last change (seconds signed: before 1970 is negative).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstring>
#include <string>

#include "ftext/iofail.h"
#include "resultset/internal.h"

namespace resultset::internal {

bool Name::set(std::string_view s) {
  if (s.size() >= kNameMax || s.find('\0') != std::string_view::npos) return false;
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  return true;
}

bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() >= kNameMax) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

namespace {

// Whole decimal numbers as the set writes them: digits only, no leading 0.
bool own_digits(std::string_view d) {
  return !d.empty() && d.size() <= 18 && d.find_first_not_of("0123456789") == std::string_view::npos && d[0] != '0';
}

template <class T>
bool number(std::string_view s, T& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Appends to fixed storage; `full` once something did not fit.
struct Out {
  char* at;
  std::size_t cap, size = 0;
  bool full = false;
  Out& raw(std::string_view s) {
    if (s.size() > cap - size) {
      full = true;
    } else {
      std::memcpy(at + size, s.data(), s.size());
      size += s.size();
    }
    return *this;
  }
  template <class T>
  Out& num(T v) {
    char d[24];
    const auto end = std::to_chars(d, d + sizeof d, v);
    return raw({d, static_cast<std::size_t>(end.ptr - d)});
  }
  Out& text(std::string_view s) {
    raw(" :");
    for (char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u == 0x7f || c == '\\') {
        const char hex[] = "0123456789abcdef";
        const char e[] = {'\\', 'x', hex[u >> 4], hex[u & 15]};
        raw({e, 4});
      } else {
        raw({&c, 1});
      }
    }
    return *this;
  }
  Out& stamp(const Stamp& s) {
    if (!s.exists) return raw(" -");
    return raw(" ").num(s.ino).raw(",").num(s.size).raw(",").num(s.mtime_s).raw(",").num(s.mtime_ns);
  }
};

bool text(std::string_view s, char* out, std::size_t cap) {
  if (!s.starts_with(':')) return false;
  std::size_t at = 0;
  for (std::size_t k = 1; k < s.size(); ++k) {
    char c = s[k];
    if (c == '\\') {
      const auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
      if (k + 3 >= s.size() || s[k + 1] != 'x' || hex(s[k + 2]) < 0 || hex(s[k + 3]) < 0) return false;
      c = static_cast<char>(hex(s[k + 2]) * 16 + hex(s[k + 3]));
      k += 3;
    }
    if (c == '\0' || at + 1 >= cap) return false;
    out[at++] = c;
  }
  out[at] = '\0';
  return true;
}

bool stamp(std::string_view s, Stamp& st) {
  if (s == "-") return true;
  std::string_view part[4];
  for (int k = 0; k < 4; ++k) {
    const std::size_t at = s.find(',');
    if ((k < 3) == (at == std::string_view::npos)) return false;
    part[k] = s.substr(0, at);
    if (at != std::string_view::npos) s.remove_prefix(at + 1);
  }
  st.exists = number(part[0], st.ino) && number(part[1], st.size) && number(part[2], st.mtime_s) &&
              number(part[3], st.mtime_ns) && st.mtime_ns >= 0 && st.mtime_ns < 1'000'000'000;
  return st.exists;
}

// Splits `line` at single blanks into exactly `n` fields.
bool split(std::string_view line, std::string_view* f, int n) {
  for (int k = 0; k < n; ++k) {
    const std::size_t at = line.find(' ');
    f[k] = line.substr(0, at);
    if (f[k].empty() || (k + 1 < n) == (at == std::string_view::npos)) return false;
    if (at != std::string_view::npos) line.remove_prefix(at + 1);
  }
  return true;
}

bool next_line(std::string_view& all, std::string_view& line) {
  const std::size_t at = all.find('\n');
  if (at == std::string_view::npos) return false;
  line = all.substr(0, at);
  all.remove_prefix(at + 1);
  return true;
}

constexpr std::string_view kHeader = "tarvik swap 1";

}  // namespace

bool compose_hidden(Name& out, std::string_view base, std::string_view kind, long pid, int attempt) {
  char buf[kNameMax];
  Out o{buf, sizeof buf - 1};
  o.raw(".").raw(base).raw(kind).num(pid);
  if (attempt > 0) o.raw("-").num(attempt);
  return !o.full && out.set({buf, o.size});
}

bool hidden_form(std::string_view entry, std::string_view base, std::string_view kind, long pid) {
  if (!entry.starts_with('.') || entry.substr(1, base.size()) != base) return false;
  entry.remove_prefix(1 + base.size());
  if (!entry.starts_with(kind)) return false;
  entry.remove_prefix(kind.size());
  const std::size_t dash = entry.find('-');
  const std::string_view digits = entry.substr(0, dash);
  long p = 0;
  if (!own_digits(digits) || !number(digits, p) || (pid != 0 && p != pid)) return false;
  return dash == std::string_view::npos || own_digits(entry.substr(dash + 1));
}

void record_name(Name& out, int n) {
  if (n == 0 || !compose_hidden(out, kRecordBase, "-", n, 0)) out.set(kRecordName);
}

int record_index(std::string_view entry) {
  const std::string_view base = kRecordName;
  if (entry == base) return 0;
  if (!entry.starts_with(base) || entry.substr(base.size(), 1) != "-") return -1;
  const std::string_view digits = entry.substr(base.size() + 1);
  int n = 0;
  return own_digits(digits) && number(digits, n) ? n : -1;
}

Stamp stamp_of(const struct stat& st) {
  return {true, static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
}

Stamp stamp_at(int dir, const char* name) {
  struct stat st{};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? stamp_of(st) : Stamp{};
}

std::size_t compose_record(const Record& r, char* out, std::size_t cap) {
  Out o{out, cap};
  o.raw(kHeader).raw("\nowner ").num(r.owner.pid).raw(" ").num(r.owner.start).raw(" ").num(r.owner.pid_ns);
  o.text(r.owner.boot).text(r.owner.host).raw("\n");
  for (std::size_t k = 0; k < r.count; ++k) {
    const Entry& e = r.entries[k];
    o.raw("result").text(e.result.view()).text(e.tmp.view()).text(e.old.view()).stamp(e.was).stamp(e.fresh);
    o.raw("\n");
  }
  o.raw("end\n");
  return o.full ? 0 : o.size;
}

bool parse_record(std::string_view all, Record& r) {
  r = Record{};
  std::string_view line, f[6];
  if (!next_line(all, line) || line != kHeader || !next_line(all, line) || !split(line, f, 6) || f[0] != "owner")
    return false;
  Owner& o = r.owner;
  if (!number(f[1], o.pid) || o.pid <= 0 || !number(f[2], o.start) || !number(f[3], o.pid_ns) ||
      !text(f[4], o.boot, sizeof o.boot) || !text(f[5], o.host, sizeof o.host))
    return false;
  while (next_line(all, line) && line != "end") {
    if (r.count == kMax || !split(line, f, 6) || f[0] != "result") return false;
    Entry& e = r.entries[r.count++];
    if (!text(f[1], e.result.text, kNameMax) || !text(f[2], e.tmp.text, kNameMax) ||
        !text(f[3], e.old.text, kNameMax) || !stamp(f[4], e.was) || !stamp(f[5], e.fresh) || !e.fresh.exists)
      return false;
    // Only the names the set makes: a record can never name a file
    // elsewhere, nor one of the folder that no swap made.
    if (!plain_name(e.result.view()) || !hidden_form(e.tmp.view(), e.result.view(), ".tmp", o.pid) ||
        !hidden_form(e.old.view(), e.result.view(), ".old", o.pid))
      return false;
    for (std::size_t j = 0; j + 1 < r.count; ++j)
      if (r.entries[j].result.view() == e.result.view()) return false;
  }
  return line == "end" && all.empty() && r.count > 0;
}

namespace {

// Up to `cap` - 1 bytes of the file `path`, NUL-terminated; its length, or
// -1 when it cannot be read. Needs no memory.
long read_small(const char* path, char* out, std::size_t cap) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  std::size_t at = 0;
  for (ssize_t n; at + 1 < cap && (n = ::read(fd, out + at, cap - 1 - at)) != 0;) {
    if (n < 0 && errno != EINTR) {
      ::close(fd);
      return -1;
    }
    at += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  ::close(fd);
  out[at] = '\0';
  return static_cast<long>(at);
}

// The start of the process whose stat file is `path` (field 22), 0 when
// it cannot be read; *gone is set when there is no such process.
unsigned long long start_from(const char* path, bool* gone) {
  char text[1024];
  const long n = read_small(path, text, sizeof text);
  if (gone) *gone = n < 0 && (errno == ENOENT || errno == ESRCH);
  const char* at = n > 0 ? std::strrchr(text, ')') : nullptr;  // the name in parentheses may hold anything
  for (int field = 2; at && field < 22; ++field) at = std::strchr(at + 1, ' ');
  unsigned long long start = 0;
  if (at) std::from_chars(at + 1, text + n, start);
  return start;
}

// Whether /proc is that of this process's PID namespace (one made without
// mounting /proc again shows the parent's).
bool proc_is_own() {
  char link[32];
  const ssize_t n = ::readlink("/proc/self", link, sizeof link - 1);
  long pid = 0;
  return n > 0 && std::from_chars(link, link + n, pid).ptr == link + n && pid == static_cast<long>(::getpid());
}

}  // namespace

Owner this_process() {
  Owner o;
  o.pid = static_cast<long>(::getpid());
  o.start = start_from("/proc/self/stat", nullptr);
  struct stat ns{};
  if (::stat("/proc/self/ns/pid", &ns) == 0) o.pid_ns = static_cast<unsigned long long>(ns.st_ino);
  const long n = read_small("/proc/sys/kernel/random/boot_id", o.boot, sizeof o.boot);
  if (n > 0 && o.boot[n - 1] == '\n') o.boot[n - 1] = '\0';
  if (n < 0) o.boot[0] = '\0';
  struct utsname u{};
  if (::uname(&u) == 0) std::strncpy(o.host, u.nodename, sizeof o.host - 1);
  return o;
}

// Only a process of this boot and PID namespace can be looked up; any other
// may run on another host, in another container, and is not judged.
Alive judge(const Owner& o) {
  const Owner me = this_process();
  if (o.boot[0] == '\0' || std::strcmp(o.boot, me.boot) != 0) return Alive::unknown;
  if (o.pid_ns == 0 || o.pid_ns != me.pid_ns || !proc_is_own()) return Alive::unknown;
  if (o.pid == me.pid && o.start == me.start) return Alive::no;  // a set of this process that has ended
  char path[48] = "/proc/";
  std::memcpy(std::to_chars(path + 6, path + 30, o.pid).ptr, "/stat", 6);
  bool gone = false;
  const unsigned long long start = start_from(path, &gone);
  return gone ? Alive::no : start == 0 ? Alive::unknown : start == o.start ? Alive::yes : Alive::no;
}

std::string who(const Owner& o) {
  const Owner me = this_process();
  std::string s = "(pid " + std::to_string(o.pid);
  if (std::strcmp(o.host, me.host) != 0 || std::strcmp(o.boot, me.boot) != 0) {
    s += " on host " + (o.host[0] ? ftext::printable(o.host) : std::string("unknown"));
  } else if (o.pid_ns != me.pid_ns) {
    s += " in another PID namespace";
  }
  return s + ")";
}

}  // namespace resultset::internal
