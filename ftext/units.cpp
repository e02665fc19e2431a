#include "ftext/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/stop.h"
#include "core/text.h"
#include "ftext/iofail.h"

namespace ftext {

namespace {

// One open connection. The file's bytes are mirrored in `data`, so that
// reads, step-backs and rewinds need no seeking. A file that is written at
// its end keeps no mirror (`detached`): its bytes go to the file only, and
// are read back into the mirror when the unit reads or steps back.
struct Conn {
  std::string name;   // as opened, trailing blanks removed
  std::string canon;  // absolute, normalised path, to recognise the file by name
  std::string shown;  // the name that messages give (label_unit), else `name`
  std::FILE* fp = nullptr;
  std::string data;
  std::size_t pos = 0;     // read/write position in `data`
  std::size_t start = 0;   // where the text starts: after a UTF-8 byte-order mark
  bool virtual_eol = false;  // last line has no line end; reads see one at data.size()
  bool at_eof = false;     // a read met the end of the file
  bool readable = true;
  bool writable = true;
  bool scratch = false;
  long line = 1;
  std::size_t fp_off = 0;  // where the stdio stream stands
  bool detached = false;   // `data` is empty; the file holds `size` bytes. The unit
                           // stands at the end of the file or at its start then.
  std::size_t size = 0;    // while detached: the file's length
  char last = '\n';        // while detached: the last byte written
  std::size_t flushed = 0;  // while detached: bytes handed to the disk (flush_written)
};

std::map<int, Conn>& table() {
  static std::map<int, Conn> t;
  return t;
}

bool preconnected(int unit) { return unit == 0 || unit == kStdin || unit == kStdout; }

std::string trim_right(std::string_view s) { return std::string(core::trim_right(s)); }

std::string keyword(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  std::string k(s.substr(a, b - a));
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

std::string canonical(const std::string& name) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  if (ec) return name;
  return p.string();
}

Conn* find(int unit) {
  auto it = table().find(unit);
  return it == table().end() ? nullptr : &it->second;
}

Conn& need(int unit, const char* what) {
  Conn* c = find(unit);
  if (!c) io_fail("unit " + std::to_string(unit), 0, std::string(what) + " on a unit that is not open");
  return *c;
}

// Logical size: the bytes plus the line end that a last unterminated line is read with.
std::size_t lsize(const Conn& c) { return c.data.size() + (c.virtual_eol ? 1 : 0); }
char lchar(const Conn& c, std::size_t i) { return i < c.data.size() ? c.data[i] : '\n'; }
bool line_start(const Conn& c, std::size_t i) { return i <= c.start || lchar(c, i - 1) == '\n'; }

std::string reason(int err) { return std::strerror(err); }

[[noreturn]] void fail_write(Conn& c, const char* what, int err);

// Reads the bytes of a detached connection's file back into its mirror.
void attach(Conn& c) {
  if (!c.detached) return;
  if (std::fflush(c.fp) != 0) fail_write(c, "write failed", errno);
  c.data.resize(c.size);
  std::size_t got = 0;
  while (got < c.size) {
    const ssize_t n = ::pread(::fileno(c.fp), c.data.data() + got, c.size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) io_fail(c.shown, c.line, "cannot read the file back: " + reason(errno));
    if (n == 0) break;  // cut short from outside: what is there is the file
    got += static_cast<std::size_t>(n);
  }
  c.data.resize(got);
  if (c.pos > got) c.pos = got;
  c.detached = false;
}

// Whether the position is at the start of a line, without reading a
// detached file back (a detached unit stands at its end or at its start).
bool at_line_start(const Conn& c) {
  if (c.detached) return c.pos <= c.start || c.last == '\n';
  return line_start(c, c.pos);
}

// The connection of `unit` for reading what comes next; nullptr, with the
// status in `code`, when there is none, it is not readable, or the end of the
// file is reached (which is then remembered).
Conn* next_to_read(int unit, int& code) {
  Conn* c = find(unit);
  if (!c) {
    code = kErrNoUnit;
  } else if (!c->readable) {
    code = kErrAccess;
  } else if (attach(*c), c->at_eof || c->pos >= lsize(*c)) {
    c->at_eof = true;
    code = kEnd;
  } else {
    return c;
  }
  return nullptr;
}

bool load(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Room for the whole file at once: no copies as the mirror grows.
  struct stat st{};
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The line that a failed write was writing: the first line that is not
// whole in the file. Lines still buffered when a write fails never reached
// it, so the unit's own count can run ahead of the file.
long line_in_file(const Conn& c) {
  const int fd = ::fileno(c.fp);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return c.line;
  long line = 1;
  char buf[65536];
  for (off_t at = 0; at < st.st_size;) {
    const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(std::min<off_t>(st.st_size - at, sizeof buf)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return c.line;  // not readable: the unit's own count
    line += static_cast<long>(std::count(buf, buf + n, '\n'));
    at += n;
  }
  return line;
}

// `err` is the errno of the call that failed.
[[noreturn]] void fail_write(Conn& c, const char* what, int err) {
  io_fail(c.shown, line_in_file(c), std::string(what) + ": " + reason(err));
}

// Ends the file at `c.pos` and puts the stdio stream there.
void cut_file(Conn& c) {
  if (std::fflush(c.fp) != 0 || ::ftruncate(::fileno(c.fp), static_cast<off_t>(c.pos)) != 0)
    fail_write(c, "cannot cut the file for writing", errno);
  if (std::fseek(c.fp, static_cast<long>(c.pos), SEEK_SET) != 0) fail_write(c, "cannot position for writing", errno);
  c.fp_off = c.pos;
  c.virtual_eol = false;
}

// Puts the stdio stream at `c.pos`, cutting the file there: a sequential
// write ends the file after the record written.
void prepare_write(Conn& c) {
  if (c.pos > c.data.size()) {  // after the virtual line end of an unterminated last line
    c.pos = c.data.size();
    c.virtual_eol = false;
    c.data += '\n';
    if (c.fp_off != c.data.size() - 1 && std::fseek(c.fp, static_cast<long>(c.data.size() - 1), SEEK_SET) != 0)
      fail_write(c, "cannot position for writing", errno);
    if (std::fputc('\n', c.fp) == EOF) fail_write(c, "write failed", errno);
    c.pos = c.data.size();
    c.fp_off = c.pos;
    return;
  }
  if (c.pos < c.data.size() || c.virtual_eol) {
    c.data.resize(c.pos);
    cut_file(c);
  } else if (c.fp_off != c.pos) {
    if (std::fseek(c.fp, static_cast<long>(c.pos), SEEK_SET) != 0) fail_write(c, "cannot position for writing", errno);
    c.fp_off = c.pos;
  }
}

// A file written at its end keeps its page cache reclaimable: every MiB,
// the bytes written since are handed to the disk, waited for, and dropped
// from the cache. Under a control group's memory limit the cache counts as
// the group's, and cache still to be written can get the process killed
// before the kernel frees it.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

void flush_written(Conn& c) {
  if (c.size - c.flushed < kFlushBytes) return;
  if (std::fflush(c.fp) != 0) fail_write(c, "write failed", errno);
  const int fd = ::fileno(c.fp);
  const auto from = static_cast<off_t>(c.flushed);
  const auto bytes = static_cast<off_t>(c.size - c.flushed);
  if (::sync_file_range(fd, from, bytes,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
    // A file system or file that cannot do this only misses the saving.
    if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP)
      fail_write(c, "write failed", errno);
  } else {
    (void)::posix_fadvise(fd, from, bytes, POSIX_FADV_DONTNEED);  // a hint only
  }
  c.flushed = c.size;
}

void raw_write(Conn& c, std::string_view text) {
  if (!c.writable) io_fail(c.shown, c.line, "write on a file opened for reading only");
  c.at_eof = false;
  if (c.detached && c.pos <= c.start && c.pos < c.size) {
    // At the start of a file not read back: cut it there, without reading it.
    cut_file(c);
    c.size = c.pos;
    c.last = '\n';
  } else if (!c.detached || c.pos != c.size) {
    attach(c);
    prepare_write(c);
    // From here on the file grows at its end: its bytes need not be kept.
    c.size = c.pos;
    c.last = line_start(c, c.pos) ? '\n' : c.data[c.pos - 1];
    std::string().swap(c.data);
    c.detached = true;
  }
  if (c.flushed > c.size) c.flushed = c.size;  // cut since
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), c.fp) != text.size()) fail_write(c, "write failed", errno);
  if (!text.empty()) c.last = text.back();
  c.size += text.size();
  c.pos = c.size;
  c.fp_off = c.pos;
  flush_written(c);
}

}  // namespace

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

