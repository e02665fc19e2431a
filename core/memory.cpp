#include "core/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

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

// Each control group from the process's own up to the root of the
// hierarchy may hold a limit.
void take_cgroups(std::optional<std::uint64_t>& least) {
  std::ifstream f("/proc/self/cgroup");
  std::string line;
  while (std::getline(f, line)) {
    // "0::/path" (unified) or "4:memory:/path" (the memory controller's own hierarchy).
    const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    std::string path = line.substr(c2 + 1);
    std::string root, limit_file, usage_file;
    if (line.compare(0, c1, "0") == 0 && controllers.empty()) {
      root = "/sys/fs/cgroup";
      limit_file = "/memory.max";
      usage_file = "/memory.current";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      limit_file = "/memory.limit_in_bytes";
      usage_file = "/memory.usage_in_bytes";
    } else {
      continue;
    }
    for (;;) {
      const std::string dir = root + (path == "/" ? "" : path);
      take_left(least, number_of(dir + limit_file), number_of(dir + usage_file));
      if (path.empty() || path == "/") break;
      path.resize(path.find_last_of('/'));
    }
  }
}

}  // namespace

std::optional<std::uint64_t> available_memory() {
  std::optional<std::uint64_t> least;
  if (const auto kb = number_of("/proc/meminfo", "MemAvailable:")) take(least, *kb * 1024);
  take_rlimit(least, RLIMIT_AS, "VmSize:");
  take_rlimit(least, RLIMIT_DATA, "VmData:");
  take_cgroups(least);
  return least;
}

bool fits_in_memory(std::uint64_t count, std::uint64_t size) {
  const std::optional<std::uint64_t> have = available_memory();
  if (!have) return true;
  if (size != 0 && count > *have / size) return false;
  return count * size <= *have;
}

void detail::advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  (void)::madvise(p, bytes, MADV_HUGEPAGE);  // a refusal only costs speed
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace core
