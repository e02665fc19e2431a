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
#include <mutex>
#include <string>

#include "core/memory.h"
#include "core/stop.h"
#include "core/text.h"
#include "ftext/format.h"
#include "ftext/iofail.h"

namespace ftext {

namespace {

// One open connection: a file opened by name on a unit, through one stdio
// stream (`fp`) for the unit's whole life.
//
// Reading keeps the file's bytes in a mirror, so that reads, step-backs and
// rewinds need no seeking; a unit that writes at the end of its file keeps
// none of them (it is detached). Always:
// - `pos` is an offset into the file's bytes, at or after `start` (0, or 3
//   after a UTF-8 byte-order mark, which is no text); `line` is the number
//   of the line that `pos` stands in;
// - `at_eof`: a read met the end of the file; rewinds, step-backs and
//   writes clear it;
// - `fp_off` is where the stdio stream stands, so that a write seeks only
//   when the unit moved;
// - `virtual_eol`: the file's text, as it was at open, ends without a line
//   end, and reads see one after its last byte. A write clears it: a record
//   that the unit itself leaves unended stays so.
// Mirrored (reading; `detached` false):
// - `data` holds the file's bytes from its offset 0; `pos` <= lsize(), or
//   one past it after reading a last line that the unit left unended.
// Detached (appending; `detached` true):
// - `data` is empty and the file holds `size` bytes;
// - `pos` is `size` (after a write) or `start` (opened for writing, or
//   rewound, before any read);
// - `last` is the last byte written ('\n' at a line start, or when none
//   was), which tells whether `size` is at a line start;
// - `flushed` <= `size`: the bytes already handed to the disk and dropped
//   from the cache (flush_written).
// attach() turns a detached unit back into a mirrored one, by reading the
// file; raw_write() turns a mirrored one into a detached one.
struct Conn {
  std::string name;   // as opened, trailing blanks removed
  std::string canon;  // absolute, normalised path, to recognise the file by name
  std::string shown;  // the name that messages give: `name`, or as open_unit_on was told
  std::FILE* fp = nullptr;
  bool readable = true;
  bool writable = true;
  bool scratch = false;

  std::size_t pos = 0;
  std::size_t start = 0;
  long line = 1;
  bool at_eof = false;
  std::size_t fp_off = 0;

  bool virtual_eol = false;