// open_unit, with the reason of a failure in `why` (when not null).
int open_impl(int unit, std::string_view name_in, std::string_view status_in, std::string_view position_in,
              std::string_view action_in, std::string* why) {
  const auto fail = [&](int code, std::string text) {
    if (why) *why = std::move(text);
    return code;
  };
  if (preconnected(unit) || unit < 0) return fail(kErrNoUnit, "unit " + std::to_string(unit) + " cannot be opened");
  const std::string status = keyword(status_in), position = keyword(position_in), action = keyword(action_in);
  if (status != "OLD" && status != "NEW" && status != "REPLACE" && status != "UNKNOWN" && status != "SCRATCH")
    return fail(kErrBadWord, "bad open keyword");
  if (position != "ASIS" && position != "REWIND" && position != "APPEND") return fail(kErrBadWord, "bad open keyword");
  if (action != "READ" && action != "WRITE" && action != "READWRITE") return fail(kErrBadWord, "bad open keyword");

  std::string name = trim_right(name_in);
  if (name.find('\0') != std::string::npos) return fail(kErrOpen, "cannot open file: the name holds a NUL byte");
  if (status == "SCRATCH") {
    char tmpl[] = "/tmp/tarvik-scratch-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return fail(kErrOpen, "cannot create a scratch file: " + reason(errno));
    ::close(fd);
    name = tmpl;
  }
  if (name.empty()) return fail(kErrOpen, "cannot open file: no name");
  const std::string canon = canonical(name);

  if (Conn* old = find(unit)) {
    if (old->canon == canon) return kIoOk;  // reopening the same file leaves it as it is
    close_unit_status(unit);
  }
  for (auto& [u, c] : table())  // one file, one unit
    if (c.canon == canon) return fail(kErrOpen, "cannot open file: it is open on unit " + std::to_string(u));

  struct stat st{};
  const bool exists = ::stat(name.c_str(), &st) == 0;
  // Not found: missing, or out of reach (a path through a file, a folder that may not be searched).
  const std::string not_found = exists || errno == ENOENT ? "file not found" : "file not found: " + reason(errno);
  if (exists && S_ISDIR(st.st_mode)) return fail(kErrOpen, "cannot open file: " + reason(EISDIR));
  if (status == "OLD" && !exists) return fail(kErrNotFound, not_found);
  if (status == "NEW" && exists) return fail(kErrExists, "file exists already");
  if (action == "READ" && !exists && status == "UNKNOWN") return fail(kErrNotFound, not_found);

  Conn c;
  c.name = name;
  c.canon = canon;
  c.shown = name;
  c.readable = action != "WRITE";
  c.writable = action != "READ";
  c.scratch = status == "SCRATCH";
  const bool fresh = status == "REPLACE" || status == "SCRATCH" || !exists;
  // Only a regular file has contents to mirror (a device may never end). A
  // file that may be written is read when it is read: a writer that replaces
  // it from its start never holds its old bytes.
  const bool contents = !fresh && S_ISREG(st.st_mode);
  const bool later = contents && c.writable && position != "APPEND";
  if (contents && !later && !load(name, c.data)) return fail(kErrOpen, "cannot read file: " + reason(errno));
  if (c.writable) {
    c.fp = std::fopen(name.c_str(), fresh ? "w+b" : "r+b");
  } else {
    c.fp = std::fopen(name.c_str(), "rb");
  }
  if (!c.fp) return fail(kErrOpen, "cannot open file: " + reason(errno));
  if (later) {
    // What the mirror's first and last bytes would tell, from the file.
    c.detached = true;
    c.size = static_cast<std::size_t>(st.st_size);
    char head[3] = {};
    char tail = '\n';
    const int fd = ::fileno(c.fp);
    const ssize_t got = c.size > 0 ? ::pread(fd, head, std::min<std::size_t>(3, c.size), 0) : 0;
    if (got < 0 || (c.size > 0 && ::pread(fd, &tail, 1, static_cast<off_t>(c.size - 1)) != 1)) {
      const int err = errno;
      std::fclose(c.fp);
      return fail(kErrOpen, "cannot read file: " + reason(err));
    }
    c.data.assign(head, static_cast<std::size_t>(got));
    if (c.data.compare(0, 3, kBom) == 0) c.start = 3;
    if (c.size > c.start && tail != '\n') c.virtual_eol = true;
    c.data.clear();
  } else {
    // A byte-order mark is no text: every reader starts after it.
    if (c.data.compare(0, 3, kBom) == 0) c.start = 3;
    if (c.data.size() > c.start && c.data.back() != '\n') c.virtual_eol = true;
  }
  c.pos = c.start;
  if (position == "APPEND") {
    c.pos = lsize(c);
    for (char ch : c.data)
      if (ch == '\n') ++c.line;
  }
  table()[unit] = std::move(c);
  return kIoOk;
}

}  // namespace

