#include "core/memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// The whole text of the regular file `path`; none when it cannot be
// opened, is not a regular file, or a read fails part-way (an I/O error
// of the file system): a source that cannot be read is left out, never
// taken from what was read before the failure. Opened without blocking, so
// that a pipe found at the path does not hold the run.
std::optional<std::string> text_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    constexpr std::size_t kStep = 4096;
    std::string text;
    for (;;) {
      const std::size_t at = text.size();
      text.resize(at + kStep);
      const ssize_t n = ::read(fd, text.data() + at, kStep);
      text.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) out = std::move(text);
      break;
    }
  }
  ::close(fd);
  return out;
}

// The lines of `text`, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t end = std::min(text.find('\n', p), text.size());
    out.push_back(text.substr(p, end - p));
    p = end + 1;
  }
  return out;
}

// The number on the line of `path` that starts with `key` (empty key: the
// first line), after the key.
std::optional<std::uint64_t> number_of(const std::string& path, std::string_view key = {}) {
  const std::optional<std::string> text = text_of(path);
  if (!text) return std::nullopt;
  for (const std::string_view line : lines_of(*text))
    if (line.starts_with(key)) return number_in(line.substr(key.size()));
  return std::nullopt;
}

constexpr std::uint64_t kGroupReserve = std::uint64_t{3} << 20;
constexpr std::uint64_t kThreadBytes = std::uint64_t{128} << 10;

void take(std::optional<std::uint64_t>& least, std::uint64_t v) { least = least ? std::min(*least, v) : v; }

// What `limit` leaves beside `used` (both may be unknown).
void take_left(std::optional<std::uint64_t>& least, std::optional<std::uint64_t> limit,
               std::optional<std::uint64_t> used) {
  if (limit) take(least, *limit > used.value_or(0) ? *limit - used.value_or(0) : 0);
}

void take_rlimit(std::optional<std::uint64_t>& least, int resource, const std::string& status,
                 std::string_view status_key) {
  struct rlimit lim{};
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return;
  const std::optional<std::uint64_t> used_kb = number_of(status, status_key);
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
  for (const std::string_view line : lines_of(mountinfo)) {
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

// Takes the leading "/.." steps off `path` and returns their number. The
// paths of /proc/self/cgroup and of the mounts' roots are shown from the
// root of the process's cgroup namespace; "/.." is a step above it.
std::size_t steps_up(std::string& path) {
  std::size_t n = 0;
  while (path.starts_with("/..") && (path.size() == 3 || path[3] == '/')) {
    path.erase(0, 3);
    ++n;
  }
  return n;
}

// Whether the group folder `dir` lists this process in its cgroup.procs.
bool lists_this_process(const std::string& dir) {
  const std::optional<std::string> procs = text_of(dir + "/cgroup.procs");
  if (!procs) return false;
  const auto self = static_cast<std::uint64_t>(::getpid());
  for (const std::string_view line : lines_of(*procs)) {
    std::uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (ec == std::errc() && end == line.data() + line.size() && pid == self) return true;
  }
  return false;
}

// The folder `depth` levels below `point` + `below` under which `rest` is
// the group that lists this process, as a path from `point`; none when no
// folder there does.
std::optional<std::string> folder_of_process(const std::string& point, const std::string& below, std::size_t depth,
                                             const std::string& rest) {
  if (depth == 0) return lists_this_process(point + below + rest) ? std::optional<std::string>(below + rest) : std::nullopt;
  DIR* dir = ::opendir((point + below).c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (!found) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string sub = below + "/" + std::string(name);
    struct stat st{};
    const bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && ::lstat((point + sub).c_str(), &st) == 0 &&
                                                S_ISDIR(st.st_mode));
    if (folder) found = folder_of_process(point, sub, depth - 1, rest);
  }
  ::closedir(dir);
  return found;
}

// The folder of the group `path` (as /proc/self/cgroup shows it) below the
// mount point `point` of a mount whose root is `mount_root`, as a path from
// the mount point (empty: the mount point itself); none when the group is
// outside what is mounted.
std::optional<std::string> group_folder(std::string path, const std::string& mount_root, const std::string& point) {
  const std::string mroot = mount_root == "/" ? "" : mount_root;
  if (path.starts_with(mroot) && (path.size() == mroot.size() || path[mroot.size()] == '/')) {
    path.erase(0, mroot.size());
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Steps up from the mount's root lead out of what is mounted.
    if (std::string rest = path; steps_up(rest) > 0) return std::nullopt;
    return path;
  }
  // A cgroup namespace of its own (unshare -C) with the hierarchy not
  // mounted again: the mount's root is shown as steps above the
  // namespace's root ("/../.."), and the process's group lies as many
  // levels below the mount point, under names that are not shown. It is
  // the folder there that lists the process. Whether or not it is found,
  // the mount's root is one of its ancestors, whose limit binds it.
  std::string above = mroot;
  const std::size_t up = steps_up(above);
  const std::size_t path_up = steps_up(path);
  if (up == 0 || !above.empty() || path_up >= up) return std::nullopt;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return folder_of_process(point, "", up - path_up, path).value_or("");
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_left(std::string_view proc_cgroup, std::string_view mountinfo,
                                                const std::string& root) {
  std::optional<std::uint64_t> least;
  for (const std::string_view line : lines_of(proc_cgroup)) {
    // "0::/path" (unified) or "4:memory:/path" (the memory controller's own hierarchy).
    const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) continue;
    const std::string controllers = "," + std::string(line.substr(c1 + 1, c2 - c1 - 1)) + ",";
    const bool unified = line.substr(0, c1) == "0" && controllers == ",,";
    if (!unified && controllers.find(",memory,") == std::string::npos) continue;
    const std::optional<Mount> mount = mount_of(mountinfo, unified);
    if (!mount) continue;
    // The group as seen from the mount: its path below the mount point. A
    // group outside what is mounted has no files to read here.
    const std::string point = root + mount->point;
    std::optional<std::string> path = group_folder(std::string(line.substr(c2 + 1)), mount->root, point);
    if (!path) continue;
    // Each group from the process's own up to the mount's root may hold a limit.
    for (;;) {
      take_group(least, point + *path, unified);
      if (path->empty()) break;
      path->resize(path->find_last_of('/'));
    }
  }
  return least;
}

std::optional<std::uint64_t> detail::available_memory_under(const std::string& root) {
  std::optional<std::uint64_t> least;
  if (const auto kb = number_of(root + "/proc/meminfo", "MemAvailable:")) take(least, *kb * 1024);
  take_rlimit(least, RLIMIT_AS, root + "/proc/self/status", "VmSize:");
  take_rlimit(least, RLIMIT_DATA, root + "/proc/self/status", "VmData:");
  // In a group, memory touched beyond the limit is not refused but ends the
  // process: what is judged leaves room for what is not (small buffers,
  // the cache of a file being written until it is flushed, and what each
  // thread of run_points takes: its stack as far as it is touched, its
  // allocator's first pages). Where the process's groups cannot be read,
  // they are left out.
  const std::uint64_t reserve = kGroupReserve + static_cast<std::uint64_t>(thread_count(0)) * kThreadBytes;
  const std::optional<std::string> cgroup = text_of(root + "/proc/self/cgroup");
  const std::optional<std::string> mounts = cgroup ? text_of(root + "/proc/self/mountinfo") : std::nullopt;
  if (cgroup && mounts) {
    if (const auto left = cgroup_memory_left(*cgroup, *mounts, root)) take(least, *left > reserve ? *left - reserve : 0);
  }
  return least;
}

std::optional<std::uint64_t> available_memory() { return detail::available_memory_under({}); }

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
