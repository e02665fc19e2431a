// A record, and every name in it, is outside input: records and hidden files
// that name files elsewhere, of forms the set never makes, of another user,
// damaged, or links are never acted on. Each is left and named, the run
// replaces its results as one set all the same, and nothing outside the
// folder, nor any file the set did not make, is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/common/folder_lock.h"
#include "tests/common/pause.h"
#include "tests/common/program.h"
#include "tests/resultset/runs_support.h"

namespace {

namespace fs = std::filesystem;
using resultset_test::kTarvik;
using resultset_test::ResultSetRuns;
using resultset_test::Started;
using testing_support::read_file;
using testing_support::write_file;

constexpr uid_t kNobody = 65534;
constexpr const char* kForeignTmp = ".eps1_SE.tmp999999";  // of a pid that no run here has

// "inode,size,seconds,nanoseconds" of the name itself, as a record stamps it.
std::string stamp(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_ino) + "," + std::to_string(st.st_size) + "," + std::to_string(st.st_mtim.tv_sec) + "," +
         std::to_string(st.st_mtim.tv_nsec);
}

// A record in the form the set writes, of a run that no longer runs.
std::string record(const std::vector<std::array<std::string, 5>>& entries) {
  std::string s = "tarvik swap 1\nowner 999999 1 1 :x :y\n";
  for (const auto& e : entries) s += "result :" + e[0] + " :" + e[1] + " :" + e[2] + " " + e[3] + " " + e[4] + "\n";
  return s + "end\n";
}

// What stands at every name under `dir`, and what each file holds.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string at = fs::relative(e.path(), dir).string();
    all[at] = stamp(e.path()) + (e.is_symlink() ? " -> " + fs::read_symlink(e.path()).string()
                                 : e.is_regular_file() ? " " + read_file(e.path().string())
                                                       : "");
  }
  return all;
}