int open_unit(int unit, std::string_view name, std::string_view status, std::string_view position,
              std::string_view action) {
  return open_impl(unit, name, status, position, action, nullptr);
}

void open_or_fail(int unit, std::string_view name, std::string_view status, std::string_view position,
                  std::string_view action) {
  std::string why;
  if (open_impl(unit, name, status, position, action, &why) == kIoOk) return;
  io_fail(trim_right(name), 0, why);
}

int open_unit_on(int unit, int fd, std::string_view name_in) {
  const std::string name = trim_right(name_in);
  const auto refuse = [fd](int code, int err) {
    ::close(fd);
    errno = err;
    return code;
  };
  if (preconnected(unit) || unit < 0 || find(unit)) return refuse(kErrNoUnit, EBADF);
  const std::string canon = canonical(name);
  for (auto& [u, c] : table())  // one file, one unit
    if (c.canon == canon) return refuse(kErrOpen, EBUSY);
  Conn c;
  c.name = name;
  c.canon = canon;
  c.shown = name;
  c.readable = false;
  c.fp = ::fdopen(fd, "w+b");
  if (!c.fp) return refuse(kErrOpen, errno);
  table()[unit] = std::move(c);
  return kIoOk;
}

void label_unit(int unit, std::string_view shown) {
  if (Conn* c = find(unit)) c->shown = trim_right(shown);
}

