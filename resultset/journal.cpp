// The record of a swap, and the repair of what runs that no longer run
// left: a swap that a kill (SIGKILL, the OOM killer, a power cut) stopped
// half-way is finished or undone by the next run, as a journal is.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "resultset/internal.h"

namespace resultset::internal {

namespace {

// The record's text: a header, its owner, a line per result and an end
// line, so that a record cut short (a kill while it was written) is known
// as one. Texts are written with every blank, control byte and backslash
// as \xHH, each after a ':' so that an empty one still shows.
constexpr std::string_view kHeader = "tarvik swap 1";

class Writer {
 public:
  Writer(char* out, std::size_t cap) : out_(out), cap_(cap) {}
  Writer& raw(std::string_view s) {
    if (s.size() > cap_ - size_) {
      full_ = true;
      return *this;
    }
    std::memcpy(out_ + size_, s.data(), s.size());
    size_ += s.size();
    return *this;
  }
  Writer& num(unsigned long long v) {
    char d[24];
    const auto end = std::to_chars(d, d + sizeof d, v);
    return raw({d, static_cast<std::size_t>(end.ptr - d)});
  }
  Writer& text(std::string_view s) {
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
  Writer& stamp(const Stamp& s) {
    if (!s.exists) return raw(" -");
    raw(" ").num(s.ino).raw(",").num(s.size).raw(",").num(static_cast<unsigned long long>(s.mtime_s));
    return raw(",").num(static_cast<unsigned long long>(s.mtime_ns));
  }
  std::size_t size() const { return full_ ? 0 : size_; }

 private:
  char* out_;
  std::size_t cap_;
  std::size_t size_ = 0;
  bool full_ = false;
};

// The fields of a line, split at blanks.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> f;
  while (!line.empty()) {
    const std::size_t at = line.find(' ');
    if (at != 0) f.push_back(line.substr(0, at));
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + 1);
  }
  return f;
}

template <class T>
bool number(std::string_view s, T& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool text(std::string_view s, char* out, std::size_t cap) {
  if (!s.starts_with(':')) return false;
  s.remove_prefix(1);
  std::size_t at = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (c == '\\') {
      if (k + 3 >= s.size() || s[k + 1] != 'x') return false;
      const auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        return -1;
      };
      const int hi = hex(s[k + 2]), lo = hex(s[k + 3]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      k += 3;
    }
    if (at + 1 >= cap) return false;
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
    part[k] = s.substr(0, at);
    s = at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
    if (k < 3 && at == std::string_view::npos) return false;
  }
  st.exists = number(part[0], st.ino) && number(part[1], st.size) && number(part[2], st.mtime_s) &&
              number(part[3], st.mtime_ns);
  return st.exists;
}

// What a record file holds.
struct Parsed {
  bool ours = false;      // a record this version can read
  bool complete = false;  // with its end line: the swap may have begun
  Record record;
};

Parsed parse(std::string_view all) {
  Parsed p;
  // Cut short before its first line was whole (made, not yet written).
  if (all.find('\n') == std::string_view::npos) {
    p.ours = kHeader.starts_with(all);
    return p;
  }
  std::vector<std::string_view> lines;
  for (std::size_t at; !all.empty();) {
    at = all.find('\n');
    if (at == std::string_view::npos) break;  // a last line cut short
    lines.push_back(all.substr(0, at));
    all.remove_prefix(at + 1);
  }
  if (lines.empty() || lines[0] != kHeader) return p;
  if (lines.size() < 2) {
    p.ours = true;
    return p;
  }
  const std::vector<std::string_view> o = fields(lines[1]);
  Owner& owner = p.record.owner;
  if (o.size() != 6 || o[0] != "owner" || !number(o[1], owner.pid) || !number(o[2], owner.start) ||
      !number(o[3], owner.pid_ns) || !text(o[4], owner.boot, sizeof owner.boot) ||
      !text(o[5], owner.host, sizeof owner.host))
    return p;
  p.ours = true;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    if (lines[k] == "end") {
      p.complete = k + 1 == lines.size();
      return p;
    }
    const std::vector<std::string_view> f = fields(lines[k]);
    if (p.record.count == kMax || f.size() != 6 || f[0] != "result") return p;
    Entry& e = p.record.entries[p.record.count];
    if (!text(f[1], e.result.text, kNameMax) || !text(f[2], e.tmp.text, kNameMax) ||
        !text(f[3], e.old.text, kNameMax) || !stamp(f[4], e.was) || !stamp(f[5], e.fresh) || !e.fresh.exists)
      return p;
    ++p.record.count;
  }
  return p;
}