TEST_F(ResultSetRuns, HostileRecordsAndNamesAreLeftAndNamed) {
  const bool root = ::geteuid() == 0;
  const fs::path outside = dir_ / "outside";
  const fs::path victim = outside / "thesis.tex";
  const struct {
    const char* what;
    bool another_user;  // planted as nobody's (needs root)
    std::function<void()> plant;
    std::vector<std::string> said;  // in the lines on standard error
  } cases[] = {
      {"an absolute name", false,
       [&] { write_file(".tarvik.swap", record({{"no_such", victim.string(), ".no_such.old999999", "-", stamp(victim)}})); },
       {"Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version can read."}},
      {"a name with ../", false,
       [&] { write_file(".tarvik.swap", record({{"no_such", "../outside/thesis.tex", ".no_such.old999999", "-", stamp(victim)}})); },
       {"Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version can read."}},
      {"dir/x through a link to elsewhere", false,
       [&] {
         fs::create_directory_symlink(outside, "sub");
         write_file(".tarvik.swap", record({{"sub/thesis.tex", ".x.tmp999999", ".x.old999999", stamp(victim), "1,1,1,1"},
                                            {"no_such", ".no_such.tmp999999", ".no_such.old999999", "-", "1,1,1,1"}}));
       },
       {"Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version can read."}},
      {"a temporary of another form: an input", false,
       [&] { write_file(".tarvik.swap", record({{"eps1_SE", "eps2", ".eps1_SE.old999999", "-", stamp("eps2")}})); },
       {"Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version can read."}},
      {"another user's record, of names the set makes", true,
       [&] {
         write_file(".notes.tmp999999", "mine\n");  // the run's user's own file
         write_file(".tarvik.swap", record({{"notes", ".notes.tmp999999", ".notes.old999999", "-", stamp(".notes.tmp999999")}}));
       },
       {"Left \".tarvik.swap\", which is user nobody's: a run acts only on the records of its own user; a run of that "
        "user here repairs it, or that user may delete it."}},
      // Damaged records of the run's own user: what they may name is kept.
      {"a record of zeros", false,
       [&] {
         write_file(".tarvik.swap", std::string(4096, '\0'));
         write_file(".eps1_SE.old999999", "old eps1_SE\n");
       },
       {"Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version can read. Kept "
        "with it: \".eps1_SE.old999999\", which may hold results from before and after its swap: compare them with the "
        "results, keep what is wanted, then delete them and the record."}},
      {"an empty record", false, [&] { write_file(".tarvik.swap", ""); },
       {"Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version can read."}},
      {"a huge record", false,
       [&] {
         std::string huge = "tarvik swap 1\nowner 999999 1 1 :x :y\n";
         while (huge.size() < (1 << 20)) huge += "result :eps1_SE :.eps1_SE.tmp999999 :.eps1_SE.old999999 - 1,1,1,1\n";
         write_file(".tarvik.swap", huge + "end\n");
       },
       {"Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version can read."}},
      {"a symbolic link as the record", false,
       [&] {
         write_file(outside / "record", record({{"no_such", "../outside/thesis.tex", ".no_such.old999999", "-", stamp(victim)}}));
         fs::create_symlink(outside / "record", ".tarvik.swap");
       },
       {"Left \".tarvik.swap\": it is not a regular file, and no run acts on it; it may be deleted."}},
      {"a symbolic link as the lock", false, [&] { fs::create_symlink(victim, ".tarvik.lock"); },
       {"Runs in this folder are not kept apart: the lock file \".tarvik.lock\" cannot be opened: Too many levels of "
        "symbolic links"}},
      {"a symbolic link as a temporary", false, [&] { fs::create_symlink(victim, kForeignTmp); },
       {"Left hidden files that no run of this user made: \".eps1_SE.tmp999999\" (not a regular file)."}},
      {"another user's temporary", true, [&] { write_file(kForeignTmp, "theirs\n"); },
       {"Left hidden files that no run of this user made: \".eps1_SE.tmp999999\" (user nobody's)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.another_user && !root) {
      std::printf("[ skipped  ] %s: planting another user's file needs root\n", c.what);
      continue;
    }
    fs::current_path(dir_);
    fs::remove_all("run");
    fs::remove_all(outside);
    fs::create_directories(outside);
    write_file(victim.string(), "mine\n");
    fs::create_directory("run");
    fs::current_path("run");
    lay_out(kTarvik);
    c.plant();
    std::set<std::string> planted = hidden(kTarvik);
    if (c.another_user) {
      for (const std::string& h : planted)
        if (h != ".notes.tmp999999") {
          ASSERT_EQ(::lchown(h.c_str(), kNobody, kNobody), 0);
        }
    }
    const auto before = contents(dir_ / "run");
    const auto outside_before = contents(outside);

    Started run(kTarvik, {});
    EXPECT_EQ(run.wait(), 0) << run.err();
    for (const std::string& line : c.said) EXPECT_NE(run.err().find(line + "\n"), std::string::npos) << run.err();
    EXPECT_TRUE(set_is(kTarvik, false)) << state(kTarvik);
    EXPECT_EQ(contents(outside), outside_before);
    // Every planted file as it was: nothing removed, nothing written.
    const auto after = contents(dir_ / "run");
    for (const auto& [name, what] : before) {
      if (name.starts_with(".")) {
        EXPECT_TRUE(after.count(name)) << name << " removed";
        if (after.count(name)) {
          EXPECT_EQ(after.at(name), what) << name;
        }
      }
    }
    EXPECT_EQ(hidden(kTarvik), planted) << "a hidden file made and left";
  }
}

// A record that no run acts on does not block the folder: a run killed in
// its swap beside it has its own record at the next free name, which the
// next run finds and repairs, leaving the other one as it is.
TEST_F(ResultSetRuns, ARecordThatIsLeftLeavesRoomForTheRunsOwn) {
  lay_out(kTarvik);
  write_file(".tarvik.swap", "not a record\n");
  Started killed(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", "rename:3"}}, {.pausable = true});
  ASSERT_TRUE(killed.wait_paused());
  ::kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.wait(), -SIGKILL);
  EXPECT_EQ(state(kTarvik), "new old old old old old");
  EXPECT_TRUE(hidden(kTarvik).count(".tarvik.swap-1"));
  Started next(kTarvik, {});
  EXPECT_EQ(next.wait(), 0);
  const std::string err = next.err();
  EXPECT_NE(err.find("Left \".tarvik.swap\", the record of another run's swap: it is not a record that this version "
                     "can read.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("A run (pid " + std::to_string(killed.pid()) +
                     ") ended while it replaced eps1_SE, eps2_SE, loss_SE, refl_SE, inds_SE and opcons_SE.dat: its "
                     "swap is undone, the old set is in place.\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(set_is(kTarvik, false));
  EXPECT_EQ(hidden(kTarvik), std::set<std::string>{".tarvik.swap"});
  EXPECT_EQ(read_file(".tarvik.swap"), "not a record\n");
}

// Another user's file at the lock's name is the lock all the same: a run
// that waits for it says who holds it, and it is left when the run lets go.
TEST_F(ResultSetRuns, AnotherUsersLockFileIsWaitedForByNameAndLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's lock needs root";
  lay_out(kTarvik);
  ASSERT_EQ(::chmod(".", 0777), 0);  // where nobody may make the lock file
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    ::umask(022);
    const int fd = ::open(".tarvik.lock", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    char c = 'r';
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Started run(kTarvik, {});
  ASSERT_TRUE(testing_support::wait_until([&] { return testing_support::waits_for_lock(run.pid()) || !run.running(); }));
  EXPECT_TRUE(set_is(kTarvik, true));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int st = 0;
  ::waitpid(holder, &st, 0);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.err(), "Waiting for another run (or process) that holds a lock on this folder (pid " +
                           std::to_string(holder) + " of user nobody).\n");
  EXPECT_TRUE(set_is(kTarvik, false));
  EXPECT_EQ(hidden(kTarvik), std::set<std::string>{".tarvik.lock"});
  struct stat lock{};
  EXPECT_EQ(::lstat(".tarvik.lock", &lock), 0);
  EXPECT_EQ(lock.st_uid, kNobody);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
