// tarvik in a memory control group of its own, made below the test's own
// group: the kernel kills a process that touches more than the group
// allows, so every run must end with the new set or with a refusal naming
// what did not fit and the old set, and a group full of file cache must not
// make it refuse. Needs root and a memory controller; skipped otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/pipe_feed.h"
#include "../common/program.h"
#include "../common/sanitized.h"
#include "../common/scratch.h"
#include "driver/results.h"
#include "faults_support.h"
#include "ftext/format.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

std::string text_of(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes `text` to an existing control file; false when the kernel refuses.
bool put(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  return static_cast<bool>(f);
}

// A memory group below the test's own, with a limit on memory (and on
// memory and swap together), removed when done. Why it cannot be made, if
// it cannot.
class MemoryGroup {
 public:
  explicit MemoryGroup(std::uint64_t limit) {
    if (::geteuid() != 0) {
      why_ = "making a control group needs root";
      return;
    }
    std::istringstream cg(text_of("/proc/self/cgroup"));
    std::string line, v1, v2;
    bool has_v2 = false;
    while (std::getline(cg, line)) {
      const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
      if (c2 == std::string::npos) continue;
      const std::string ctl = "," + line.substr(c1 + 1, c2 - c1 - 1) + ",";
      if (ctl.find(",memory,") != std::string::npos) v1 = line.substr(c2 + 1);
      if (line.compare(0, 3, "0::") == 0) {
        v2 = line.substr(c2 + 1);
        has_v2 = true;
      }
    }
    std::istringstream mi(text_of("/proc/self/mountinfo"));
    std::string v1_point, v2_point;
    while (std::getline(mi, line)) {
      std::istringstream f(line);
      std::vector<std::string> w;
      for (std::string x; f >> x;) w.push_back(x);
      const auto dash = std::find(w.begin(), w.end(), "-");
      if (w.size() < 5 || w.end() - dash < 4 || w[3] != "/") continue;  // only whole hierarchies
      if (dash[1] == "cgroup" && ("," + dash[3] + ",").find(",memory,") != std::string::npos) v1_point = w[4];
      if (dash[1] == "cgroup2") v2_point = w[4];
    }
    const std::string name = "/tarvik-test-" + std::to_string(::getpid());
    if (!v1.empty() && !v1_point.empty()) {
      dir_ = v1_point + (v1 == "/" ? "" : v1) + name;
      if (make() && put(dir_ + "/memory.limit_in_bytes", std::to_string(limit))) {
        put(dir_ + "/memory.memsw.limit_in_bytes", std::to_string(limit));  // without swap accounting: absent
        return;
      }
    } else if (has_v2 && !v2_point.empty()) {
      dir_ = v2_point + (v2 == "/" ? "" : v2) + name;
      if (make() && put(dir_ + "/memory.max", std::to_string(limit))) {
        put(dir_ + "/memory.swap.max", "0");
        return;
      }
    }
    if (why_.empty()) why_ = "no memory controller where this test may make a group";
    remove();
  }
  ~MemoryGroup() { remove(); }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  const std::string& why_not() const { return why_; }

  struct End {
    int status = 0;  // exit status, or minus the signal that ended it
    std::string out, err;
  };
  // Runs `argv` in the group, in the working directory, standard output and
  // error into files; with `own_namespace`, in a cgroup namespace of its own
  // made once it is in the group, the hierarchy not mounted again (as
  // unshare -C does): status kNoNamespace when none can be made.
  static constexpr int kNoNamespace = 96;
  End run(const std::vector<std::string>& argv, bool own_namespace = false) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!put(dir_ + "/cgroup.procs", "0") || !std::freopen("out.txt", "w", stdout) ||
          !std::freopen("err.txt", "w", stderr))
        ::_exit(97);
      if (own_namespace && ::unshare(CLONE_NEWCGROUP) != 0) ::_exit(kNoNamespace);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(98);
    }
    int st = 0;
    End e;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid) e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    e.out = read_file("out.txt");
    e.err = read_file("err.txt");
    fs::remove("out.txt");
    fs::remove("err.txt");
    return e;
  }

 private:
  bool make() {
    std::error_code ec;
    if (fs::create_directory(dir_, ec)) return true;
    why_ = "cannot make a group in " + fs::path(dir_).parent_path().string() + ": " + ec.message();
    return false;
  }
  void remove() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove(dir_, ec);  // its processes are gone: the kernel takes the folder
  }
  std::string dir_, why_;
};