bool unit_in_use(int unit) { return preconnected(unit) || find(unit) != nullptr; }

bool file_exists(std::string_view name) {
  const std::string n = trim_right(name);
  if (n.empty() || n.find('\0') != std::string::npos) return false;
  struct stat st{};
  return ::stat(n.c_str(), &st) == 0;
}

std::optional<int> unit_of_file(std::string_view name) {
  const std::string n = trim_right(name);
  if (n.empty() || n.find('\0') != std::string::npos) return std::nullopt;
  const std::string canon = canonical(n);
  for (auto& [u, c] : table())
    if (c.canon == canon) return u;
  return std::nullopt;
}

std::optional<std::string> name_of_unit(int unit) {
  if (Conn* c = find(unit)) return c->name;
  return std::nullopt;
}

bool unit_open_as(int unit, std::string_view name) {
  const Conn* c = find(unit);
  return c != nullptr && c->name == core::trim_right(name);
}

long line_number(int unit) {
  Conn* c = find(unit);
  return c ? c->line : 0;
}

int read_line(int unit, std::string& line) {
  if (unit == kStdin) {
    std::string got;
    int ch;
    bool any = false;
    while ((ch = std::fgetc(stdin)) != EOF) {
      any = true;
      if (ch == '\n') break;
      got += static_cast<char>(ch);
    }
    if (!any) return kEnd;
    if (!got.empty() && got.back() == '\r') got.pop_back();
    line = std::move(got);
    return kIoOk;
  }
  int code = kIoOk;
  Conn* c = next_to_read(unit, code);
  if (!c) return code;
  std::size_t nl = c->data.find('\n', c->pos);
  const std::size_t end = nl == std::string::npos ? c->data.size() : nl;
  line.assign(c->data, c->pos, end - c->pos);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  c->pos = end + 1;
  ++c->line;
  return kIoOk;
}

