// The memory a control group leaves, read from small copies of the files
// the kernel shows, laid out under a scratch folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/memory.h"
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

}  // namespace