// Whether `name` is a regular file with the stamp `s`.
bool holds(const char* name, const Stamp& s) {
  struct stat st{};
  if (!s.exists || ::lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const Stamp now = stamp_of(st);
  return now.ino == s.ino && now.size == s.size && now.mtime_s == s.mtime_s && now.mtime_ns == s.mtime_ns;
}

bool exists(const char* name) {
  struct stat st{};
  return ::lstat(name, &st) == 0;
}

void flush_folder(int folder) {
  if (folder >= 0) ::fsync(folder);
}

// A descriptor closed at the end of its scope, also when memory runs out
// in it.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

enum class Alive { yes, no, unknown };

// Whether the owner of a record still runs, by its identity alone: where
// the record's lock tells nothing. Only a process of this boot and PID
// namespace can be looked up; any other may run on another host, in
// another container, and is not judged.
Alive judge(const Owner& o) {
  const Owner me = this_process();
  if (o.boot[0] == '\0' || std::strcmp(o.boot, me.boot) != 0) return Alive::unknown;
  if (o.pid_ns == 0 || o.pid_ns != me.pid_ns || !proc_is_own()) return Alive::unknown;
  if (o.pid == me.pid && o.start == me.start) return Alive::no;  // a set of this process that has ended
  bool gone = false;
  const unsigned long long start = process_start(o.pid, &gone);
  if (gone) return Alive::no;
  if (start == 0) return Alive::unknown;
  return start == o.start ? Alive::yes : Alive::no;
}

// "(pid 4242)", with where it ran when that is not here.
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

std::string results_of(const Record& r) {
  std::string s;
  for (std::size_t k = 0; k < r.count; ++k) {
    if (k > 0) s += k + 1 == r.count ? " and " : ", ";
    s += ftext::printable(r.entries[k].result.c_str());
  }
  return s;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "\"" : ", \"") + ftext::printable(n) + "\"";
  return s;
}

// Finishes the swap of record `r` where every new file is in place, undoes
// it otherwise, and removes the record; says which in one line. Returns
// false when a step failed: the record then stays for a later run.
bool finish_or_undo(const Record& r, int folder) {
  const std::string head = "A run " + who(r.owner) + " ended while it replaced " + results_of(r) + ": ";
  enum class At { fresh, old, none, other };
  At at[kMax];
  bool all_new = true;
  for (std::size_t k = 0; k < r.count; ++k) {
    const Entry& e = r.entries[k];
    at[k] = holds(e.result.c_str(), e.fresh) ? At::fresh
            : holds(e.result.c_str(), e.was) ? At::old
            : !exists(e.result.c_str())      ? At::none
                                             : At::other;
    all_new = all_new && at[k] == At::fresh;
  }
  std::string failed;  // the first step that failed
  const auto step = [&](bool ok, const char* file) {
    if (!ok && failed.empty()) failed = "\"" + ftext::printable(file) + "\": " + ftext::reason(errno);
  };
  std::vector<std::string> lost;  // results that cannot be made old again, and why
  const auto lose = [&](const char* result, const char* why) {
    lost.push_back(ftext::printable(result) + " (" + why + ")");
  };
  for (std::size_t k = 0; k < r.count; ++k) {
    const Entry& e = r.entries[k];
    const char* result = e.result.c_str();
    const bool old_aside = holds(e.old.c_str(), e.was);
    if (all_new) {
      if (old_aside) step(::unlink(e.old.c_str()) == 0, e.old.c_str());
      continue;
    }
    switch (at[k]) {
      case At::fresh:
        if (old_aside) {
          step(::rename(e.old.c_str(), result) == 0, result);
        } else if (!e.was.exists) {
          step(::unlink(result) == 0, result);
        } else {
          lose(result, "new, its old file is gone");
        }
        break;
      case At::old:
        if (old_aside) step(::unlink(e.old.c_str()) == 0, e.old.c_str());  // a second name of it
        break;
      case At::none:
        if (old_aside) {
          step(::rename(e.old.c_str(), result) == 0, result);
        } else if (e.was.exists) {
          lose(result, "missing, its old file is gone");
        }
        break;
      case At::other:  // put there by someone since: theirs, and the old file no longer wanted
        lose(result, "another file, put there since");
        if (old_aside) step(::unlink(e.old.c_str()) == 0, e.old.c_str());
        break;
    }
    if (holds(e.tmp.c_str(), e.fresh)) step(::unlink(e.tmp.c_str()) == 0, e.tmp.c_str());
  }
  if (!failed.empty()) {
    core::err_line(head + (all_new ? "finishing" : "undoing") + " its swap failed, at " + failed +
                   "; it is left for a later run.");
    return false;
  }
  flush_folder(folder);
  if (::unlink(kRecordName) != 0 && errno != ENOENT) {
    core::err_line(head + "its swap is " + (all_new ? "finished" : "undone") + ", but its record \"" +
                   kRecordName + "\" cannot be removed: " + ftext::reason(errno) + ".");
    return false;
  }
  flush_folder(folder);
  if (all_new) {
    core::err_line(head + "its swap is finished, the new set is in place.");
  } else if (lost.empty()) {
    core::err_line(head + "its swap is undone, the old set is in place.");
  } else {
    std::string l;
    for (const std::string& n : lost) l += (l.empty() ? "" : ", ") + n;
    core::err_line(head + "its swap is undone as far as it could be; left as they are: " + l + ".");
  }
  return true;
}

