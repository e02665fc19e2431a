// What the parts of the result set share and no user sees: the folder's
// lock file, the record of a swap that a later run finishes or undoes, the
// owner of a record, and the repair of what ended runs left. Not installed;
// hidden from a shared library's exports.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "resultset/resultset.h"

#pragma GCC visibility push(hidden)

namespace resultset::internal {

using Name = ResultSet::Name;
inline constexpr std::size_t kMax = ResultSet::kMaxResults;
inline constexpr std::size_t kNameMax = ResultSet::kNameMax;

// The one lock of a folder that every run of every program takes, whoever
// runs it: a file beside the results, made for the lock and removed when it
// is let go. A lock taken on the folder itself would be waited for when a
// job script holds it around the run (`flock . tarvik`), and could not be
// had in a folder that may be written but not read.
inline constexpr const char* kLockName = ".tarvik.lock";
// The record of a swap in progress, made under the lock before the first
// old result is kept aside and removed after the last new one is in.
inline constexpr const char* kRecordName = ".tarvik.swap";

// A message line in fixed storage, so that saying what a failed swap left
// needs no memory; cut where it would not fit.
class Line {
 public:
  Line& operator<<(std::string_view s);
  Line& quoted(std::string_view s) { return *this << "\"" << s << "\""; }
  Line& number(long long v);
  std::string_view view() const { return {text_, size_}; }
  void clear() { size_ = 0; }

 private:
  char text_[kMax * 3 * kNameMax + 512];
  std::size_t size_ = 0;
};

// The signals whose default action ends the process and that a handler
// may catch; held while files of the set are made and swapped.
sigset_t terminating_signals();

// Holds the terminating signals back for its lifetime, so that a signal
// never finds a file made but not yet noted for removal.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  // Lets them through meanwhile, e.g. while waiting for a lock.
  void let_through() const;
  void hold_again() const;

 private:
  sigset_t old_{};
};

// flock(2), taken again when a signal interrupts the wait.
int flock_retrying(int fd, int op);
// Whether `name` still names the open file `fd`: not removed or replaced
// since it was opened.
bool still_named(int fd, const char* name);

// Says `text` on standard error once in the process: a warning about the
// folder that every step of a run would otherwise repeat.
void say_once(std::string_view text);

// The folder's lock. acquire waits for it (saying so on standard error)
// and returns true once this process holds it; where it cannot be had it
// says why, once in the process, and returns false. A folder in which the
// lock file cannot be made because nothing can be made there ends the run
// as the first result's "cannot create" would (io_fail, status 2).
bool acquire_lock(std::string_view first_result);
// Removes the lock file, then lets go of the lock; false when the file
// could not be removed (errno tells why).
bool release_lock();
bool lock_held();
// For the signal handler and the exit cleanups: removes the lock file if
// this process holds it (the lock goes with the process). Async-signal-safe.
void release_lock_now();

// Who made a record: enough to tell, where no lock can be had, whether that
// process still runs. Gathered into fixed storage.
struct Owner {
  long pid = 0;
  unsigned long long start = 0;  // clock ticks from boot to its start
  unsigned long long pid_ns = 0;  // inode of its PID namespace
  char boot[40] = {};             // the boot's random id
  char host[72] = {};
};
Owner this_process();
// The start of process `pid` in this process's /proc, 0 when it cannot be
// read; *gone is set when there is no such process there.
unsigned long long process_start(long pid, bool* gone);
// Whether /proc is that of this process's PID namespace (a PID namespace
// made without mounting /proc again shows the parent's).
bool proc_is_own();

// A file as it was when the record was made: identity, size and time of
// last change, so that a later run knows it again by more than its inode
// number, which the file system may give to another file later.
struct Stamp {
  bool exists = false;
  unsigned long long ino = 0, size = 0;
  long long mtime_s = 0;
  long mtime_ns = 0;
};
Stamp stamp_of(const struct stat& st);
// One result of the swap: its name, its new file (the temporary), the
// hidden name its old one takes, and the two files.
struct Entry {
  Name result, tmp, old;
  Stamp was, fresh;
};
struct Record {
  Owner owner;
  Entry entries[kMax];
  std::size_t count = 0;
};

// The record as text, into `out` (at most `cap` bytes); its length, 0 when
// it does not fit. Needs no memory.
std::size_t compose_record(const Record& r, char* out, std::size_t cap);
inline constexpr std::size_t kRecordMax = kMax * (3 * 4 * kNameMax + 200) + 600;

// What a run found of the runs before it, at one of its steps.
enum class Found {
  clear,      // nothing that stands in the way of a swap (any repair is done and said)
  unresolved  // a record that could be neither repaired nor judged: no swap may begin
};

// Makes the record file for a swap and takes its own lock, which the owner
// holds until its swap ends: another run that finds the record unlocked
// knows that no swap is under way. Returns the descriptor, or -1 with
// errno. Needs no memory.
int create_record();

// Repairs, under the lock when `locked`, what ended runs left for the
// results `names` in the folder `folder` (an open descriptor, or -1 where
// the folder cannot be read): a swap that a record says was under way is
// finished or undone, temporaries and old results of runs that no longer
// run are removed or put back; each repair is said in one line on standard
// error, and so is whatever is left because it cannot be told whether its
// run still runs. The temporaries `own` are this process's and left alone.
// A record whose owner still runs is waited for, saying so.
Found repair(std::span<const Name> names, bool locked, int folder, std::span<const Name> own);

}  // namespace resultset::internal

#pragma GCC visibility pop