  bool detached = false;
  std::string data;  // mirrored
  // Detached:
  std::size_t size = 0;
  char last = '\n';
  std::size_t flushed = 0;
};

// Never destroyed, as the lock: a thread that ends the process with a stop
// leaves the others' units as they are.
std::map<int, Conn>& table() {
  static std::map<int, Conn>& t = *new std::map<int, Conn>;
  return t;
}

std::mutex& units_mutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// How many UnitsLock scopes the thread is in: only the outermost one locks,
// so that an operation that calls others pays for the lock once.
thread_local int units_depth = 0;

// The outermost scope's work, out of the way of the nested scopes' count,
// which every call of a unit function makes.
[[gnu::noinline]] void lock_units() { units_mutex().lock(); }

[[gnu::noinline]] void unlock_units() {
  units_mutex().unlock();
  // The operation is over: what it noted for a stop's message was taken by
  // its stop, or belongs to none.
  core::drop_stop_lines();
}

[[gnu::always_inline]] inline void enter_units() {
  if (units_depth == 0) lock_units();
  ++units_depth;
}

[[gnu::always_inline]] inline void leave_units() {
  if (--units_depth == 0) unlock_units();
}

// UnitsLock for the functions of this file, inlined into them.
struct Guard {
  Guard() { enter_units(); }
  ~Guard() { leave_units(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

bool preconnected(int unit) { return unit == 0 || unit == kStdin || unit == kStdout; }

std::string trim_right(std::string_view s) { return std::string(core::trim_right(s)); }

std::string keyword(std::string_view s) { return core::keyword(s); }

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

// Room for a file's bytes is judged against the memory left before it is
// made, from this size on. Smaller room is covered by the reserve that the
// memory left keeps in a control group for small buffers
// (core::available_memory), and judging reads several of the kernel's files.
constexpr std::size_t kJudgedBytes = std::size_t{1} << 20;

// Whether `bytes` of room for the file `name` fit in the memory left; when
// not, what did not fit goes to `refusal`. `held`: the bytes of the file
// read so far when its size was not known beforehand (a pipe) or it grew
// past the size it had when its room was made, and it holds more.
bool room_fits(std::size_t bytes, const std::string& name, std::optional<std::size_t> held, std::string& refusal) {
  if (bytes < kJudgedBytes) return true;
  const std::optional<std::uint64_t> have = core::available_memory();
  if (!have || bytes <= *have) return true;
  const std::string size = held ? "more than " + edit_i(static_cast<std::int64_t>(*held), 0)
                                : edit_i(static_cast<std::int64_t>(bytes), 0);
  refusal = "The file " + printable(name) + " of " + size + " bytes needs " + memory_shortfall(bytes, *have);
  return false;
}

// Reads the whole of `fd`, the file `name`, into `out`: a regular file from
// its start, by offset (whatever the stream's position), into room for its
// size made at once; a pipe as its bytes come, to its end, the room doubling
// as it fills. Each room is judged against the memory left before it is
// made (room_fits): kErrMemory, with what did not fit in `refusal`. The
// bytes go straight into `out`, with no buffer on the stack (a small stack
// limit must not end the run). kErrOpen (errno tells why) when a read fails.
int load(int fd, bool regular, const std::string& name, std::string& out, std::string& refusal) {
  struct stat st{};
  const bool sized = regular && ::fstat(fd, &st) == 0 && st.st_size > 0;
  const std::size_t size = sized ? static_cast<std::size_t>(st.st_size) : 0;
  if (!room_fits(size, name, std::nullopt, refusal)) return kErrMemory;
  out.resize(size);
  std::size_t got = 0;
  const auto read_at = [&](char* to, std::size_t n) {
    return regular ? ::pread(fd, to, n, static_cast<off_t>(got)) : ::read(fd, to, n);
  };
  while (true) {
    if (got == out.size()) {
      // Full: one byte more tells whether the file goes on (it may have grown; a pipe has no size).
      char more;
      const ssize_t n = read_at(&more, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kErrOpen;
      if (n == 0) break;
      const std::size_t room = std::max<std::size_t>(2 * out.size(), 65536);
      if (!room_fits(room, name, got, refusal)) return kErrMemory;
      out.resize(room);
      out[got++] = more;
      continue;
    }
    const ssize_t n = read_at(out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kErrOpen;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return kIoOk;
}

// The line that a failed write was writing: the first line that is not
// whole in the file. Lines still buffered when a write fails never reached
// it, so the unit's own count can run ahead of the file.
long line_in_file(const Conn& c) {
  const int fd = ::fileno(c.fp);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return c.line;
  long line = 1;
  char buf[4096];  // small: a failed write may come on a small stack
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

// The words of one open, upper-cased.
struct OpenWords {
  std::string status, position, action;
};

// A refused open: `code`, with `text` as the reason in `why` (when not null).
int refuse(std::string* why, int code, std::string text) {
  if (why) *why = std::move(text);
  return code;
}

bool take_words(std::string_view status_in, std::string_view position_in, std::string_view action_in,
                OpenWords& w) {
  w = {keyword(status_in), keyword(position_in), keyword(action_in)};
  const std::string& status = w.status;
  return (status == "OLD" || status == "NEW" || status == "REPLACE" || status == "UNKNOWN" || status == "SCRATCH") &&
         (w.position == "ASIS" || w.position == "REWIND" || w.position == "APPEND") &&
         (w.action == "READ" || w.action == "WRITE" || w.action == "READWRITE");
}

// The name to open, trailing blanks dropped; for a scratch file, a new one.
int take_name(std::string_view name_in, const OpenWords& w, std::string& name, std::string* why) {
  name = trim_right(name_in);
  if (name.find('\0') != std::string::npos) return refuse(why, kErrOpen, "cannot open file: the name holds a NUL byte");
  if (w.status == "SCRATCH") {
    char tmpl[] = "/tmp/tarvik-scratch-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return refuse(why, kErrOpen, "cannot create a scratch file: " + reason(errno));
    ::close(fd);
    name = tmpl;
  }
  if (name.empty()) return refuse(why, kErrOpen, "cannot open file: no name");
  return kIoOk;
}

// Whether the file is there (`exists`, `st`), and whether the words allow that.
int check_existence(const std::string& name, const OpenWords& w, struct stat& st, bool& exists, std::string* why) {
  exists = ::stat(name.c_str(), &st) == 0;
  // Not found: missing, or out of reach (a path through a file, a folder that may not be searched).
  const std::string not_found = exists || errno == ENOENT ? "file not found" : "file not found: " + reason(errno);
  if (exists && S_ISDIR(st.st_mode)) return refuse(why, kErrOpen, "cannot open file: " + reason(EISDIR));
  if (w.status == "OLD" && !exists) return refuse(why, kErrNotFound, not_found);
  if (w.status == "NEW" && exists) return refuse(why, kErrExists, "file exists already");
  if (w.action == "READ" && !exists && w.status == "UNKNOWN") return refuse(why, kErrNotFound, not_found);
  return kIoOk;
}

const char* kind_of_file(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

// A unit that only reads: the stream opened once, and what it holds taken
// from that one stream into the mirror. A pipe (a FIFO fed by a writer) is
// read to its end here, so that counting, rewinding and reading again all
// see the same bytes; any other file that is not a regular one (a device
// that may never end) is refused, never taken as empty. A file that the
// words make new has nothing to read.
int open_for_reading(Conn& c, bool fresh, std::string* why) {
  c.fp = std::fopen(c.name.c_str(), "rb");
  if (!c.fp) return refuse(why, kErrOpen, std::string(fresh ? "cannot open file: " : "cannot read file: ") + reason(errno));
  if (fresh) return kIoOk;
  struct stat st{};
  const int fd = ::fileno(c.fp);
  int code = kIoOk;
  if (::fstat(fd, &st) != 0) {
    code = refuse(why, kErrOpen, "cannot read file: " + reason(errno));
  } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    code = refuse(why, kErrOpen, std::string("cannot read file: not a regular file but ") + kind_of_file(st.st_mode));
  } else if (std::string refusal; (code = load(fd, S_ISREG(st.st_mode), c.name, c.data, refusal)) != kIoOk) {
    code = code == kErrMemory ? refuse(why, code, refusal) : refuse(why, code, "cannot read file: " + reason(errno));
  }
  if (code != kIoOk) {
    std::fclose(c.fp);
    c.fp = nullptr;
  }
  return code;
}

// The whole of a regular file, read by name: as load, and kErrOpen (errno
// tells why) when it cannot be opened.
int load_file(const std::string& name, std::string& out, std::string& refusal) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kErrOpen;
  const int code = load(fd, true, name, out, refusal);
  const int err = errno;
  ::close(fd);
  errno = err;
  return code;
}

// A unit that may write. An existing regular file is mirrored when the unit
// appends to it; otherwise it is read when it is read (detached, with what
// the mirror's first and last bytes would tell): a writer that replaces it
// from its start never holds its old bytes. Only a regular file has
// contents to mirror.
int open_for_writing(Conn& c, const OpenWords& w, const struct stat& st, bool fresh, std::string* why) {
  const bool contents = !fresh && S_ISREG(st.st_mode);
  const bool later = contents && w.position != "APPEND";
  if (contents && !later) {
    std::string refusal;
    const int code = load_file(c.name, c.data, refusal);
    if (code == kErrMemory) return refuse(why, code, refusal);
    if (code != kIoOk) return refuse(why, code, "cannot read file: " + reason(errno));
  }
  c.fp = std::fopen(c.name.c_str(), fresh ? "w+b" : "r+b");
  if (!c.fp) return refuse(why, kErrOpen, "cannot open file: " + reason(errno));
  if (!later) return kIoOk;
  c.detached = true;
  c.size = static_cast<std::size_t>(st.st_size);
  char head[3] = {};
  char tail = '\n';
  const int fd = ::fileno(c.fp);
  const ssize_t got = c.size > 0 ? ::pread(fd, head, std::min<std::size_t>(3, c.size), 0) : 0;
  if (got < 0 || (c.size > 0 && ::pread(fd, &tail, 1, static_cast<off_t>(c.size - 1)) != 1)) {
    const int err = errno;
    std::fclose(c.fp);
    c.fp = nullptr;
    return refuse(why, kErrOpen, "cannot read file: " + reason(err));
  }
  if (std::string_view(head, static_cast<std::size_t>(got)).starts_with(kBom)) c.start = 3;
  if (c.size > c.start && tail != '\n') c.virtual_eol = true;
  return kIoOk;
}

// open_unit, with the reason of a failure in `why` (when not null).
int open_impl(int unit, std::string_view name_in, std::string_view status_in, std::string_view position_in,
              std::string_view action_in, std::string* why) {
  if (preconnected(unit) || unit < 0) return refuse(why, kErrNoUnit, "unit " + std::to_string(unit) + " cannot be opened");
  OpenWords w;
  if (!take_words(status_in, position_in, action_in, w)) return refuse(why, kErrBadWord, "bad open keyword");
  std::string name;
  if (const int code = take_name(name_in, w, name, why); code != kIoOk) return code;
  const std::string canon = canonical(name);

  if (Conn* old = find(unit)) {
    if (old->canon == canon) return kIoOk;  // reopening the same file leaves it as it is
    close_unit_status(unit);
  }
  for (auto& [u, c] : table())  // one file, one unit
    if (c.canon == canon) return refuse(why, kErrOpen, "cannot open file: it is open on unit " + std::to_string(u));

  struct stat st{};
  bool exists = false;
  if (const int code = check_existence(name, w, st, exists, why); code != kIoOk) return code;

  Conn c;
  c.name = name;
  c.canon = canon;
  c.shown = name;
  c.readable = w.action != "WRITE";
  c.writable = w.action != "READ";
  c.scratch = w.status == "SCRATCH";
  const bool fresh = w.status == "REPLACE" || w.status == "SCRATCH" || !exists;
  const int code = c.writable ? open_for_writing(c, w, st, fresh, why) : open_for_reading(c, fresh, why);
  if (code != kIoOk) return code;
  if (!c.detached) {
    if (c.data.starts_with(kBom)) c.start = 3;
    if (c.data.size() > c.start && c.data.back() != '\n') c.virtual_eol = true;
  }
  c.pos = c.start;
  if (w.position == "APPEND") {
    c.pos = lsize(c);
    c.line += static_cast<long>(std::count(c.data.begin(), c.data.end(), '\n'));
  }
  table()[unit] = std::move(c);
  return kIoOk;
}

}  // namespace

UnitsLock::UnitsLock() { enter_units(); }
UnitsLock::~UnitsLock() { leave_units(); }

bool UnitsLock::held() { return units_depth != 0; }

int open_unit(int unit, std::string_view name, std::string_view status, std::string_view position,
              std::string_view action) {
  const Guard lock;
  return open_impl(unit, name, status, position, action, nullptr);
}

int open_unit(int unit, std::string_view name, std::string_view status, std::string_view position,
              std::string_view action, std::string& why) {
  const Guard lock;
  return open_impl(unit, name, status, position, action, &why);
}

void open_or_fail(int unit, std::string_view name, std::string_view status, std::string_view position,
                  std::string_view action) {
  const Guard lock;
  std::string why;
  const int code = open_impl(unit, name, status, position, action, &why);
  if (code == kIoOk) return;
  if (code == kErrMemory) core::stop_out(list_line({"ERROR: " + why + "."}));
  io_fail(trim_right(name), 0, why);
}

int open_unit_on(int unit, int fd, std::string_view name_in, std::string_view shown) {
  const Guard lock;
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
  c.shown = trim_right(shown);
  c.readable = false;
  c.fp = ::fdopen(fd, "w+b");
  if (!c.fp) return refuse(kErrOpen, errno);
  table()[unit] = std::move(c);
  return kIoOk;
}

bool unit_in_use(int unit) {
  if (preconnected(unit)) return true;
  const Guard lock;
  return find(unit) != nullptr;
}

bool file_exists(std::string_view name) {
  const std::string n = trim_right(name);
  if (n.empty() || n.find('\0') != std::string::npos) return false;
  struct stat st{};
  return ::stat(n.c_str(), &st) == 0;
}

std::optional<int> unit_of_file(std::string_view name) {
  const Guard lock;
  const std::string n = trim_right(name);
  if (n.empty() || n.find('\0') != std::string::npos) return std::nullopt;
  const std::string canon = canonical(n);
  for (auto& [u, c] : table())
    if (c.canon == canon) return u;
  return std::nullopt;
}

std::optional<std::string> name_of_unit(int unit) {
  const Guard lock;
  if (Conn* c = find(unit)) return c->name;
  return std::nullopt;
}

bool unit_open_as(int unit, std::string_view name) {
  const Guard lock;
  const Conn* c = find(unit);
  return c != nullptr && c->name == core::trim_right(name);
}

long line_number(int unit) {
  const Guard lock;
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
  const Guard lock;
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
  const Guard lock;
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
  const Guard lock;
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
  const Guard lock;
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
  const Guard lock;
  Conn& c = need(unit, "skip");
  attach(c);
  if (c.at_eof || c.pos >= lsize(c)) return;
  std::size_t nl = c.data.find('\n', c.pos);
  c.pos = nl == std::string::npos ? lsize(c) : nl + 1;
  ++c.line;
}

int peek_line(int unit, std::string_view& rest) {
  const Guard lock;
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
  const Guard lock;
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
  const Guard lock;
  raw_write(need(unit, "write"), text);
}

void end_record(int unit) {
  const Guard lock;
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
  const Guard lock;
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
  const Guard lock;
  Conn& c = need(unit, "write");
  raw_write(c, text);
  c.line += nlines;
}

void rewind(int unit) {
  const Guard lock;
  Conn& c = need(unit, "rewind");
  c.pos = c.start;
  c.at_eof = false;
  c.line = 1;
}

void backspace(int unit) {
  const Guard lock;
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
  const Guard lock;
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
  const Guard lock;
  Conn* c = find(unit);
  // What is still buffered goes out first, so that a failure names its line.
  if (c && c->fp && c->writable && std::fflush(c->fp) != 0) fail_write(*c, "write failed", errno);
  const std::string name = c ? c->shown : "unit " + std::to_string(unit);
  if (close_unit_status(unit) != kIoOk)
    io_fail(name, 0, "close failed (data may not have been written): " + reason(errno));
}

void io_fail_unit(int unit, std::string_view what) {
  const Guard lock;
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