int read_line_view(int unit, std::string_view& line) {
  int code = kIoOk;
  Conn* c = next_to_read(unit, code);
  if (!c) return code;
  const std::size_t nl = c->data.find('\n', c->pos);
  const std::size_t end = nl == std::string::npos ? c->data.size() : nl;
  std::string_view got = std::string_view(c->data).substr(c->pos, end - c->pos);
  if (!got.empty() && got.back() == '\r') got.remove_suffix(1);
  line = got;
  c->pos = end + 1;
  ++c->line;
  return kIoOk;
}

std::string read_line_or_fail(int unit) {
  std::string line;
  const int code = read_line(unit, line);
  if (code == kEnd) io_fail_unit(unit, "read past the end of the file");
  if (code != kIoOk) io_fail_unit(unit, "read failed");
  return line;
}

int read_char(int unit, char& ch) {
  int code = kIoOk;
  Conn* c = next_to_read(unit, code);
  if (!c) return code;
  const char x = lchar(*c, c->pos);
  if (x == '\n' || (x == '\r' && lchar(*c, c->pos + 1) == '\n' && c->pos + 1 < lsize(*c))) {
    c->pos += x == '\n' ? 1 : 2;
    ++c->line;
    return kEor;
  }
  ch = x;
  ++c->pos;
  return kIoOk;
}

int read_chars(int unit, std::size_t n, std::string& out) {
  out.clear();
  int code = kIoOk;
  Conn* c = next_to_read(unit, code);
  if (!c) return code;
  while (out.size() < n) {
    char ch;
    code = read_char(unit, ch);
    if (code == kEor) return kEor;
    if (code == kEnd) {  // cannot happen before the line end; keep the line end's meaning
      c->at_eof = false;
      return kEor;
    }
    if (code != kIoOk) return code;  // nothing was read into ch
    out += ch;
  }
  return kIoOk;
}

void skip_line(int unit) {
  Conn& c = need(unit, "skip");
  attach(c);
  if (c.at_eof || c.pos >= lsize(c)) return;
  std::size_t nl = c.data.find('\n', c.pos);
  c.pos = nl == std::string::npos ? lsize(c) : nl + 1;
  ++c.line;
}

int peek_line(int unit, std::string_view& rest) {
  int code = kIoOk;
  Conn* c = next_to_read(unit, code);
  if (!c) return code;
  const std::size_t nl = c->data.find('\n', c->pos);
  std::size_t end = nl == std::string::npos ? c->data.size() : nl;
  // A carriage return before the line end (or the virtual one) is part of it.
  if (end > c->pos && c->data[end - 1] == '\r') --end;
  rest = std::string_view(c->data).substr(c->pos, end - c->pos);
  return kIoOk;
}

