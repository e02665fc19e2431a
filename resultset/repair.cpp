// What a run repairs of what ended runs of its own user left: the swaps
// their records name, settled by the one undo (swap.cpp), and their
// temporaries. A record, and every name in it, is outside input: a run acts
// only on regular files of its own user, of the forms the set makes,
// reached through the folder's descriptor without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "resultset/internal.h"

namespace resultset::internal {

namespace {

using At = Judged::At;

// A descriptor closed at the end of its scope, also when memory runs out.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string quoted(std::string_view name) { return "\"" + ftext::printable(name) + "\""; }

std::string joined(const std::vector<std::string>& items, const char* last = ", ") {
  std::string s;
  for (std::size_t k = 0; k < items.size(); ++k) s += (k == 0 ? "" : k + 1 == items.size() ? last : ", ") + items[k];
  return s;
}

std::vector<std::string> hidden_entries(const Folder& f) {
  std::vector<std::string> entries;
  const int dup = f.listable ? ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0) : -1;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(dup >= 0 ? ::fdopendir(dup) : nullptr, ::closedir);
  if (!dir) {
    if (dup >= 0) ::close(dup);
    return entries;
  }
  ::rewinddir(dir.get());
  while (const dirent* d = ::readdir(dir.get()))
    if (d->d_name[0] == '.') entries.emplace_back(d->d_name);
  std::sort(entries.begin(), entries.end());
  return entries;
}

enum class Verdict { done, left, unreadable, unresolved };

// The record `name`: settled once its run is known to be over, waited for
// while it runs, left (and said) when it is not this user's to act on.
// The old files it keeps, which it names, in `kept`.
Verdict repair_record(const Name& name, bool locked, const Folder& f, Hold* hold, std::vector<std::string>& kept) {
  const std::string left = "Left " + quoted(name.view());
  bool said_waiting = false;
  for (;;) {
    struct stat st{};
    if (::fstatat(f.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Verdict::done;
    if (!S_ISREG(st.st_mode)) {
      say_once(left + ": it is not a regular file, and no run acts on it; it may be deleted.");
      return Verdict::left;
    }
    if (st.st_uid != ::geteuid()) {
      say_once(left + ", which is user " + user_name(st.st_uid) +
               "'s: a run acts only on the records of its own user; a run of that user here repairs it, or that "
               "user may delete it.");
      return Verdict::left;
    }
    const Fd record(::openat(f.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = record.fd;
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) {
      core::err_line(left + ", the record of another run's swap: it cannot be opened: " + ftext::reason(errno) + ".");
      return Verdict::unresolved;
    }
    // Its owner holds its lock while it swaps.
    int rc = flock_retrying(fd, LOCK_SH | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
      if (!said_waiting) core::err_line("Waiting for another run that is replacing its results in this folder.");
      said_waiting = true;
      if (hold) hold->release();
      rc = flock_retrying(fd, LOCK_SH);
      if (hold) hold->hold_again();
    }
    const int lock_err = errno;
    std::string text;
    char buf[4096];
    for (ssize_t n; text.size() <= kRecordMax && (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno != EINTR) break;
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    if (!still_named(f.fd, fd, name.c_str())) continue;  // its owner has ended its swap meanwhile
    Record r;
    if (!parse_record(text, r)) return Verdict::unreadable;
    if (rc != 0) {
      // Where no lock can be had, only the process can be asked.
      const Alive a = judge(r.owner);
      if (a == Alive::yes) {
        if (!said_waiting)
          core::err_line("Waiting for another run " + who(r.owner) + " that is replacing its results in this folder.");
        said_waiting = true;
        if (hold) hold->release();
        const struct timespec pause = {0, 20'000'000};
        ::nanosleep(&pause, nullptr);
        if (hold) hold->hold_again();
        continue;
      }
      if (a == Alive::unknown && !locked) {
        say_once(left + ", the record of another run's swap " + who(r.owner) +
                 ": it cannot be told whether that run still runs (" + ftext::reason(lock_err) + ").");
        return Verdict::unresolved;
      }
    }
    Judged after[kMax];
    Failed failed;
    const bool finished = settle(f.fd, r, true, after, failed);
    std::vector<std::string> results;
    for (std::size_t k = 0; k < r.count; ++k) results.push_back(ftext::printable(r.entries[k].result.view()));
    const std::string head = "A run " + who(r.owner) + " ended while it replaced " + joined(results, " and ") + ": ";
    const std::string what = finished ? "finish" : "undo";
    if (!settled(r, after, finished)) {
      core::err_line(head + what + "ing its swap failed" +
                     (failed.file ? ", at " + quoted(failed.file) + ": " + ftext::reason(failed.err) : "") +
                     "; it is left for a later run.");
      return Verdict::unresolved;
    }
    flush_folder(f, fd);
    if (::unlinkat(f.fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      core::err_line(head + "its swap is " + what + (finished ? "ed" : "ne") + ", but its record " + quoted(name.view()) +
                     " cannot be removed: " + ftext::reason(errno) + ".");
      return Verdict::unresolved;
    }
    flush_folder(f, fd);
    std::vector<std::string> lost;
    for (std::size_t k = 0; k < r.count && !finished; ++k) {
      const Entry& e = r.entries[k];
      const std::string result = ftext::printable(e.result.view());
      if (after[k].at == At::other) {
        if (after[k].old_hidden) kept.emplace_back(e.old.view());
        lost.push_back(result + " (another file, put there since" +
                       (after[k].old_hidden ? "; its old file is kept as " + quoted(e.old.view()) : "") + ")");
      } else if (e.was.exists && after[k].at != At::old) {
        lost.push_back(result + (after[k].at == At::fresh ? " (new" : " (missing") + ", its old file is gone)");
      }
    }
    core::err_line(head + (finished       ? "its swap is finished, the new set is in place."
                           : lost.empty() ? "its swap is undone, the old set is in place."
                                          : "its swap is undone as far as it could be; left as they are: " +
                                                joined(lost) + "."));
    return Verdict::done;
  }
}

// The hidden files of the results `names`, and records' temporaries, that
// no record of this user covers. A temporary is removed once no one holds
// its lock (its run holds it to its end); one still being made, which its
// run locks next, is left. An old file is left and named: with no record it
// cannot be told whether its result holds the new file. While a record of
// this user cannot be read, everything it may name is kept (`kept`).
void clean_hidden(std::span<const Name> names, const Folder& f, const std::vector<std::string>& skip,
                  const std::vector<std::string>& entries, bool keep, std::vector<std::string>& kept) {
  const auto said = [&](const std::string& entry) { return std::find(skip.begin(), skip.end(), entry) != skip.end(); };
  std::vector<std::string> removed, failed, live, foreign, old;
  int fail_err = 0;
  std::string live_why;
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const std::string& entry : entries) {
    bool tmp = hidden_form(entry, kRecordBase, ".tmp", 0), is_old = false;
    for (const Name& n : names) {
      tmp = tmp || hidden_form(entry, n.view(), ".tmp", 0);
      is_old = is_old || hidden_form(entry, n.view(), ".old", 0);
    }
    if ((!tmp && !is_old) || said(entry)) continue;
    struct stat st{};
    if (::fstatat(f.fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      foreign.push_back(quoted(entry) + (S_ISREG(st.st_mode) ? " (user " + user_name(st.st_uid) + "'s)"
                                                             : std::string(" (not a regular file)")));
    } else if (keep) {
      kept.push_back(quoted(entry));
    } else if (is_old) {
      old.push_back(quoted(entry));
    } else if (!(st.st_mode & S_ISVTX) || now.tv_sec - st.st_ctim.tv_sec > 60) {
      const Fd file(::openat(f.fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (file.fd < 0) continue;
      if (flock_retrying(file.fd, LOCK_SH | LOCK_NB) == 0) {
        if (!still_named(f.fd, file.fd, entry.c_str())) continue;
        if (::unlinkat(f.fd, entry.c_str(), 0) == 0) {
          removed.push_back(quoted(entry));
        } else if (errno != ENOENT) {
          fail_err = failed.empty() ? errno : fail_err;
          failed.push_back(quoted(entry));
        }
      } else if (errno != EWOULDBLOCK) {  // held: its run is alive
        live_why = live.empty() ? "it cannot be locked: " + ftext::reason(errno) : live_why;
        live.push_back(quoted(entry));
      }
    }
  }
  if (!removed.empty()) core::err_line("Removed temporary files that runs no longer running left: " + joined(removed) + ".");
  if (!failed.empty())
    core::err_line("Could not remove hidden files that runs no longer running left: " + joined(failed) + " (" +
                   ftext::reason(fail_err) + ").");
  // Said once, though every step of the run finds them.
  if (!live.empty())
    say_once("Left hidden files that may be those of a run still running (" + live_why + "): " + joined(live) + ".");
  if (!old.empty())
    say_once("Left old results hidden beside the results, which no record names; each may be put back with mv -f, "
             "or deleted: " + joined(old) + ".");
  if (!foreign.empty())
    say_once("Left hidden files that no run of this user made: " + joined(foreign) + ".");
}

}  // namespace

Found repair(std::span<const Name> names, bool locked, const Folder& f, std::span<const Name> own, Hold* hold) {
  const std::vector<std::string> entries = hidden_entries(f);
  // The records: listed where the folder can be read, else looked for one
  // after another, past the first few that are missing.
  std::vector<int> records;
  for (const std::string& e : entries)
    if (const int n = record_index(e); n >= 0) records.push_back(n);
  std::sort(records.begin(), records.end());
  Name name;
  for (int n = 0; !f.listable && n < 1000; ++n) {
    record_name(name, n);
    if (stamp_at(f.fd, name.c_str()).exists) {
      records.push_back(n);
    } else if (n >= 8) {
      break;
    }
  }
  bool unresolved = false;
  // The old files a repair of this process has said it keeps, which later
  // steps do not say again; and this run's own temporaries.
  static std::vector<std::string> said_kept;
  std::vector<std::string> unreadable;
  for (int n : records) {
    record_name(name, n);
    const Verdict v = repair_record(name, locked, f, hold, said_kept);
    unresolved = unresolved || v == Verdict::unresolved;
    if (v == Verdict::unreadable) unreadable.push_back(quoted(name.view()));
  }
  if (unresolved) return Found::unresolved;  // its files stay with it, for a later run
  std::vector<std::string> said = said_kept;
  for (const Name& o : own) said.emplace_back(o.view());
  std::vector<std::string> kept;
  clean_hidden(names, f, said, entries, !unreadable.empty(), kept);
  for (const std::string& r : unreadable) {
    say_once("Left " + r + ", the record of another run's swap: it is not a record that this version can read." +
             (kept.empty() ? ""
                           : " Kept with it: " + joined(kept) +
                                 ", which may hold results from before and after its swap: compare them with the "
                                 "results, keep what is wanted, then delete them and the record."));
  }
  return Found::clear;
}

}  // namespace resultset::internal
