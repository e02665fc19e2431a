// How much memory a run may still take before the machine refuses it or
// kills the process for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The smallest of: the memory the kernel reports available (MemAvailable),
// what the address-space and data-size limits of the process leave
// (RLIMIT_AS, RLIMIT_DATA), and what the memory limits of its control
// groups leave (cgroup_memory_left) less a reserve for what a run touches
// without judging it first (3 MiB and 128 KiB per core); in bytes. A
// source that cannot be read is left out. None when nothing is known.
std::optional<std::uint64_t> available_memory();

// Whether `count` items of `size` bytes fit in available_memory() (true
// when nothing is known). Linux grants larger requests on credit and kills
// the process when the memory is touched (in a control group always: there
// an allocation never fails), so sizes that come from outside are judged
// with this before they are allocated.
bool fits_in_memory(std::uint64_t count, std::uint64_t size);

// What the memory limits of a process's control groups leave, from its own
// group up to the root of each hierarchy: per group the limit less the
// memory in use that the kernel cannot reclaim, which is the usage less the
// inactive file cache (the cache of files read or written long enough ago).
// Both the memory controller's own hierarchy (limit_in_bytes, and with swap
// accounting memsw.limit_in_bytes) and the unified one (memory.max) are
// read. `proc_cgroup` and `mountinfo` are the texts of /proc/self/cgroup
// and /proc/self/mountinfo; the groups' files are read under `root` (empty:
// the live system). In a cgroup namespace of its own whose hierarchy was
// not mounted again (a mount root shown as "/.."), the process's group is
// the folder below the mount point that lists the process in its
// cgroup.procs, and the mount's root, one of its ancestors, is read
// whether or not it is found. A file that cannot be read (missing, not a
// regular file, or a read that fails) is left out. None when no group sets
// a limit.
std::optional<std::uint64_t> cgroup_memory_left(std::string_view proc_cgroup, std::string_view mountinfo,
                                                const std::string& root = {});

namespace detail {

// available_memory with the kernel's files read under `root` (empty: the
// live system): /proc/meminfo, /proc/self/status, /proc/self/cgroup,
// /proc/self/mountinfo and the groups' files. A file that cannot be read
// is left out, as one that is not there.
std::optional<std::uint64_t> available_memory_under(const std::string& root);

// Arrays of at least this many bytes are placed on 2 MiB boundaries and
// marked for huge pages: a grid of a few megabytes then costs a handful of
// page faults on its first touch, and a quick unmapping, instead of one per
// 4 KiB page (several milliseconds on a virtual machine).
inline constexpr std::size_t kLargeArrayBytes = std::size_t{2} << 20;

}  // namespace detail

// Asks the kernel to back [p, p + bytes) with huge pages where it can; a
// hint only, without effect where the system has none. The allocator of
// onebased.h calls it from a program's own code, so it is a part of the
// interface that a shared core exports.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

}  // namespace core
