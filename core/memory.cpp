#include "core/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/parallel.h"

namespace core {

namespace {

// The first unsigned number in `text`, or none ("max" and the like).
std::optional<std::uint64_t> number_in(std::string_view text) {
  const std::size_t at = text.find_first_of("0123456789");
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), v);
  (void)end;
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// The line of `path` that starts with `key` (empty key: the first line).
std::optional<std::string> line_of(const std::string& path, std::string_view key = {}) {
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, key.size(), key) == 0) return line;
  return std::nullopt;
}

std::optional<std::uint64_t> number_of(const std::string& path, std::string_view key = {}) {
  const std::optional<std::string> line = line_of(path, key);
  return line ? number_in(line->substr(key.size())) : std::nullopt;
}

std::string text_of(const std::string& path) {
  std::ifstream f(path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

constexpr std::uint64_t kGroupReserve = std::uint64_t{3} << 20;
constexpr std::uint64_t kThreadBytes = std::uint64_t{128} << 10;

void take(std::optional<std::uint64_t>& least, std::uint64_t v) { least = least ? std::min(*least, v) : v; }

// What `limit` leaves beside `used` (both may be unknown).
void take_left(std::optional<std::uint64_t>& least, std::optional<std::uint64_t> limit,
               std::optional<std::uint64_t> used) {
  if (limit) take(least, *limit > used.value_or(0) ? *limit - used.value_or(0) : 0);
}

void take_rlimit(std::optional<std::uint64_t>& least, int resource, std::string_view status_key) {
  struct rlimit lim{};
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return;
  const std::optional<std::uint64_t> used_kb = number_of("/proc/self/status", status_key);
  take_left(least, lim.rlim_cur, used_kb ? std::optional<std::uint64_t>(*used_kb * 1024) : std::nullopt);
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t p = 0; (p = line.find_first_not_of(' ', p)) != std::string_view::npos;) {
    const std::size_t end = std::min(line.find(' ', p), line.size());
    out.push_back(line.substr(p, end - p));
    p = end;
  }
  return out;
}

// A path of mountinfo, where a blank, a tab, a line end and a backslash
// are written as three octal digits after a backslash.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s.find_first_not_of("01234567", i + 1) >= i + 4) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A mounted hierarchy that holds memory limits.
struct Mount {
  std::string root;   // the group the mount shows at its mount point
  std::string point;  // where it is mounted
};

// The first mount of the memory controller's own hierarchy (v1) or of the
// unified one (v2) in `mountinfo`.
std::optional<Mount> mount_of(std::string_view mountinfo, bool unified) {
  std::istringstream in{std::string(mountinfo)};
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string_view> f = fields(line);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 2) continue;
    const std::string_view type = dash[1];
    if (unified ? type != "cgroup2" : type != "cgroup") continue;
    if (!unified) {
      const std::string super = "," + (f.end() - dash >= 4 ? std::string(dash[3]) : std::string()) + ",";
      if (super.find(",memory,") == std::string::npos) continue;
    }
    return Mount{unescaped(f[3]), unescaped(f[4])};
  }
  return std::nullopt;
}

// The usage of a group less its inactive file cache: what the kernel
// cannot take back when the group reaches its limit.
std::optional<std::uint64_t> working_set(std::optional<std::uint64_t> usage, std::optional<std::uint64_t> inactive) {
  if (!usage) return std::nullopt;
  return *usage - std::min(*usage, inactive.value_or(0));
}

// A limit that a group sets: none for "max" (v2) or for the largest value
// the kernel shows for no limit (v1: about 2^63).
std::optional<std::uint64_t> limit_of(const std::string& path) {
  const std::optional<std::uint64_t> v = number_of(path);
  if (v && *v >= (std::uint64_t{1} << 62)) return std::nullopt;
  return v;
}

