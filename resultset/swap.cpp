// The swap of a set's temporaries into place, and its one undo, which
// judges each result by the stamps of the record: the record in memory for
// a failure in the run, the record on disk for the next run (repair.cpp).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "resultset/internal.h"

namespace resultset::internal {

namespace {

using At = Judged::At;

Judged judge(int dir, const Entry& e) {
  Judged j;
  const Stamp now = stamp_at(dir, e.result.c_str());
  j.at = holds(now, e.fresh) ? At::fresh : holds(now, e.was) ? At::old : !now.exists ? At::none : At::other;
  j.old_hidden = holds(stamp_at(dir, e.old.c_str()), e.was);
  j.tmp_hidden = holds(stamp_at(dir, e.tmp.c_str()), e.fresh);
  return j;
}

// Whether each result is as it was before the swap, with (`clean`) no
// hidden file left.
bool as_before(const Record& r, const Judged* j, bool clean) {
  for (std::size_t k = 0; k < r.count; ++k) {
    if (j[k].at != At::old && (j[k].at != At::none || r.entries[k].was.exists)) return false;
    if (clean && (j[k].old_hidden || j[k].tmp_hidden)) return false;
  }
  return true;
}

// A message line in fixed storage, cut where it would not fit: saying what
// a failed swap left needs no memory.
class Line {
 public:
  Line& operator<<(std::string_view s) {
    const std::size_t n = std::min(s.size(), sizeof text_ - size_);
    std::memcpy(text_ + size_, s.data(), n);
    size_ += n;
    return *this;
  }
  Line& quoted(std::string_view s) { return *this << "\"" << s << "\""; }
  std::string_view view() const { return {text_, size_}; }
  void say() {
    if (size_ > 0) core::err_line(view());
    size_ = 0;
  }

 private:
  char text_[kMax * 3 * kNameMax + 512];
  std::size_t size_ = 0;
};

// Ends the run after a failed swap that left something other than the old
// set: after the line `first`, what each result holds and how to restore
// the old set by hand, file by file; the record, by which a later run would
// also undo it, and a lock file that could not be removed.
[[noreturn]] void report(Line& line, const Record& r, const Judged* j, const Name* record_left, bool lock_left) {
  line.say();
  if (as_before(r, j, false)) {
    line << "The old results are back in place.";
  } else {
    line << "The old set could not be put back; now:";
    for (std::size_t k = 0; k < r.count; ++k) {
      const std::string_view at = j[k].at == At::fresh   ? " new"
                                  : j[k].at == At::old   ? " old"
                                  : j[k].at == At::other ? " another file"
                                  : r.entries[k].was.exists ? " missing"
                                                            : " none, as before";
      line << (k == 0 ? " " : ", ") << r.entries[k].result.view() << at;
    }
    line << ".";
  }
  line.say();
  for (std::size_t k = 0; k < r.count; ++k) {
    const Entry& e = r.entries[k];
    const std::string_view result = e.result.view();
    if (j[k].old_hidden && j[k].at == At::old) {
      line.quoted(e.old.view()) << " holds the old " << result << ", as " << result << " does; it may be deleted: rm ";
      line.quoted(e.old.view());
    } else if (j[k].old_hidden) {
      line.quoted(e.old.view()) << " holds the old " << result << "; to restore it: mv -f ";
      line.quoted(e.old.view()) << " ";
      line.quoted(result);
    } else if (j[k].at == At::fresh && !e.was.exists) {
      line.quoted(result) << " is new and had no old file; to restore the old set: rm ";
      line.quoted(result);
    }
    line.say();
    if (j[k].tmp_hidden) {
      line.quoted(e.tmp.view()) << " holds the new " << result << "; it may be deleted: rm ";
      line.quoted(e.tmp.view()).say();
    }
  }
  if (record_left) {
    line.quoted(record_left->view()) << " records this swap, for a later run to undo it; after the commands above "
                                        "it may be deleted: rm ";
    line.quoted(record_left->view()).say();
  }
  if (lock_left) {
    line.quoted(kLockName) << " is the lock file of this folder; it may be deleted: rm ";
    line.quoted(kLockName).say();
  }
  core::stop(core::kExitFileLayer);
}

// Moves `from` to the free name `to` without replacing what may have come
// there since; plain rename on file systems that cannot promise that.
int claim(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

char record_text[kRecordMax];

}  // namespace

bool settle(int dir, const Record& r, bool may_finish, Judged* after, Failed& failed) {
  bool finish = may_finish;
  for (std::size_t k = 0; k < r.count; ++k) {
    after[k] = judge(dir, r.entries[k]);
    finish = finish && after[k].at == At::fresh;
  }
  const auto step = [&failed](bool ok, const Name& file) {
    if (!ok && failed.file == nullptr) failed = {file.c_str(), errno};
  };
  for (std::size_t k = 0; k < r.count; ++k) {
    const Entry& e = r.entries[k];
    const Judged& j = after[k];
    if (finish || j.at == At::old) {
      // The result holds the new file, or the old one itself: the hidden
      // name is not the old file's last.
      if (j.old_hidden) step(::unlinkat(dir, e.old.c_str(), 0) == 0, e.old);
    } else if (j.at != At::other) {
      if (j.old_hidden) {
        step(::renameat(dir, e.old.c_str(), dir, e.result.c_str()) == 0, e.result);
      } else if (j.at == At::fresh && !e.was.exists) {
        step(::unlinkat(dir, e.result.c_str(), 0) == 0, e.result);
      }
    }
    if (j.tmp_hidden) step(::unlinkat(dir, e.tmp.c_str(), 0) == 0, e.tmp);
  }
  // What a step did is judged by what the names hold, not by its error
  // code: a rename may take effect and still report a failure.
  for (std::size_t k = 0; k < r.count; ++k) after[k] = judge(dir, r.entries[k]);
  return finish;
}

bool settled(const Record& r, const Judged* j, bool finished) {
  for (std::size_t k = 0; k < r.count; ++k) {
    if (j[k].tmp_hidden) return false;
    if (finished ? j[k].at != At::fresh || j[k].old_hidden
                 : (j[k].old_hidden && j[k].at != At::other) || (j[k].at == At::fresh && !r.entries[k].was.exists))
      return false;
  }
  return true;
}

void swap(const Folder& f, const Record& rec) {
  const int dir = f.fd;
  // The record: whole and on disk under a temporary name, then under its
  // own (a free one), then the folder on disk, before any result is
  // touched. From here on nothing needs memory.
  const std::size_t size = compose_record(rec, record_text, sizeof record_text);
  if (size == 0) fail_held(kRecordName, "cannot create: the record does not fit its storage");
  Name tmp, name;
  const int fd = make_temporary(f, kRecordBase, kRecordSlot, tmp);
  if (fd < 0) fail_held(kRecordName, "cannot create: " + ftext::reason(errno));
  const auto record_fail = [&](const char* file, std::string_view what, int err) {
    for (const Name* n : {&name, &tmp})
      if (n->text[0] && still_named(dir, fd, n->c_str())) ::unlinkat(dir, n->c_str(), 0);
    drop_pending(kRecordSlot);
    ::close(fd);
    fail_held(file, std::string(what) + ftext::reason(err));
  };
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd, record_text + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) record_fail(kRecordName, "write failed: ", n < 0 ? errno : ENOSPC);
    at += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0 && errno != EINVAL) record_fail(kRecordName, "cannot flush to disk: ", errno);
  for (int n = 0;; ++n) {
    record_name(name, n);
    if (stamp_at(dir, name.c_str()).exists) continue;  // a record that no run acts on, or a later run's
    const int err = claim(dir, tmp.c_str(), name.c_str());
    if (err == 0) break;
    if (err != EEXIST || n > 1000) record_fail(name.c_str(), "cannot create: ", err);
  }
  drop_pending(kRecordSlot);
  if (!flush_folder(f, fd)) record_fail(".", "cannot flush the folder to disk: ", errno);

