// Result files replaced as one set: each is written under a temporary name
// beside it and moved into place only once all of them are written, so that
// a run that fails or is ended by a signal leaves the old results as they
// were and no temporary behind.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace ftext {

// Under a file size limit a write past it, and on a closed pipe any write,
// would kill the run (SIGXFSZ, SIGPIPE) before it could remove what it has
// written; ignored, the write fails and is reported. For programs, at the
// start of main.
void fail_writes_instead_of_signals();

// The results `names` (files of the working directory, at most kMaxResults),
// written through units first_unit, first_unit + 1, ... and then replaced
// as one set by commit(). One set at a time in a process.
//
// While the object lives, the temporaries are removed when the run is ended
// by a signal whose default action ends the process (one the run ignores
// stays ignored, one with a handler of its own keeps it), by a stop that
// exits, or by a stop or any other exception that unwinds through it.
class ResultSet {
 public:
  static constexpr std::size_t kMaxResults = 8;

  // Creates the temporary ".<name>.tmp<pid>" of every result, never
  // reusing or following an existing entry, and opens it on its unit;
  // messages of the file layer name the result. A failure ends the run
  // (io_fail, status 2).
  ResultSet(std::initializer_list<std::string_view> names, int first_unit);
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  int unit(std::size_t k) const { return first_unit_ + static_cast<int>(k); }

  // Closes the temporaries and moves them into place: afterwards either all
  // the new results are there, or the old ones are, as they were. Lost lines
  // on standard output are a failure found before anything is replaced.
  // Runs in one folder take turns (an advisory lock on the folder). The
  // terminating signals are held from the start of the swap; a swap that
  // fails puts the old set back and ends the run (io_fail, status 2), and
  // the signals end it then; once the new set is in place they stay held
  // for the rest of the process, so that a run ended by a signal has always
  // left the old set.
  void commit();

 private:
  // The signal actions, the signal mask and the folder lock of the live
  // set, kept with the rest of its state for the signal handler, and undone
  // with its units and temporaries also when the constructor fails.
  struct Live {
    Live();
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
  };
  void create_temporary(std::size_t k);

  Live live_;
  int first_unit_;
};

}  // namespace ftext
