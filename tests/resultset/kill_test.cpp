// A run killed (SIGKILL, which nothing can catch) at any step of writing
// and swapping its results leaves what the next run repairs, whether that
// run then succeeds or fails: afterwards the folder holds one whole set and
// no hidden file, and the next run has said what it repaired. The shim
// kills the run before its Nth step (a link, rename, unlink, flush, or
// write of the swap's record), for every N up to a run that is not killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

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

TEST_F(ResultSetRuns, AKillAtAnyStepIsRepairedByTheNextRun) {
  const struct {
    const char* what;
    Env env;
  } paths[] = {
      {"the old results kept by hard links", {}},
      // Another user's results with protected hard links, or a file system
      // without them: the old results are moved aside, names go missing.
      {"the old results moved aside", {{"TARVIK_SHIM_LINK", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(EPERM)}}},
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
      // The examples share tarvik's library, and its move-aside path.
      if (p.exe != kTarvik.exe && !path.env.empty()) continue;
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(p.name) + ", " + path.what + ", killed before step " + std::to_string(n));
        fs::current_path(top);
        fs::remove_all("killed");
        fs::remove_all("good");
        fs::remove_all("failing");
        fs::create_directory("killed");
        fs::current_path("killed");
        lay_out(p);
        if (p.exe == kTarvik.exe) small_inputs();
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
          if (fs::file_size(".tarvik.swap") == 0) {
            // Made and killed before it was written: it names no one.
            said.push_back("Removed \".tarvik.swap\", the record of a run that ended before its swap began.");
            new_set = false;
          } else {
            said.push_back(head + (all_new ? "its swap is finished, the new set is in place."
                                           : "its swap is undone, the old set is in place."));
            temporaries.clear();  // the record names them
          }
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

// A run killed after its third rename: eps1_SE and eps2_SE new, the rest
// old. A repair that the file system refuses leaves the record, and the run
// is refused; one that meets what someone changed since the kill leaves
// that as it is and says so.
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
      {"a result written over since", "write", {}, 0,
       {head + "its swap is undone as far as it could be; left as they are: eps2_SE (another file, put there since)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out(kTarvik);
    small_inputs();
    Started killed(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", "rename:3"}}, {.pausable = true});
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
    EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
  }
}

}  // namespace