void skip_chars(int unit, std::size_t n, bool line_end) {
  Conn& c = need(unit, "skip");
  attach(c);
  c.pos += n;
  if (!line_end) return;
  const char x = lchar(c, c.pos);
  c.pos += (x == '\r' && lchar(c, c.pos + 1) == '\n' && c.pos + 1 < lsize(c)) ? 2 : 1;
  ++c.line;
}

void write_piece(int unit, std::string_view text) {
  if (unit == kStdout || unit == 0) {
    std::FILE* f = unit == 0 ? stderr : stdout;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
      io_fail(unit == 0 ? "standard error" : "standard output", 0, "write failed: " + reason(errno));
    return;
  }
  raw_write(need(unit, "write"), text);
}

void end_record(int unit) {
  write_piece(unit, "\n");
  if (Conn* c = find(unit)) ++c->line;
  if (unit == kStdout) std::fflush(stdout);
}

void write_line(int unit, std::string_view text) {
  if (unit == kStdout || unit == 0) {
    write_piece(unit, text);
    end_record(unit);
    return;
  }
  // write_piece and end_record in one: the unit is looked up once.
  Conn& c = need(unit, "write");
  raw_write(c, text);
  raw_write(c, "\n");
  ++c.line;
}

void write_lines(int unit, std::string_view text, long nlines) {
  if (unit == kStdout || unit == 0) {
    write_piece(unit, text);
    if (unit == kStdout) std::fflush(stdout);
    return;
  }
  Conn& c = need(unit, "write");
  raw_write(c, text);
  c.line += nlines;
}

void rewind(int unit) {
  Conn& c = need(unit, "rewind");
  c.pos = c.start;
  c.at_eof = false;
  c.line = 1;
}

void backspace(int unit) {
  Conn& c = need(unit, "step back");
  if (c.at_eof) {  // back before the end of the file: the next read meets it again
    c.at_eof = false;
    return;
  }
  if (c.pos <= c.start) return;
  attach(c);
  std::size_t p = c.pos;
  if (line_start(c, p)) {
    --p;  // onto the line end of the previous line
    --c.line;
  }
  while (p > c.start && lchar(c, p - 1) != '\n') --p;
  c.pos = p;
}

int close_unit_status(int unit) {
  auto it = table().find(unit);
  if (it == table().end()) return kIoOk;
  Conn c = std::move(it->second);
  table().erase(it);
  int code = kIoOk;
  int err = 0;
  if (c.fp && std::fclose(c.fp) != 0) {
    code = kErrWrite;
    err = errno;
  }
  if (c.scratch) std::remove(c.name.c_str());
  errno = err;  // the reason of a failed close, for close_unit
  return code;
}

void close_unit(int unit) {
  Conn* c = find(unit);
  // What is still buffered goes out first, so that a failure names its line.
  if (c && c->fp && c->writable && std::fflush(c->fp) != 0) fail_write(*c, "write failed", errno);
  const std::string name = c ? c->shown : "unit " + std::to_string(unit);
  if (close_unit_status(unit) != kIoOk)
    io_fail(name, 0, "close failed (data may not have been written): " + reason(errno));
}

void io_fail_unit(int unit, std::string_view what) {
  Conn* c = find(unit);
  if (!c) io_fail(unit == kStdin ? "standard input" : "unit " + std::to_string(unit), 0, what);
  // The line the failure is about: the one just read when the unit stands
  // at the start of a line; at the end of the file, the last line.
  long line = c->line;
  if (line > 1 && (c->at_eof || at_line_start(*c))) --line;
  if (c->at_eof && c->line <= 1) line = 0;  // an empty file has no line to name
  io_fail(c->shown, line, what);
}

}  // namespace ftext
