// The memory a control group leaves, read from small copies of the files
// the kernel shows, laid out under a scratch folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/memory.h"
#include "core/parallel.h"
#include "tests/common/scratch.h"

namespace {

using testing_support::write_file;

constexpr std::uint64_t kMiB = 1 << 20;

constexpr char kMountsV1[] =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
constexpr char kMountsV2[] = "30 22 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

class CgroupFiles : public testing_support::ScratchDir {
 protected:
  // A group folder (below the scratch folder) with its files.
  void group(const std::string& dir, std::initializer_list<std::pair<const char*, std::string>> files) {
    std::filesystem::create_directories(dir_.string() + dir);
    for (const auto& [name, text] : files) write_file(dir_.string() + dir + "/" + name, text);
  }
  std::optional<std::uint64_t> left(const char* cgroup, const char* mounts) {
    return core::cgroup_memory_left(cgroup, mounts, dir_.string());
  }
  static std::string bytes(std::uint64_t mib) { return std::to_string(mib * kMiB) + "\n"; }
};

// The limit less the usage that cannot be reclaimed: the inactive file
// cache is taken off (a file just written fills the group with it).
TEST_F(CgroupFiles, V1LimitLessUsageLessInactiveFileCache) {
  group("/sys/fs/cgroup/memory/job", {{"memory.limit_in_bytes", bytes(200)},
                                     {"memory.usage_in_bytes", bytes(190)},
                                     {"memory.stat", "cache 188743680\ninactive_file 5\ntotal_cache 188743680\n"
                                                     "total_inactive_file " + std::to_string(180 * kMiB) + "\n"}});
  EXPECT_EQ(left("4:memory:/job\n0::/\n", kMountsV1), 190 * kMiB);
}

// Each row: the group's files; what it leaves (none: no limit known).
TEST_F(CgroupFiles, V1FilesAsTheyComeOrDoNot) {
  struct Case {
    const char* name;
    std::string limit, usage, stat, memsw_limit, memsw_usage;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"usage above the limit leaves nothing", bytes(10), bytes(12), "", "", "", 0},
      {"no stat file: all usage counts", bytes(50), bytes(20), "", "", "", 30 * kMiB},
      {"only the flat count in stat", bytes(50), bytes(20), "inactive_file " + bytes(5), "", "", 35 * kMiB},
      {"cache above the usage", bytes(50), bytes(20), "total_inactive_file " + bytes(30), "", "", 50 * kMiB},
      {"memory and swap together are the tighter", bytes(100), bytes(40), "total_inactive_file " + bytes(10),
       bytes(80), bytes(60), 30 * kMiB},
      {"no usage file: the whole limit", bytes(50), "", "", "", "", 50 * kMiB},
      {"no limit file", "", bytes(20), "", "", "", std::nullopt},
      {"an unreadable limit", "-\n", bytes(20), "", "", "", std::nullopt},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "/sys/fs/cgroup/memory/g" + std::to_string(++k);
    std::filesystem::create_directories(dir_.string() + dir);
    const auto put = [&](const char* file, const std::string& text) {
      if (!text.empty()) write_file(dir_.string() + dir + "/" + file, text);
    };
    put("memory.limit_in_bytes", c.limit);
    put("memory.usage_in_bytes", c.usage);
    put("memory.stat", c.stat);
    put("memory.memsw.limit_in_bytes", c.memsw_limit);
    put("memory.memsw.usage_in_bytes", c.memsw_usage);
    const std::string cgroup = "4:memory:" + dir.substr(std::string("/sys/fs/cgroup/memory").size()) + "\n";
    EXPECT_EQ(left(cgroup.c_str(), kMountsV1), c.want);
  }
}

