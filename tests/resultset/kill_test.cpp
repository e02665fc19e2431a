// A run killed (SIGKILL, which nothing can catch) at any step of writing
// and swapping its results leaves what the next run repairs, whether that
// run then succeeds or fails: afterwards the folder holds one whole set and
// no hidden file, and the next run has said what it repaired. The shim
// kills the run before its Nth step (a link, rename, unlink, flush, or
// write of the swap's record), for every N up to a run that is not killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/common/program.h"
#include "tests/common/scratch.h"
#include "tests/resultset/runs_support.h"

namespace {

namespace fs = std::filesystem;
using resultset_test::Env;
using resultset_test::kPrograms;
using resultset_test::kTarvik;
using resultset_test::lines_of;
using resultset_test::Program;
using resultset_test::ResultSetRuns;
using resultset_test::Started;
using testing_support::write_file;

// Small inputs, for a quick run: 20 energies from 1 to 2 eV.
void small_inputs() {
  std::string eps2, se;
  for (int i = 0; i < 20; ++i) {
    const std::string e = std::to_string(1 + i / 20.0);
    eps2 += e + " 1\n";
    se += e + " 0 0 1\n";
  }
  write_file("eps2", eps2 + "\n");
  write_file("SE.dat", se + "\n");
}

// Spoils an input of the program, so that its run fails once it reads it.
void spoil(const Program& p) { write_file(p.inputs.back(), "1 x\n\n"); }

// Hard links of every name of the folder `from` in the new folder `to`:
// the same files, as a repair knows them by their identity.
void link_copy(const fs::path& from, const fs::path& to) {
  fs::create_directory(to);
  for (const auto& e : fs::directory_iterator(from)) fs::create_hard_link(e.path(), to / e.path().filename());
}

std::set<std::string> quoted_names(const std::string& line) {
  std::set<std::string> names;
  for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at)) {
    const std::size_t end = line.find('"', at + 1);
    names.insert(line.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

std::string listed(const Program& p) {
  std::string s;
  for (std::size_t k = 0; k < p.results.size(); ++k)
    s += std::string(k == 0 ? "" : k + 1 == p.results.size() ? " and " : ", ") + p.results[k];
  return s;
}

// An old result as a user may have it: dated before 1970, whose time the
// record holds as a negative number; a symbolic link, which the swap
// replaces as a name and the repair puts back as one.
enum class Old { plain, before_1970, link };
constexpr const char* kLinkTarget = "eps1_SE.target";  // beside the run's folder

void make_old(Old kind) {
  if (kind == Old::before_1970) {
    const struct timespec moon[2] = {{0, UTIME_OMIT}, {-165 * 86400, 0}};  // 1969-07-20
    ASSERT_EQ(::utimensat(AT_FDCWD, "refl_SE", moon, AT_SYMLINK_NOFOLLOW), 0);
  }
  if (kind == Old::link) {
    fs::rename("eps1_SE", fs::path("..") / kLinkTarget);
    fs::create_symlink(fs::path("..") / kLinkTarget, "eps1_SE");
  }
}

TEST_F(ResultSetRuns, AKillAtAnyStepIsRepairedByTheNextRun) {
  const struct {
    const char* what;
    Env env;
    Old old;
  } paths[] = {
      {"the old results kept by hard links", {}, Old::plain},
      // Another user's results with protected hard links, or a file system
      // without them: the old results are moved aside, names go missing.
      {"the old results moved aside", {{"TARVIK_SHIM_LINK", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(EPERM)}},
       Old::plain},
      {"an old result dated before 1970", {}, Old::before_1970},
      {"an old result that is a symbolic link", {}, Old::link},
  };
  // On a file system in memory where there is one: the sweep's hundreds of
  // flushes to disk then cost nothing.
  std::string shm = "/dev/shm/tarvik-kill-XXXXXX";
  const bool in_memory = fs::is_directory("/dev/shm") && ::mkdtemp(shm.data()) != nullptr;
  const fs::path top = in_memory ? fs::path(shm) : fs::current_path();
  struct Gone {
    fs::path dir;
    bool remove;
    ~Gone() {
      std::error_code ec;
      if (remove) fs::remove_all(dir, ec);
    }
  } gone{top, in_memory};
  int kills = 0;
  // Under the emulator a run takes ten times as long: tarvik alone, with a
  // good and a failing next run in turn.
  const bool emulated = testing_support::kEmulated;
  if (emulated)
    std::printf("[ skipped  ] under the emulator: the examples, and half the next runs (the native legs run them)\n");
  for (const Program& p : kPrograms) {
    if (emulated && p.exe != kTarvik.exe) continue;
    for (const auto& path : paths) {
      // The examples share tarvik's library, its paths and its repair.
      if (p.exe != kTarvik.exe && (!path.env.empty() || path.old != Old::plain)) continue;
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(p.name) + ", " + path.what + ", killed before step " + std::to_string(n));
        fs::current_path(top);
        for (const char* d : {"killed", "good", "failing", kLinkTarget}) fs::remove_all(d);
        fs::create_directory("killed");
        fs::current_path("killed");
        lay_out(p);
        if (p.exe == kTarvik.exe) small_inputs();
        make_old(path.old);
        Env env = path.env;
        env.emplace_back("TARVIK_SHIM_KILL_AT", std::to_string(n));
        Started run(p, {}, env);
        const pid_t pid = run.pid();
        const int status = run.wait();
        if (status == 0) break;  // past the last step
        ASSERT_EQ(status, -SIGKILL) << run.err();
        ++kills;
        ASSERT_LT(n, 200) << "never past the last step";

        // What the kill left, and what the next run must say of it.
        const std::set<std::string> left = hidden(p);
        const std::string before = state(p);
        const bool all_new = before.find("old") == std::string::npos && before.find("missing") == std::string::npos;
        std::set<std::string> temporaries;
        for (const std::string& h : left)
          if (h.find(".tmp") != std::string::npos) temporaries.insert(h);
        std::vector<std::string> said;  // the repair lines, in order
        bool new_set = all_new;
        if (left.count(".tarvik.swap")) {
          const std::string head = "A run (pid " + std::to_string(pid) + ") ended while it replaced " + listed(p) + ": ";
          said.push_back(head + (all_new ? "its swap is finished, the new set is in place."
                                         : "its swap is undone, the old set is in place."));
          temporaries.clear();  // the record names them
        } else {
          EXPECT_TRUE(all_new || set_is(p, true)) << "not a whole set, and no record: " << before;
        }
        if (!temporaries.empty()) said.push_back("Removed temporary files that runs no longer running left: ");
        fs::current_path(top);
        link_copy("killed", "good");
        link_copy("killed", "failing");

        for (const bool good : {true, false}) {
          if (emulated && good != (n % 2 == 0)) continue;
          SCOPED_TRACE(good ? "a good next run" : "a next run that fails");
          fs::current_path(top / (good ? "good" : "failing"));
          if (!good) spoil(p);
          Started next(p, {});
          const int next_status = next.wait();
          const std::vector<std::string> err = lines_of(next.err());
          if (good) {
            EXPECT_EQ(next_status, 0) << next.err();
            EXPECT_TRUE(set_is(p, false)) << state(p);
            EXPECT_EQ(err.size(), said.size()) << next.err();
          } else {
            EXPECT_NE(next_status, 0) << next.err();
            EXPECT_TRUE(set_is(p, !new_set)) << state(p) << " after " << before << "\n" << next.err();
            EXPECT_GT(err.size(), said.size()) << next.err();  // and then why it failed
          }
          EXPECT_EQ(hidden(p), std::set<std::string>{}) << next.err();
          if (path.old == Old::link) {
            // Put back as the link it was; the file it names never touched.
            EXPECT_EQ(fs::is_symlink("eps1_SE"), !good && !new_set);
            EXPECT_EQ(testing_support::read_file((top / kLinkTarget).string()), resultset_test::old_text("eps1_SE"));
          }
          for (std::size_t k = 0; k < said.size(); ++k) {
            const std::string line = k < err.size() ? err[k] : "";
            if (said[k].ends_with(": ")) {
              EXPECT_TRUE(line.starts_with(said[k])) << line;
              EXPECT_EQ(quoted_names(line), temporaries) << line;
            } else {
              EXPECT_EQ(line, said[k]);
            }
          }
        }
      }
    }
  }
  fs::current_path(dir_);
  std::printf("[ measured ] %d runs killed, each repaired by a good next run and by one that fails\n", kills);
}