// What the limits of group folder `dir` leave. Usage and cache are read
// only under a limit: the statistics of a group high in the tree are
// costly to gather.
void take_group(std::optional<std::uint64_t>& least, const std::string& dir, bool unified) {
  if (unified) {
    const std::optional<std::uint64_t> limit = limit_of(dir + "/memory.max");
    if (!limit) return;
    const std::optional<std::uint64_t> inactive = number_of(dir + "/memory.stat", "inactive_file ");
    take_left(least, limit, working_set(number_of(dir + "/memory.current"), inactive));
    return;
  }
  const std::optional<std::uint64_t> limit = limit_of(dir + "/memory.limit_in_bytes");
  const std::optional<std::uint64_t> memsw = limit_of(dir + "/memory.memsw.limit_in_bytes");
  if (!limit && !memsw) return;
  // The hierarchical count takes in the cache of the groups below.
  std::optional<std::uint64_t> inactive = number_of(dir + "/memory.stat", "total_inactive_file ");
  if (!inactive) inactive = number_of(dir + "/memory.stat", "inactive_file ");
  take_left(least, limit, working_set(number_of(dir + "/memory.usage_in_bytes"), inactive));
  take_left(least, memsw, working_set(number_of(dir + "/memory.memsw.usage_in_bytes"), inactive));
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_left(std::string_view proc_cgroup, std::string_view mountinfo,
                                                const std::string& root) {
  std::optional<std::uint64_t> least;
  std::istringstream in{std::string(proc_cgroup)};
  std::string line;
  while (std::getline(in, line)) {
    // "0::/path" (unified) or "4:memory:/path" (the memory controller's own hierarchy).
    const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    const std::string controllers = "," + line.substr(c1 + 1, c2 - c1 - 1) + ",";
    const bool unified = line.compare(0, c1, "0") == 0 && controllers == ",,";
    if (!unified && controllers.find(",memory,") == std::string::npos) continue;
    const std::optional<Mount> mount = mount_of(mountinfo, unified);
    if (!mount) continue;
    // The group as seen from the mount: its path below the mount's root. A
    // group outside what is mounted has no files to read here.
    std::string path = line.substr(c2 + 1);
    const std::string mroot = mount->root == "/" ? "" : mount->root;
    if (path.compare(0, mroot.size(), mroot) != 0 || (path.size() > mroot.size() && path[mroot.size()] != '/'))
      continue;
    path.erase(0, mroot.size());
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Each group from the process's own up to the mount's root may hold a limit.
    for (;;) {
      take_group(least, root + mount->point + path, unified);
      if (path.empty()) break;
      path.resize(path.find_last_of('/'));
    }
  }
  return least;
}

std::optional<std::uint64_t> available_memory() {
  std::optional<std::uint64_t> least;
  if (const auto kb = number_of("/proc/meminfo", "MemAvailable:")) take(least, *kb * 1024);
  take_rlimit(least, RLIMIT_AS, "VmSize:");
  take_rlimit(least, RLIMIT_DATA, "VmData:");
  // In a group, memory touched beyond the limit is not refused but ends the
  // process: what is judged leaves room for what is not (small buffers,
  // the cache of a file being written until it is flushed, and what each
  // thread of run_points takes: its stack as far as it is touched, its
  // allocator's first pages).
  const std::uint64_t reserve = kGroupReserve + static_cast<std::uint64_t>(thread_count(0)) * kThreadBytes;
  if (const auto left = cgroup_memory_left(text_of("/proc/self/cgroup"), text_of("/proc/self/mountinfo")))
    take(least, *left > reserve ? *left - reserve : 0);
  return least;
}

bool fits_in_memory(std::uint64_t count, std::uint64_t size) {
  const std::optional<std::uint64_t> have = available_memory();
  if (!have) return true;
  if (size != 0 && count > *have / size) return false;
  return count * size <= *have;
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  (void)::madvise(p, bytes, MADV_HUGEPAGE);  // a refusal only costs speed
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace core