// The tightest group from the process's own up to the root: a parent's
// limit binds its children.
TEST_F(CgroupFiles, NestedGroupsTheTightestCounts) {
  group("/sys/fs/cgroup/memory", {{"memory.limit_in_bytes", "9223372036854771712\n"},
                                  {"memory.usage_in_bytes", bytes(900)}});
  group("/sys/fs/cgroup/memory/a", {{"memory.limit_in_bytes", bytes(100)}, {"memory.usage_in_bytes", bytes(70)}});
  group("/sys/fs/cgroup/memory/a/b", {{"memory.limit_in_bytes", bytes(500)}, {"memory.usage_in_bytes", bytes(10)}});
  EXPECT_EQ(left("4:memory:/a/b\n", kMountsV1), 30 * kMiB);
  EXPECT_EQ(left("4:cpu,memory:/a/b/\n", kMountsV1), 30 * kMiB);  // a shared hierarchy, a trailing slash
}

TEST_F(CgroupFiles, V2MaxCurrentAndInactiveFile) {
  group("/sys/fs/cgroup", {{"memory.stat", "anon 1\n"}});  // the root has no memory.max
  group("/sys/fs/cgroup/job.slice", {{"memory.max", "max\n"}, {"memory.current", bytes(300)}});
  group("/sys/fs/cgroup/job.slice/step",
        {{"memory.max", bytes(64)}, {"memory.current", bytes(50)}, {"memory.stat", "anon 100\nfile 9\n"
                                                                                   "active_file 3\ninactive_file " +
                                                                                       std::to_string(20 * kMiB) +
                                                                                       "\n"}});
  EXPECT_EQ(left("0::/job.slice/step\n", kMountsV2), 34 * kMiB);
  // "max" all the way up: no limit.
  EXPECT_EQ(left("0::/job.slice\n", kMountsV2), std::nullopt);
  // v1 lines without a memory controller mounted are not read.
  EXPECT_EQ(left("4:memory:/job.slice/step\n", kMountsV2), std::nullopt);
}

// A mount that shows a group as its root (a container): the path of
// /proc/self/cgroup is taken below it; a group outside it is not read.
TEST_F(CgroupFiles, MountRootsAndMissingFiles) {
  constexpr char mounts[] = "50 40 0:32 /docker/ab /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n";
  group("/sys/fs/cgroup/memory", {{"memory.limit_in_bytes", bytes(32)}, {"memory.usage_in_bytes", bytes(8)}});
  EXPECT_EQ(left("9:memory:/docker/ab\n", mounts), 24 * kMiB);
  EXPECT_EQ(left("9:memory:/docker/abc\n", mounts), std::nullopt);
  EXPECT_EQ(left("9:memory:/docker/ab\n", ""), std::nullopt);
  EXPECT_EQ(left("", kMountsV1), std::nullopt);
  EXPECT_EQ(left("garbage\n4:memory\n", kMountsV1), std::nullopt);
  // A mount point with a blank, written as mountinfo writes it.
  constexpr char blank[] = "35 31 0:32 / /cg\\040mem rw - cgroup cgroup rw,memory\n";
  group("/cg mem", {{"memory.limit_in_bytes", bytes(16)}, {"memory.usage_in_bytes", bytes(1)}});
  EXPECT_EQ(left("4:memory:/\n", blank), 15 * kMiB);
}

// How a file of the kernel's can fail to be read.
enum class Broken {
  io_error,  // every read fails with EIO: this process's own memory read at address 0
  folder,    // a directory where a file should be
  pipe,      // a FIFO that no process writes to
};

void make_broken(const std::string& path, Broken how) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  switch (how) {
    case Broken::io_error:
      std::filesystem::create_symlink("/proc/self/mem", path);
      break;
    case Broken::folder:
      std::filesystem::create_directory(path);
      break;
    case Broken::pipe:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
  }
}

// Why this machine cannot give a read that fails with EIO, if it cannot.
std::string no_io_error() {
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "/proc/self/mem cannot be opened";
  char c;
  const bool eio = ::read(fd, &c, 1) < 0 && errno == EIO;
  ::close(fd);
  return eio ? "" : "a read of /proc/self/mem at address 0 does not fail with EIO here";
}