// The record of a swap that another run began, if any: finished or undone
// once its owner is known to be no longer swapping, waited for while it
// is.
Found repair_record(bool locked, int folder) {
  bool said_waiting = false;
  for (;;) {
    const Fd record(::open(kRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = record.fd;
    if (fd < 0 && errno == ENOENT) return Found::clear;
    const int open_err = errno;
    const std::string left = std::string("Left \"") + kRecordName + "\", the record of another run's swap";
    if (fd < 0) {
      core::err_line(left + ": it cannot be opened: " + ftext::reason(open_err) + ".");
      return Found::unresolved;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      core::err_line(left + ": it is not a regular file.");
      return Found::unresolved;
    }
    // Its owner holds its lock while it swaps.
    int rc = flock_retrying(fd, LOCK_SH | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
      if (!said_waiting) core::err_line("Waiting for another run that is replacing its results in this folder.");
      said_waiting = true;
      rc = flock_retrying(fd, LOCK_SH);
    }
    const bool lockable = rc == 0;
    const int lock_err = errno;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0 && text.size() <= 2 * kRecordMax;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (!still_named(fd, kRecordName)) continue;  // its owner has ended its swap meanwhile
    const Parsed p = parse(text);
    if (!p.ours) {
      core::err_line(left + ": it is not a record that this version can read.");
      return Found::unresolved;
    }
    if (!lockable) {
      const Alive a = judge(p.record.owner);
      if (a == Alive::yes) {
        // Where no lock can be had, only the process can be asked.
        if (!said_waiting)
          core::err_line("Waiting for another run " + who(p.record.owner) +
                         " that is replacing its results in this folder.");
        said_waiting = true;
        const struct timespec pause = {0, 20'000'000};
        ::nanosleep(&pause, nullptr);
        continue;
      }
      if (a == Alive::unknown && !locked) {
        say_once(left + " " + who(p.record.owner) + ": it cannot be told whether that run still runs (" +
                 ftext::reason(lock_err) + ").");
        return Found::unresolved;
      }
    }
    if (!p.complete) {
      // Cut short as it was written: no result had been touched yet.
      if (::unlink(kRecordName) != 0 && errno != ENOENT) {
        core::err_line(left + ": it cannot be removed: " + ftext::reason(errno) + ".");
        return Found::unresolved;
      }
      // (Made and not yet written, it names no one.)
      const std::string run = p.record.owner.pid != 0 ? "a run " + who(p.record.owner) : "a run";
      core::err_line("Removed \"" + std::string(kRecordName) + "\", the record of " + run +
                     " that ended before its swap began.");
      return Found::clear;
    }
    return finish_or_undo(p.record, folder) ? Found::clear : Found::unresolved;
  }
}

// ".<result>.tmp<digits>" or with "-<digits>" after them: the kind (".tmp"
// or ".old") and the result, or nothing.
const Name* hidden_of(std::string_view entry, std::span<const Name> names, std::string_view& kind) {
  for (const Name& n : names) {
    const std::string_view r = n.c_str();
    if (entry.size() <= r.size() + 5 || entry[0] != '.' || entry.substr(1, r.size()) != r) continue;
    std::string_view rest = entry.substr(1 + r.size());
    if (!rest.starts_with(".tmp") && !rest.starts_with(".old")) continue;
    kind = rest.substr(0, 4);
    rest.remove_prefix(4);
    const std::size_t dash = rest.find('-');
    const auto digits = [](std::string_view d) {
      return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (digits(rest.substr(0, dash)) && (dash == std::string_view::npos || digits(rest.substr(dash + 1))))
      return &n;
  }
  return nullptr;
}

// The hidden files of the results `names` that no record covers: a
// temporary is removed once no one holds its lock (its run holds it to its
// end); an old result, which exists only within a swap and so only under
// the folder's lock, is removed beside its result, or put back where the
// result is missing.
void clean_hidden(std::span<const Name> names, bool locked, int folder, std::span<const Name> own, bool record_left) {
  if (folder < 0) return;  // a folder that cannot be read: its names cannot be found
  std::vector<std::string> entries;
  {
    const int dup = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(dup >= 0 ? ::fdopendir(dup) : nullptr, ::closedir);
    if (!dir) {
      if (dup >= 0) ::close(dup);
      return;
    }
    ::rewinddir(dir.get());
    while (const dirent* d = ::readdir(dir.get())) entries.emplace_back(d->d_name);
  }
  std::vector<std::string> removed, removed_old, put_back, failed, left;
  int fail_err = 0;
  std::string left_why;
  for (const std::string& entry : entries) {
    std::string_view kind;
    const Name* result = hidden_of(entry, names, kind);
    if (!result) continue;
    bool mine = false;
    for (const Name& o : own) mine = mine || entry == o.c_str();
    struct stat st{};
    if (mine || ::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // links, folders: not ours
    const auto note_left = [&](const std::string& why) {
      if (left.empty()) left_why = why;
      left.push_back(entry);
    };
    const auto remove = [&](std::vector<std::string>& into) {
      if (::unlink(entry.c_str()) == 0) {
        into.push_back(entry);
      } else if (errno != ENOENT) {
        if (failed.empty()) fail_err = errno;
        failed.push_back(entry);
      }
    };
    if (kind == ".tmp") {
      const Fd tmp(::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      const int fd = tmp.fd;
      if (fd < 0) {
        if (errno != ENOENT) note_left("it cannot be opened: " + ftext::reason(errno));
        continue;
      }
      if (flock_retrying(fd, LOCK_SH | LOCK_NB) == 0) {
        if (still_named(fd, entry.c_str())) remove(removed);
      } else if (errno != EWOULDBLOCK) {  // held: its run is alive
        note_left("it cannot be locked: " + ftext::reason(errno));
      }
      continue;
    }
    // An old result: only under the lock, and with no swap recorded now;
    // one that a record left in place names is that record's, said with it.
    if (record_left || exists(kRecordName)) continue;
    if (!locked) {
      note_left("the folder cannot be locked");
      continue;
    }
    if (exists(result->c_str())) {
      remove(removed_old);
    } else if (::rename(entry.c_str(), result->c_str()) == 0) {
      put_back.push_back("\"" + ftext::printable(entry) + "\" as \"" + ftext::printable(result->c_str()) + "\"");
    } else {
      if (failed.empty()) fail_err = errno;
      failed.push_back(entry);
    }
  }
  for (std::vector<std::string>* list : {&removed, &removed_old, &put_back, &failed, &left})
    std::sort(list->begin(), list->end());
  if (!removed.empty()) core::err_line("Removed temporary files that runs no longer running left: " + quoted_list(removed) + ".");
  if (!removed_old.empty())
    core::err_line("Removed old results that runs no longer running left beside the results: " +
                   quoted_list(removed_old) + ".");
  if (!put_back.empty()) {
    std::string s;
    for (const std::string& p : put_back) s += (s.empty() ? "" : ", ") + p;
    core::err_line("Put back old results that runs no longer running had moved aside: " + s + ".");
  }
  if (!failed.empty())
    core::err_line("Could not remove hidden files that runs no longer running left: " + quoted_list(failed) + " (" +
                   ftext::reason(fail_err) + ").");
  if (!left.empty())  // said once, though every step of the run finds them
    say_once("Left hidden files that may be those of a run still running (" + left_why + "): " + quoted_list(left) +
             ".");
}

}  // namespace

Stamp stamp_of(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.ino = static_cast<unsigned long long>(st.st_ino);
  s.size = static_cast<unsigned long long>(st.st_size);
  s.mtime_s = static_cast<long long>(st.st_mtim.tv_sec);
  s.mtime_ns = static_cast<long>(st.st_mtim.tv_nsec);
  return s;
}

std::size_t compose_record(const Record& r, char* out, std::size_t cap) {
  Writer w(out, cap);
  w.raw(kHeader).raw("\nowner ").num(static_cast<unsigned long long>(r.owner.pid)).raw(" ").num(r.owner.start);
  w.raw(" ").num(r.owner.pid_ns).text(r.owner.boot).text(r.owner.host).raw("\n");
  for (std::size_t k = 0; k < r.count; ++k) {
    const Entry& e = r.entries[k];
    w.raw("result").text(e.result.c_str()).text(e.tmp.c_str()).text(e.old.c_str()).stamp(e.was).stamp(e.fresh);
    w.raw("\n");
  }
  w.raw("end\n");
  return w.size();
}

int create_record() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(kRecordName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    ::fchmod(fd, 0644);  // readable by the runs of other users that may repair it
    // Where no lock can be had, the owner's identity in the record tells.
    flock_retrying(fd, LOCK_EX);
    // A run that judged the file in the instant before the lock may have
    // taken it for one cut short and removed it: then make it again.
    if (still_named(fd, kRecordName)) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

Found repair(std::span<const Name> names, bool locked, int folder, std::span<const Name> own) {
  const Found f = repair_record(locked, folder);
  clean_hidden(names, locked, folder, own, f == Found::unresolved);
  return f;
}

}  // namespace resultset::internal