// A run killed before its fourth rename (its record's, then two results'):
// eps1_SE and eps2_SE new, the rest old. A repair that the file system
// refuses leaves the record, and the run is refused; one that meets what
// someone changed since the kill leaves that as it is, keeps the old file
// that would otherwise be lost, and says so.
TEST_F(ResultSetRuns, ARepairThatCannotBeDoneWholeIsSaid) {
  const std::string head =
      "A run (pid %p) ended while it replaced eps1_SE, eps2_SE, loss_SE, refl_SE, inds_SE and opcons_SE.dat: ";
  const struct {
    const char* what;
    const char* change;  // what is done to the folder after the kill: "rm" the old eps1_SE, or "write" eps2_SE
    Env env;             // of the next run
    int status;
    std::vector<std::string> err;
  } cases[] = {
      {"the file system refuses the repair's renames",
       "",
       {{"TARVIK_SHIM_RENAME", "0"}, {"TARVIK_SHIM_ERRNO", std::to_string(EROFS)}},
       2,
       {head + "undoing its swap failed, at \"eps1_SE\": Read-only file system; it is left for a later run.",
        "File \".tarvik.swap\": cannot replace the results while the swap it records is unfinished"}},
      {"an old file removed since", "rm", {}, 0,
       {head + "its swap is undone as far as it could be; left as they are: eps1_SE (new, its old file is gone)."}},
      // The old eps2_SE is kept: its result never held the new file.
      {"a result written over since", "write", {}, 0,
       {head + "its swap is undone as far as it could be; left as they are: eps2_SE (another file, put there since; "
               "its old file is kept as \".eps2_SE.old%p\")."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out(kTarvik);
    small_inputs();
    // The record's own rename is the first.
    Started killed(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", "rename:4"}}, {.pausable = true});
    ASSERT_TRUE(killed.wait_paused());
    ::kill(killed.pid(), SIGKILL);
    const pid_t pid = killed.pid();
    EXPECT_EQ(killed.wait(), -SIGKILL);
    EXPECT_EQ(state(kTarvik), "new new old old old old");
    if (std::string(c.change) == "rm") fs::remove(".eps1_SE.old" + std::to_string(pid));
    if (std::string(c.change) == "write") write_file("eps2_SE", "mine\n");
    Started next(kTarvik, {}, c.env);
    EXPECT_EQ(next.wait(), c.status);
    std::string want;
    for (const std::string& l : c.err) want += resultset_test::with_pid(l, pid) + "\n";
    EXPECT_EQ(next.err(), want);
    if (c.status != 0) {
      EXPECT_TRUE(hidden(kTarvik).count(".tarvik.swap"));
      // A later run on a sound file system repairs it.
      Started last(kTarvik, {});
      EXPECT_EQ(last.wait(), 0);
      EXPECT_EQ(last.err(), resultset_test::with_pid(head + "its swap is undone, the old set is in place.\n", pid));
    }
    EXPECT_TRUE(set_is(kTarvik, false)) << state(kTarvik);
    const std::string kept = ".eps2_SE.old" + std::to_string(pid);
    EXPECT_EQ(hidden(kTarvik), std::string(c.change) == "write" ? std::set<std::string>{kept} : std::set<std::string>{});
    if (std::string(c.change) == "write") {
      EXPECT_EQ(testing_support::read_file(kept), resultset_test::old_text("eps2_SE"));
    }
  }
}

}  // namespace