constexpr std::uint64_t kMiB = 1 << 20;

using Set = std::array<std::string, 6>;

Set results() {
  Set s;
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = read_file(std::string(tarvik::kResultFiles[k]));
  return s;
}

void put_old_set() {
  for (std::string_view r : tarvik::kResultFiles) write_file(std::string(r), "old " + std::string(r) + "\n");
}

bool temporaries_left() {
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    if (n[0] == '.' && (n.find(".tmp") != std::string::npos || n.find(".old") != std::string::npos)) return true;
  }
  return false;
}

class MemoryGroupTest : public testing_support::ScratchDir {};

// Under the emulator the group holds the emulator too, whose own memory
// the program's limits say nothing about.
constexpr const char* kEmulatorInTheGroup = "under the emulator the group also counts the emulator's own memory";

// 50,000 energies 0.0005 eV apart, width 0.5 eV: about 5 MB to read and
// hold, 20 MB of results. Every limit must end in the new set or in a
// refusal that names what did not fit (4 MiB always: the program and the
// reserve kept in a group take more); never in a kill, a changed old set or
// a temporary left.
TEST_F(MemoryGroupTest, EveryLimitEndsWithTheNewSetOrARefusal) {
  if (testing_support::kEmulated) GTEST_SKIP() << kEmulatorInTheGroup;
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine are not judged by the program, and fill these limits";
  constexpr int n = 50000;
  std::string eps2 = "# 50000 energies\n", se = "# width 0.5 eV\n";
  for (int i = 1; i <= n; ++i) {
    const std::string e = ftext::edit_f(0.0005 * i, 12, 6);
    eps2 += e + " 1.0\n";
    se += e + " 0 0 0.5\n";
  }
  write_file("eps2", eps2 + "\n");
  write_file("SE.dat", se + "\n");
  // Matched in the one file that compiles std::regex.
  const char* const memory_line = " ERROR: .* needs [0-9]+ MiB of memory; [0-9]+ MiB are available\\.\n";
  for (const std::uint64_t mib : {4, 8, 12, 16, 24}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    MemoryGroup group(mib * kMiB);
    if (!group.why_not().empty()) GTEST_SKIP() << group.why_not();
    put_old_set();
    const Set old = results();
    const MemoryGroup::End end = group.run({TARVIK_EXE});
    EXPECT_FALSE(temporaries_left());
    if (end.status == 0) {
      EXPECT_GT(mib, 4u);
      EXPECT_EQ(results()[0].size(), n * 41u);  // a new eps1_SE, whole
      EXPECT_EQ(results()[5].size(), tarvik::kOpconsHeader.size() + 1 + 129u * n);
      continue;
    }
    EXPECT_EQ(end.status, 1) << end.out << end.err;
    const std::string last = end.out.substr(end.out.rfind('\n', end.out.size() - 2) + 1);
    EXPECT_TRUE(faults::line_matches(last, memory_line)) << last;
    EXPECT_EQ(results(), old);
  }
}

