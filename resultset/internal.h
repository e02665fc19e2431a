// What the files of the result set share and no user sees (the table of
// states is at the top of resultset.h). Not installed; hidden from a
// shared library's exports.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "resultset/resultset.h"

#pragma GCC visibility push(hidden)

namespace resultset::internal {

inline constexpr std::size_t kMax = ResultSet::kMaxResults;
inline constexpr std::size_t kNameMax = 256;  // a name with its hidden prefix and suffix, and its NUL
inline constexpr const char* kLockName = ".tarvik.lock";
// Records are ".tarvik.swap", or ".tarvik.swap-<n>" where a file that no
// run acts on holds that name; each is written as the temporary
// ".tarvik.swap.tmp<pid>" (the form of a result named "tarvik.swap").
inline constexpr std::string_view kRecordBase = "tarvik.swap";
inline constexpr const char* kRecordName = ".tarvik.swap";

// A name in fixed storage: the swap and its undo need no memory.
struct Name {
  char text[kNameMax] = {};
  const char* c_str() const { return text; }
  std::string_view view() const { return text; }
  bool set(std::string_view s);  // false when it does not fit
  bool operator==(const Name& n) const { return view() == n.view(); }
};

// ---- names (record.cpp) ----
// A file of the folder itself: not empty, no '/', not "." or "..", no
// control byte.
bool plain_name(std::string_view name);
// ".<base><kind><pid>", with "-<attempt>" after it for attempt > 0.
bool compose_hidden(Name& out, std::string_view base, std::string_view kind, long pid, int attempt);
// Whether `entry` is of that form for some attempt (and, for pid 0, any pid).
bool hidden_form(std::string_view entry, std::string_view base, std::string_view kind, long pid);
// ".tarvik.swap" for 0, ".tarvik.swap-<n>" after it.
void record_name(Name& out, int n);
int record_index(std::string_view entry);  // the n of a record's name, -1 for any other

// ---- the record (record.cpp) ----
// A file as the record knows it: inode, size and time of last change, of
// the name itself (a link is stamped as a link), so that a later run knows
// it again by more than a number the file system may give to another file.
struct Stamp {
  bool exists = false;
  unsigned long long ino = 0, size = 0;
  long long mtime_s = 0;
  long mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp_of(const struct stat& st);
Stamp stamp_at(int dir, const char* name);
inline bool holds(const Stamp& now, const Stamp& s) { return s.exists && now == s; }

// Who made a record: enough to tell, where no lock can be had, whether that
// process still runs.
struct Owner {
  long pid = 0;
  unsigned long long start = 0;   // clock ticks from boot to its start
  unsigned long long pid_ns = 0;  // inode of its PID namespace
  char boot[40] = {};             // the boot's random id
  char host[72] = {};
  bool operator==(const Owner&) const = default;
};
Owner this_process();
enum class Alive { yes, no, unknown };
Alive judge(const Owner& o);
std::string who(const Owner& o);  // "(pid 4242)", with where it ran when that is not here

// One result of a swap: its name, its new file (the temporary), the name
// its old file takes, and the two files.
struct Entry {
  Name result, tmp, old;
  Stamp was, fresh;
  bool operator==(const Entry&) const = default;
};
struct Record {
  Owner owner;
  Entry entries[kMax];
  std::size_t count = 0;
  bool operator==(const Record&) const = default;  // of records made from nothing (Record{}), as parse makes them
};
inline constexpr std::size_t kRecordMax = kMax * (3 * 4 * kNameMax + 200) + 600;
// The record as text, into `out`; its length, 0 when it does not fit.
std::size_t compose_record(const Record& r, char* out, std::size_t cap);
// The record of `text`, whole and of names that the set makes: plain
// results, each once, with their temporaries and old files of the owner's
// pid. False for anything else. Needs no memory.
bool parse_record(std::string_view text, Record& r);

// ---- the folder (resultset.cpp) ----
// The folder's one descriptor, through which every entry of it is reached.
// One that may be written but not read (mode 0733) is opened as a path: it
// cannot be listed, and is flushed through a file in it.
struct Folder {
  int fd = -1;
  bool listable = false;
};
bool flush_folder(const Folder& f, int file_in_it);
// Whether `name` still names the open file `fd`: not removed or replaced.
bool still_named(int dir, int fd, const char* name);
int flock_retrying(int fd, int op);
// Says `text` on standard error once in the process: a line that every
// step of a run would otherwise repeat.
void say_once(std::string_view text);
std::string user_name(uid_t uid);  // "alice", or "uid 1234"
// Makes the new, empty temporary ".<base>.tmp<pid>[-n]" in the folder,
// never through an existing entry, locked (flock) for the rest of the
// process before any other run may take it for a dead run's; it is noted
// in pending slot `slot` for removal at a signal or an exit. Its name in
// `out`; the descriptor, or -1 with errno.
int make_temporary(const Folder& f, std::string_view base, std::size_t slot, Name& out);

// A failure once the signals may be held: a signal held meanwhile ends the
// run first, as it would have.
[[noreturn]] void fail_held(std::string_view file, std::string_view what);

// ---- signals (signals.cpp) ----
inline constexpr std::size_t kSignalSlots = 128;
inline constexpr std::size_t kRecordSlot = kMax;  // the pending slot of the record's temporary
sigset_t terminating_signals();
// Handlers that remove what the set made and end the run as the signal
// would, for each terminating signal whose action is the default; the
// ones installed and the actions they replaced in the arrays, if given.
void install_handlers(bool* installed, struct sigaction* old);
void restore_handlers(const bool* installed, const struct sigaction* old);
// The files that a signal or an exit removes, of this process only (never
// a forked child's parent's): slot k is a temporary, or the record.
void note_pending(std::size_t slot, int dir, const Name& name);
void drop_pending(std::size_t slot);
const Name& pending_name(std::size_t slot);
void remove_pending();  // async-signal-safe
void register_cleanups();
// Holds the terminating signals for its lifetime: blocked in this thread,
// and put off until its end when another thread of the process gets one.
class Hold {
 public:
  explicit Hold(bool now = true);
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  void release();      // ends it: a signal that came meanwhile takes effect
  void hold_again();   // after release, e.g. once a wait is over
  void keep() { held_ = false; }  // held to the end of the process

