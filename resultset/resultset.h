// Result files replaced as one set: each is written under a temporary name
// beside it and moved into place only once all of them are written and on
// disk, so that a run that fails or is ended by a signal leaves the old
// results as they were and no temporary behind.
//
// THE STATES. A kill (SIGKILL, the OOM killer) or a power cut can leave a
// swap at any step; the next run of the same user repairs it, under the
// folder's lock, before its work and again before its own swap. Each step
// and what it leaves, with R a result, P the run's pid, "new" the file of
// R's temporary, "old" R's file before the swap; L where the old files are
// kept by hard links, M where they are moved aside (a file system without
// hard links, or another user's results with protected hard links):
//
//  step, then the folder      | a kill after it leaves      | a power cut, also         | the repair
//  ---------------------------+-----------------------------+---------------------------+---------------------------
//  1 .R.tmpP made (locked,    | the old set; .R.tmpP        | .R.tmpP short or empty    | removes .R.tmpP once no
//    marked until then),      |                             |                           | one holds its lock and it
//    written, on disk         |                             |                           | is not marked
//  2 the record written as    | the same; .tarvik.swap.tmpP | the same                  | removes it, as 1
//    .tarvik.swap.tmpP, on    |                             |                           |
//    disk, renamed to         | the record; the old set     | as after 1 (the record    | undoes: nothing to put
//    .tarvik.swap; flushed    |                             | not yet named)            | back; removes .R.tmpP
//  3 old kept as .R.oldP      | L: the old set, some links  | L: fewer links            | L: removes the links
//    (L: link, M: rename);    | M: some R missing, their    | M: any of the moves       | M: renames .R.oldP to R
//    flushed                  |    old at .R.oldP           |                           |
//  4 .R.tmpP renamed to R,    | some R new, the rest as 3   | any of the renames (M:    | undoes: .R.oldP renamed
//    one after another;       |                             | names missing)            | over the new R; links and
//    flushed                  |                             |                           | .R.tmpP removed
//  5 .R.oldP removed          | the new set, some .R.oldP   | the same                  | finishes: removes the
//                             |                             |                           | .R.oldP that hold old
//  6 record removed (once no  | the new set, the record     | the same                  | finishes: removes it
//    .R.oldP is left);        |                             |                           |
//    flushed                  |                             |                           |
//
// The repair judges each result by the record's stamps (inode, size, time
// of last change of the name itself, a link as a link), never by what a
// step reported: it finishes where every R holds its new file, else undoes.
// It removes an old file's last name only where its result holds the new
// file, and keeps it where R holds a file put there since. A failure in
// the run is undone the same way from the record in memory (status 2, or
// the lines that say what is left).
//
// A record under its name is always whole (written, flushed, then named).
// One that cannot be read (damaged, of a later version) is left and named,
// and the hidden files it may name are kept; so is a record that is not
// this user's or not a regular file: the run goes on, with its own record
// at the next free ".tarvik.swap-<n>". Only regular files of the run's own
// user, of the forms above (".R.tmpP", ".R.oldP" of the record owner's pid
// for plain names R), reached through the folder's one descriptor without
// following a link, are ever acted on.
#pragma once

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
// it, and repairs what runs that were killed left (above), each repair
// said in one line on standard error. A failure ends the run (io_fail,
// status 2).
void prepare(std::span<const std::string_view> names);

// The results `names` (plain files of the working directory, each once, at
// most kMaxResults), written through unit(0), unit(1), ... and then
// replaced as one set by commit(). One set at a time in a process.
//
// While the object lives, the temporaries are removed when the run is ended
// by a signal whose default action ends the process (one the run ignores
// stays ignored, one with a handler of its own keeps it), by a stop that
// exits, or by a stop or any other exception that unwinds through it; a
// forked child never removes them, nor writes to them.
class ResultSet {
 public:
  static constexpr std::size_t kMaxResults = 8;

  // Creates the temporary ".<name>.tmp<pid>" of every result in the folder
  // the working directory is now, never reusing or following an existing
  // entry, and opens it on a free unit; messages of the file layer name the
  // result. An append-only folder is refused before anything is made. A
  // failure ends the run (io_fail, status 2).
  explicit ResultSet(std::span<const std::string_view> names);
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  int unit(std::size_t k) const;

  // Closes the temporaries, flushes them to disk and moves them into place:
  // afterwards either all the new results are there, or the old ones are,
  // as they were. Lost lines on standard output and a failed flush are
  // failures found before anything is replaced. Runs in one folder take
  // turns (the folder's lock file); one that has to wait says so on
  // standard error, and repairs what killed runs left before its swap, as
  // prepare does. From that repair on, the terminating signals are held,
  // in every thread; a swap that fails puts the old set back and ends the
  // run (status 2), or, if such a signal came meanwhile, ends it as the
  // signal does. Once the new set is in place they stay held while the
  // object lives, and in the programs (start.h) to the end of the process,
  // so that a run ended by a signal has always left the old set. A swap
  // that cannot be undone says which results are new and which old, and
  // names every hidden file it left and what it holds; old files that
  // cannot be removed after a good swap are named on standard error, and
  // the run goes on.
  void commit();

 private:
  // The process's one live set, in fixed storage in the library: made and
  // undone with the object, also when its constructor fails.
  struct Guard {
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  } guard_;
};

}  // namespace resultset