// A group whose usage is mostly the cache of a file just written: the
// kernel takes the cache back as needed, so the run may count on it. A grid
// of 800,002 points (25 MiB) in a 200 MB group after 180 MB were written.
TEST_F(MemoryGroupTest, FileCacheInTheGroupIsNotCountedAsUsed) {
  if (testing_support::kEmulated) GTEST_SKIP() << kEmulatorInTheGroup;
  struct statfs fsinfo{};
  if (::statfs(".", &fsinfo) == 0 && fsinfo.f_type == TMPFS_MAGIC)
    GTEST_SKIP() << "the scratch folder is in memory (tmpfs): its files are not a cache the kernel can drop";
  MemoryGroup group(200'000'000);
  if (!group.why_not().empty()) GTEST_SKIP() << group.why_not();
  const MemoryGroup::End filled =
      group.run({"/bin/dd", "if=/dev/zero", "of=filler", "bs=1000000", "count=180", "status=none"});
  ASSERT_EQ(filled.status, 0) << filled.err;
  write_file("eps2", "0 1\n1 1\n2 1\n200 1\n\n");
  write_file("SE.dat", "0 0 0 0\n1 0 0 0\n2 0 0 0\n200 0 0 0\n\n");
  put_old_set();
  const MemoryGroup::End end = group.run({TARVIK_EXE});
  EXPECT_EQ(end.status, 0) << end.out << end.err;
  // Only the note that the zero widths were raised to the floor.
  EXPECT_EQ(end.err.rfind("SE.dat: widths below 0.01 eV raised to 0.01 eV: 4, of them negative: 0;", 0), 0u) << end.err;
  EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
  const std::string eps1 = results()[0];
  EXPECT_EQ(std::count(eps1.begin(), eps1.end(), '\n'), 4) << eps1;
  EXPECT_FALSE(temporaries_left());
}

// In a cgroup namespace of its own with the hierarchy not mounted again,
// /proc/self/cgroup shows the process at "/" and the mount's root as steps
// above it: the group's limit must still be found. A grid of 800,002
// points (25 MiB) is refused in a 16 MiB group, not killed, and runs in a
// 64 MiB one.
TEST_F(MemoryGroupTest, APrivateCgroupNamespaceStillFindsTheLimit) {
  if (testing_support::kEmulated) GTEST_SKIP() << kEmulatorInTheGroup;
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine are not judged by the program, and fill these limits";
  write_file("eps2", "0 1\n1 1\n2 1\n200 1\n\n");
  write_file("SE.dat", "0 0 0 0\n1 0 0 0\n2 0 0 0\n200 0 0 0\n\n");
  const char* const grid_line =
      " ERROR: The fine energy grid of 800002 points needs 25 MiB of memory; [0-9]+ MiB are available\\.";
  for (const std::uint64_t mib : {16, 64}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    MemoryGroup group(mib * kMiB);
    if (!group.why_not().empty()) GTEST_SKIP() << group.why_not();
    put_old_set();
    const Set old = results();
    const MemoryGroup::End end = group.run({TARVIK_EXE}, true);
    if (end.status == MemoryGroup::kNoNamespace) GTEST_SKIP() << "no cgroup namespace can be made here";
    EXPECT_FALSE(temporaries_left());
    if (mib == 16) {
      EXPECT_EQ(end.status, 1) << end.out << end.err;
      EXPECT_TRUE(faults::first_line_matches(end.out, grid_line)) << end.out;
      EXPECT_EQ(results(), old);
    } else {
      EXPECT_EQ(end.status, 0) << end.out << end.err;
      EXPECT_NE(results(), old);
    }
  }
}

// An input that comes through a pipe has no size to judge before it is
// read: it is judged as it comes, so that 100 MB fed into "eps2" in a
// 32 MiB group is refused, naming the file, instead of killed.
TEST_F(MemoryGroupTest, AnInputThroughAPipeIsJudgedAsItIsRead) {
  if (testing_support::kEmulated) GTEST_SKIP() << kEmulatorInTheGroup;
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine are not judged by the program, and fill these limits";
  MemoryGroup group(32 * kMiB);
  if (!group.why_not().empty()) GTEST_SKIP() << group.why_not();
  write_file("SE.dat", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n");
  put_old_set();
  const Set old = results();
  testing_support::PipeFeed feed("eps2", 100'000'000, "1 1\n");
  ASSERT_TRUE(feed.started());
  const MemoryGroup::End end = group.run({TARVIK_EXE});
  EXPECT_EQ(end.status, 1) << end.out << end.err;
  EXPECT_TRUE(faults::first_line_matches(
      end.out, " ERROR: The file eps2 of more than [0-9]+ bytes needs [0-9]+ MiB of memory; [0-9]+ MiB are available\\."))
      << end.out;
  EXPECT_FALSE(feed.all_written());
  EXPECT_EQ(results(), old);
  EXPECT_FALSE(temporaries_left());
}

}  // namespace