 private:
  sigset_t old_{};
  bool held_ = false;
};
// A terminating signal held meanwhile ends the run now, as it would have.
void end_if_signalled();
// Set by the programs' start: signals held by a good swap stay held to the
// end of the process, so that status 0 always means the new set.
void hold_signals_after_swap();
bool signals_held_after_swap();

// ---- the lock (lock.cpp) ----
// The folder's lock. acquire waits for it (saying so) and returns true once
// this process holds it; where it cannot be had it says why, once, and
// returns false. A folder in which nothing can be made ends the run as the
// first result's "cannot create" would (io_fail, status 2).
bool acquire_lock(const Folder& f, std::string_view first_result);
// Removes the lock file if it is this user's, then lets go; false when it
// could not be removed (errno tells why).
bool release_lock();
void release_lock_now();  // for a signal or an exit: async-signal-safe

// ---- the swap and its undo (swap.cpp) ----
// What a result's names hold, judged by the record's stamps.
struct Judged {
  enum class At { fresh, old, none, other } at = At::none;
  bool old_hidden = false;  // its old file under the hidden name
  bool tmp_hidden = false;  // its new file under the temporary's name
};
// The first step of a settling that failed.
struct Failed {
  const char* file = nullptr;
  int err = 0;
};
// The one undo: settles the swap of `r` in the folder `dir` as its stamps
// show it, from the record in memory (a failure in the run) or on disk (the
// next run). Finished (each old file removed) when `may_finish` and every
// result holds its new file; else undone: each old file put back or, where
// it is a second name of the result, removed, each temporary removed. An
// old file's last name is removed only where its result holds the new
// file; one whose result holds another file is kept. What each result's
// names hold afterwards in `after`; whether it finished. Needs no memory.
bool settle(int dir, const Record& r, bool may_finish, Judged* after, Failed& failed);
// Whether `after` is where a settling of `r` ends (finished, or undone as
// far as it can be).
bool settled(const Record& r, const Judged* after, bool finished);
// The swap of the set's temporaries, under the lock and with the signals
// held; the record in `rec` (fixed storage) is written to disk first. A
// failure undoes it and ends the run.
void swap(const Folder& f, const Record& rec);

// ---- the repair (repair.cpp) ----
enum class Found {
  clear,      // nothing that stands in the way of a swap (any repair is done and said)
  unresolved  // a record of this user that could be neither repaired nor judged: no swap may begin
};
// Repairs, under the lock when `locked`, what ended runs of this user left
// in the folder for the results `names`: the swaps their records name are
// settled, their temporaries removed; each repair, and whatever is left, is
// said on standard error. The temporaries `own` are this process's.
// The signals `hold` holds are let through while it waits for a live run.
Found repair(std::span<const Name> names, bool locked, const Folder& f, std::span<const Name> own, Hold* hold);

}  // namespace resultset::internal

#pragma GCC visibility pop
