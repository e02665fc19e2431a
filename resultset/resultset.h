// Result files replaced as one set: each is written under a temporary name
// beside it and moved into place only once all of them are written and on
// disk, so that a run that fails or is ended by a signal leaves the old
// results as they were and no temporary behind.
#pragma once

#include <signal.h>
#include <cstddef>
#include <span>
#include <string_view>

namespace resultset {

// Before a run that will replace the results `names` does any work (reads
// its inputs): refuses, with the messages and statuses the set would give
// after the work, a folder in which they cannot be made (no write
// permission, a read-only file system, an append-only folder) and a result
// that cannot be replaced (a directory, an immutable or append-only file,
// another user's in a sticky folder); takes the folder's lock, waiting for
// it, and repairs what runs that were killed left: a swap they began is
// finished or undone, their temporaries removed, each repair said in one
// line on standard error. A failure ends the run (io_fail, status 2).
void prepare(std::span<const std::string_view> names);

// The results `names` (files of the working directory, at most kMaxResults),
// written through unit(0), unit(1), ... and then replaced as one set by
// commit(). One set at a time in a process.
//
// While the object lives, the temporaries are removed when the run is ended
// by a signal whose default action ends the process (one the run ignores
// stays ignored, one with a handler of its own keeps it), by a stop that
// exits, or by a stop or any other exception that unwinds through it.
class ResultSet {
 public:
  static constexpr std::size_t kMaxResults = 8;
  static constexpr std::size_t kNameMax = 256;  // a name with its hidden prefix and suffix, and its NUL
  static constexpr std::size_t kSignalSlots = 128;  // terminating signals whose actions a set replaces

  // Creates the temporary ".<name>.tmp<pid>" of every result, never
  // reusing or following an existing entry, and opens it on a free unit;
  // messages of the file layer name the result. Each temporary stays locked
  // (flock) while the set lives, so that other runs know it for a live
  // run's. Opens the folder to flush it; where it cannot, says so on
  // standard error, and goes on. An append-only folder is refused before
  // anything is made. A failure ends the run (io_fail, status 2).
  explicit ResultSet(std::span<const std::string_view> names);
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  int unit(std::size_t k) const { return live_.units[k]; }

  // Closes the temporaries, flushes them to disk and moves them into place:
  // afterwards either all the new results are there, or the old ones are,
  // as they were; the folder is flushed after the swap. Lost lines on
  // standard output and a failed flush are failures found before anything
  // is replaced. Runs in one folder take turns (the folder's lock file);
  // one that has to wait says so on standard error, and repairs what
  // killed runs left before its swap, as prepare does. The swap is
  // recorded in the folder, flushed, before its first step and the record
  // removed after its last, so that a run killed in between leaves what
  // the next run finishes or undoes. The
  // terminating signals are held from the start of the swap; a swap that
  // fails puts the old set back and ends the run (status 2), and the
  // signals end it then; once the new set is in place they stay held for
  // the rest of the process, so that a run ended by a signal has always
  // left the old set. A swap that cannot be undone says which results are
  // new and which old, and names every hidden file it left and what it
  // holds; old files that cannot be removed after a good swap are named on
  // standard error, and the run goes on.
  void commit();

  // A name in fixed storage: the swap must not need memory once it has
  // begun.
  struct Name {
    char text[kNameMax] = {};
    const char* c_str() const { return text; }
  };

 private:
  // What a live set holds besides its temporaries: the results, their
  // units and the descriptors kept to flush them, the signal actions it
  // installed, the signal mask it replaced and the folder it locks.
  // Undone with the units and temporaries also when the constructor fails.
  struct Live {
    Live();
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    Name results[kMaxResults];
    int units[kMaxResults] = {};
    int sync_fd[kMaxResults] = {};  // a second descriptor of each temporary, to flush it
    std::size_t count = 0;          // results
    std::size_t opened = 0;         // temporaries open on their units
    std::size_t closed = 0;         // of them, closed by commit
    bool installed[kSignalSlots] = {};
    struct sigaction old_action[kSignalSlots] = {};
    bool held = false;
    bool swapped = false;
    sigset_t old_mask{};
    int folder = -1;  // the working directory, read for repairs and flushed after the swap
    int record = -1;  // the record of the swap while it is under way
  };
  void create_temporary(std::size_t k);
  void replace_all();

  Live live_;
};

}  // namespace resultset