// A group file that cannot be read is left out, as one that is not there:
// never an exception out of the run, never a number read before the failure.
TEST_F(CgroupFiles, GroupFilesThatFailToReadAreLeftOut) {
  if (const std::string why = no_io_error(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* file;  // the file that fails
    Broken how;
    std::optional<std::uint64_t> want;  // 64 MiB limit, 20 MiB used, 5 MiB of it inactive cache
  };
  const Case cases[] = {
      {"a limit that fails with EIO: no limit known", "memory.limit_in_bytes", Broken::io_error, std::nullopt},
      {"a limit that is a folder", "memory.limit_in_bytes", Broken::folder, std::nullopt},
      {"a limit that is a pipe", "memory.limit_in_bytes", Broken::pipe, std::nullopt},
      {"a usage that fails: the whole limit", "memory.usage_in_bytes", Broken::io_error, 64 * kMiB},
      {"a usage that is a folder", "memory.usage_in_bytes", Broken::folder, 64 * kMiB},
      {"a stat that fails: no cache taken off", "memory.stat", Broken::io_error, 44 * kMiB},
      {"a stat that is a pipe", "memory.stat", Broken::pipe, 44 * kMiB},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "/sys/fs/cgroup/memory/g" + std::to_string(++k);
    std::filesystem::create_directories(dir_.string() + dir);
    for (const auto& [file, text] : {std::pair{"memory.limit_in_bytes", bytes(64)},
                                     std::pair{"memory.usage_in_bytes", bytes(20)},
                                     std::pair{"memory.stat", "total_inactive_file " + bytes(5)}}) {
      if (std::string_view(file) == c.file) {
        make_broken(dir_.string() + dir + "/" + file, c.how);
      } else {
        write_file(dir_.string() + dir + "/" + file, text);
      }
    }
    const std::string cgroup = "4:memory:/g" + std::to_string(k) + "\n";
    EXPECT_EQ(left(cgroup.c_str(), kMountsV1), c.want);
  }
}

// The memory left with /proc read under a fixture folder: a source that
// cannot be read (an I/O error, a folder, a pipe) is left out, and the
// others still count. The group leaves 64 MiB less the reserve; the kernel
// reports 1 GiB available.
TEST_F(CgroupFiles, KernelFilesThatFailToReadAreLeftOut) {
  if (const std::string why = no_io_error(); !why.empty()) GTEST_SKIP() << why;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (::getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      GTEST_SKIP() << "an address-space or data-size limit is set, which would count beside the fixture's";
  }
  const std::uint64_t reserve = 3 * kMiB + static_cast<std::uint64_t>(core::thread_count(0)) * (128 << 10);
  const std::uint64_t group = 64 * kMiB - reserve, kernel = std::uint64_t{1} << 30;
  struct Case {
    const char* name;
    const char* file;  // below proc/self or proc; none: all readable
    Broken how;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"all readable", nullptr, Broken::io_error, group},
      {"the groups of the process fail with EIO", "self/cgroup", Broken::io_error, kernel},
      {"the mounts fail with EIO", "self/mountinfo", Broken::io_error, kernel},
      {"the groups of the process are a folder", "self/cgroup", Broken::folder, kernel},
      {"the mounts are a pipe", "self/mountinfo", Broken::pipe, kernel},
      {"the kernel's figures fail with EIO", "meminfo", Broken::io_error, group},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir_.string() + "/r" + std::to_string(++k);
    std::filesystem::create_directories(root + "/proc/self");
    const std::pair<const char*, std::string> files[] = {
        {"meminfo", "MemTotal:  4194304 kB\nMemAvailable:    1048576 kB\n"},
        {"self/cgroup", "4:memory:/job\n1:cpu:/\n"},
        {"self/mountinfo", kMountsV1},
    };
    for (const auto& [file, text] : files) {
      if (c.file && std::string_view(file) == c.file) {
        make_broken(root + "/proc/" + file, c.how);
      } else {
        write_file(root + "/proc/" + file, text);
      }
    }
    std::filesystem::create_directories(root + "/sys/fs/cgroup/memory/job");
    write_file(root + "/sys/fs/cgroup/memory/job/memory.limit_in_bytes", bytes(64));
    EXPECT_EQ(core::detail::available_memory_under(root), c.want);
  }
  // Nothing readable: nothing known.
  const std::string root = dir_.string() + "/none";
  for (const char* file : {"meminfo", "self/cgroup", "self/mountinfo"}) make_broken(root + "/proc/" + file, Broken::io_error);
  EXPECT_EQ(core::detail::available_memory_under(root), std::nullopt);
}