  Line line;
  const auto fail = [&](const char* file, std::string_view what, int err) {
    Judged after[kMax];
    Failed failed;
    settle(dir, rec, false, after, failed);
    for (std::size_t k = 0; k < rec.count; ++k) drop_pending(k);
    // The undo on disk before its record goes.
    const bool gone = as_before(rec, after, true) && flush_folder(f, fd) && ::unlinkat(dir, name.c_str(), 0) == 0;
    if (gone) flush_folder(f, fd);
    ::close(fd);
    if (gone) fail_held(file, std::string(what) + ftext::reason(err));  // the old set is back
    line << "File \"" << file << "\": " << what << std::strerror(err);
    report(line, rec, after, &name, !release_lock());
  };
  // The old files kept under their hidden names: second names where the
  // file system has hard links, else moved aside. On disk before the
  // first new result moves in.
  for (std::size_t k = 0; k < rec.count; ++k) {
    const Entry& e = rec.entries[k];
    if (!e.was.exists || ::linkat(dir, e.result.c_str(), dir, e.old.c_str(), 0) == 0) continue;
    if (errno == EEXIST || ::renameat(dir, e.result.c_str(), dir, e.old.c_str()) != 0)
      fail(e.result.c_str(), "cannot replace: ", errno);
  }
  if (!flush_folder(f, fd)) fail(".", "cannot flush the folder to disk: ", errno);
  for (std::size_t k = 0; k < rec.count; ++k) {
    const Entry& e = rec.entries[k];
    if (::renameat(dir, e.tmp.c_str(), dir, e.result.c_str()) != 0) fail(e.result.c_str(), "cannot replace: ", errno);
    drop_pending(k);
  }
  // The new set on disk before the old files go: until then a power cut may
  // bring back the old set, or a mixed one, which the record undoes.
  if (!flush_folder(f, fd)) fail(".", "cannot flush the folder to disk: ", errno);
  int err = 0;
  for (std::size_t k = 0; k < rec.count; ++k) {
    const Entry& e = rec.entries[k];
    if (!e.was.exists || ::unlinkat(dir, e.old.c_str(), 0) == 0) continue;
    line << (err == 0 ? "The new results are in place; old ones are left in hidden files, which may be deleted: " : ", ");
    line.quoted(e.old.view());
    err = err == 0 ? errno : err;
  }
  if (err != 0) {
    line << " (" << std::strerror(err) << ").";
    line.say();
  }
  // The record goes with the last old file; while one is left it stays, so
  // that the next run finishes the swap by removing them.
  if (err == 0 && ::unlinkat(dir, name.c_str(), 0) == 0) flush_folder(f, fd);
  ::close(fd);
}

}  // namespace resultset::internal
