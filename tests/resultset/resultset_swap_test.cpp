// The result set as the programs meet it: a swap whose calls fail part-way,
// and flushes that fail. Failures are injected by a library preloaded into
// the program (shim/shim.cpp).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "tests/common/scratch.h"
#include "tests/resultset/runs_support.h"

namespace {

using resultset_test::Env;
using resultset_test::follow;
using resultset_test::kTarvik;
using resultset_test::lines_of;
using resultset_test::old_text;
using resultset_test::ResultSetRuns;
using resultset_test::Started;
using resultset_test::with_pid;
using testing_support::read_file;

// Each case: the status, the first lines of standard error (%p the run's
// pid), the hidden files left, and the set in place once the commands the
// message gives have been carried out (with none left hidden then). The
// renames of the results are those from "_SE.tmp"; the record's own, from
// ".tarvik.swap.tmp", comes before them.
TEST_F(ResultSetRuns, ASwapThatFailsSaysWhatItLeftAndHowToRestore) {
  const Env results = {{"TARVIK_SHIM_RENAME_FROM", "_SE.tmp"}};
  const auto with = [&results](Env e) {
    e.insert(e.end(), results.begin(), results.end());
    return e;
  };
  const struct {
    const char* what;
    Env env;
    int status;
    std::vector<std::string> err;  // its first lines
    std::size_t left;              // hidden files left
    bool old_set;                  // in place in the end
  } cases[] = {
      {"the second rename fails, the old set is put back",
       with({{"TARVIK_SHIM_RENAME", "1"}}),
       2,
       {"File \"eps2_SE\": cannot replace: Input/output error"},
       0,
       true},
      // A rename that takes effect and then reports a failure (a replayed
      // rename on a network file system): judged by what the names hold,
      // the new file is taken out again and its old one put back.
      {"the first rename takes effect and fails", with({{"TARVIK_SHIM_RENAME_LATE", "1"}}), 2,
       {"File \"eps1_SE\": cannot replace: Input/output error"}, 0, true},
      {"the second rename takes effect and fails", with({{"TARVIK_SHIM_RENAME_LATE", "2"}}), 2,
       {"File \"eps2_SE\": cannot replace: Input/output error"}, 0, true},
      {"the fourth rename takes effect and fails", with({{"TARVIK_SHIM_RENAME_LATE", "4"}}), 2,
       {"File \"refl_SE\": cannot replace: Input/output error"}, 0, true},
      {"the record's rename takes effect and fails",
       {{"TARVIK_SHIM_RENAME_LATE", "1"}, {"TARVIK_SHIM_RENAME_FROM", ".tarvik.swap.tmp"}}, 2,
       {"File \".tarvik.swap\": cannot create: Input/output error"}, 0, true},
      // The file system turns read-only after the first result's rename.
      {"the file system turns read-only part-way",
       {{"TARVIK_SHIM_RENAME", "2"}, {"TARVIK_SHIM_UNLINK", "*"}, {"TARVIK_SHIM_ERRNO", std::to_string(EROFS)}},
       2,
       {"File \"eps2_SE\": cannot replace: Read-only file system",
        "The old set could not be put back; now: eps1_SE new, eps2_SE old, loss_SE old, refl_SE old, inds_SE old, "
        "opcons_SE.dat old.",
        "\".eps1_SE.old%p\" holds the old eps1_SE; to restore it: mv -f \".eps1_SE.old%p\" \"eps1_SE\"",
        "\".eps2_SE.old%p\" holds the old eps2_SE, as eps2_SE does; it may be deleted: rm \".eps2_SE.old%p\"",
        "\".eps2_SE.tmp%p\" holds the new eps2_SE; it may be deleted: rm \".eps2_SE.tmp%p\"",
        "\".loss_SE.old%p\" holds the old loss_SE, as loss_SE does; it may be deleted: rm \".loss_SE.old%p\"",
        "\".loss_SE.tmp%p\" holds the new loss_SE; it may be deleted: rm \".loss_SE.tmp%p\"",
        "\".refl_SE.old%p\" holds the old refl_SE, as refl_SE does; it may be deleted: rm \".refl_SE.old%p\"",
        "\".refl_SE.tmp%p\" holds the new refl_SE; it may be deleted: rm \".refl_SE.tmp%p\"",
        "\".inds_SE.old%p\" holds the old inds_SE, as inds_SE does; it may be deleted: rm \".inds_SE.old%p\"",
        "\".inds_SE.tmp%p\" holds the new inds_SE; it may be deleted: rm \".inds_SE.tmp%p\"",
        "\".opcons_SE.dat.old%p\" holds the old opcons_SE.dat, as opcons_SE.dat does; it may be deleted: rm "
        "\".opcons_SE.dat.old%p\"",
        "\".opcons_SE.dat.tmp%p\" holds the new opcons_SE.dat; it may be deleted: rm \".opcons_SE.dat.tmp%p\"",
        // The record stays for a later run, which would undo the swap as these lines do.
        "\".tarvik.swap\" records this swap, for a later run to undo it; after the commands above it may be "
        "deleted: rm \".tarvik.swap\"",
        "\".tarvik.lock\" is the lock file of this folder; it may be deleted: rm \".tarvik.lock\""},
       13,
       true},
      {"the old set is put back, the hidden old files stay",
       with({{"TARVIK_SHIM_RENAME", "2"}, {"TARVIK_SHIM_UNLINK", ".old"}}),
       2,
       {"File \"loss_SE\": cannot replace: Input/output error", "The old results are back in place.",
        "\".loss_SE.old%p\" holds the old loss_SE, as loss_SE does; it may be deleted: rm \".loss_SE.old%p\""},
       5,  // with the record
       true},
      // With the record, which stays until they are gone: the next run
      // finishes the swap by removing them.
      {"the old files cannot be removed after the swap",
       {{"TARVIK_SHIM_UNLINK", ".old"}},
       0,
       {"The new results are in place; old ones are left in hidden files, which may be deleted: "
        "\".eps1_SE.old%p\", \".eps2_SE.old%p\", \".loss_SE.old%p\", \".refl_SE.old%p\", \".inds_SE.old%p\", "
        "\".opcons_SE.dat.old%p\" (Input/output error)."},
       7,
       false},
      {"a temporary that cannot be flushed", {{"TARVIK_SHIM_FDATASYNC", "1"}}, 2,
       {"File \"eps1_SE\": cannot flush to disk: Input/output error"}, 0, true},
      // The folder's flushes: after the record is named, after the old files
      // are kept, after the renames.
      {"the folder cannot be flushed with the record", {{"TARVIK_SHIM_FSYNC", "1"}}, 2,
       {"File \".\": cannot flush the folder to disk: Input/output error"}, 0, true},
      {"the folder cannot be flushed before the renames", {{"TARVIK_SHIM_FSYNC_AT", "2"}}, 2,
       {"File \".\": cannot flush the folder to disk: Input/output error"}, 0, true},
      {"the folder cannot be flushed after the renames, which are undone", {{"TARVIK_SHIM_FSYNC_AT", "3"}}, 2,
       {"File \".\": cannot flush the folder to disk: Input/output error"}, 0, true},
      // A folder that may be written but not read is flushed too (through a
      // file in it): here that flush fails, with the errno the shim gives.
      {"a folder that cannot be read cannot be flushed",
       {{"TARVIK_SHIM_OPENDIR", "1"}, {"TARVIK_SHIM_FSYNC", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(EACCES)}}, 2,
       {"File \".\": cannot flush the folder to disk: Permission denied"}, 0, true},
      // Nor the undo: its record stays, for a later run to find the old set.
      {"the undo cannot be flushed", {{"TARVIK_SHIM_FSYNC_AFTER", "2"}}, 2,
       {"File \".\": cannot flush the folder to disk: Input/output error", "The old results are back in place.",
        "\".tarvik.swap\" records this swap, for a later run to undo it; after the commands above it may be "
        "deleted: rm \".tarvik.swap\""},
       1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out(kTarvik);
    Started run(kTarvik, {}, c.env);
    const pid_t pid = run.pid();
    EXPECT_EQ(run.wait(), c.status) << run.err();
    const std::vector<std::string> err = lines_of(run.err());
    for (std::size_t k = 0; k < c.err.size(); ++k) EXPECT_EQ(k < err.size() ? err[k] : "", with_pid(c.err[k], pid));
    EXPECT_EQ(hidden(kTarvik).size(), c.left) << run.err();
    if (c.status == 0) {
      for (const std::string& h : hidden(kTarvik)) {  // ".<result>.old<pid>"
        if (h != ".tarvik.swap") {
          EXPECT_EQ(read_file(h), old_text(h.substr(1, h.rfind(".old") - 1)));
        }
      }
      if (c.left > 0) {
        Started next(kTarvik, {});
        EXPECT_EQ(next.wait(), 0);
        EXPECT_EQ(next.err(), with_pid("A run (pid %p) ended while it replaced eps1_SE, eps2_SE, loss_SE, refl_SE, "
                                       "inds_SE and opcons_SE.dat: its swap is finished, the new set is in place.\n",
                                       pid));
        EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
      }
    } else {
      follow(err);
      EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
    }
    EXPECT_TRUE(set_is(kTarvik, c.old_set));
  }
}

}  // namespace