// A cgroup namespace of its own with the hierarchy not mounted again (as
// after unshare -C): /proc/self/cgroup shows the process at "/", the mount's
// root is shown as steps above it. The process's group is the folder that
// many levels below the mount point that lists it in cgroup.procs; the
// groups from there up to the mount point count. Where no folder lists it,
// the mount's root, an ancestor of the group whatever it is, still does.
TEST_F(CgroupFiles, PrivateNamespaceTheGroupIsFoundBelowTheMountPoint) {
  const std::string self = std::to_string(::getpid()) + "\n";
  struct Folder {
    const char* dir;
    const char* limit;  // MiB; nullptr: none
    int used;           // MiB
    bool lists_self;
  };
  struct Case {
    const char* name;
    const char* mounts;
    const char* cgroup;
    std::vector<Folder> folders;
    std::optional<std::uint64_t> want;
  };
  constexpr char v1[] = "35 31 0:32 /../.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
  constexpr char v2[] = "30 22 0:26 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  // v1: the job's own group leaves 50 MiB, its parent 70 and the root 180;
  // a group beside it, which must not be taken for it, 1.
  const std::vector<Folder> v1_tree = {{"/sys/fs/cgroup/memory", "200", 20, false},
                                       {"/sys/fs/cgroup/memory/a", "100", 30, false},
                                       {"/sys/fs/cgroup/memory/a/other", "2", 1, false},
                                       {"/sys/fs/cgroup/memory/a/job", "64", 14, true},
                                       {"/sys/fs/cgroup/memory/b", "1", 0, false},
                                       {"/sys/fs/cgroup/memory/b/job", "1", 0, false}};
  std::vector<Folder> v1_unlisted = v1_tree;
  for (Folder& f : v1_unlisted) f.lists_self = false;
  const Case cases[] = {
      {"v1: the job's group, two levels down", v1, "4:memory:/\n", v1_tree, 50 * kMiB},
      {"v1: no folder lists the process: the mount's root", v1, "4:memory:/\n", v1_unlisted, 180 * kMiB},
      {"v1: a group below the namespace's root",
       "35 31 0:32 /.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       "4:memory:/step\n",
       {{"/sys/fs/cgroup/memory/x/step", "1", 0, false},
        {"/sys/fs/cgroup/memory/job", "64", 60, false},
        {"/sys/fs/cgroup/memory/job/step", "32", 2, true}},
       4 * kMiB},
      {"v1: a group above what is mounted", v1, "4:memory:/../../..\n", v1_tree, std::nullopt},
      {"v1: a mount of another branch", "35 31 0:32 /../x /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       "4:memory:/\n", v1_tree, std::nullopt},
      {"v2: the job's group, one level down", v2, "0::/\n",
       {{"/sys/fs/cgroup/other.slice", "1", 0, false}, {"/sys/fs/cgroup/job.slice", "64", 4, true}}, 60 * kMiB},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir_.string() + "/r" + std::to_string(++k);
    const bool unified = std::string_view(c.mounts).find("cgroup2") != std::string_view::npos;
    for (const Folder& f : c.folders) {
      const std::string dir = root + f.dir;
      std::filesystem::create_directories(dir);
      write_file(dir + "/cgroup.procs", f.lists_self ? "1\n" + self + "77\n" : "1\n77\n");
      const std::string limit = f.limit ? bytes(std::stoull(f.limit)) : "max\n";
      write_file(dir + (unified ? "/memory.max" : "/memory.limit_in_bytes"), limit);
      write_file(dir + (unified ? "/memory.current" : "/memory.usage_in_bytes"), bytes(f.used));
    }
    EXPECT_EQ(core::cgroup_memory_left(c.cgroup, c.mounts, root), c.want);
  }
}

}  // namespace
