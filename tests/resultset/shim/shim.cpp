// Preloaded into a program by the result-set tests: makes chosen calls of
// the swap fail as a failing disk or file system would, kills the run at a
// chosen step, or holds it there for the test. Set by the environment;
// every failure sets errno to TARVIK_SHIM_ERRNO (default EIO).
//   TARVIK_SHIM_RENAME=N       renames after the first N fail; with
//   TARVIK_SHIM_RENAME_FROM=S  only renames from a name holding S count and fail
//   TARVIK_SHIM_RENAME_LATE=N  the Nth rename (of those counted) takes effect
//                              and then fails, as a replayed rename on a
//                              network file system may
//   TARVIK_SHIM_UNLINK=S       unlinks of names holding S fail ("*": all)
//   TARVIK_SHIM_FDATASYNC=1, TARVIK_SHIM_FSYNC=1, TARVIK_SHIM_FLOCK=1, TARVIK_SHIM_LINK=1
//                              every such call fails (syncfs counts as fsync)
//   TARVIK_SHIM_FSYNC_AFTER=N  fsyncs after the first N fail
//   TARVIK_SHIM_FSYNC_AT=N     the Nth fsync alone fails
//   TARVIK_SHIM_OPENDIR=1      opening a directory for reading fails (as a
//                              path it still opens)
//   TARVIK_SHIM_KILL_AT=N      SIGKILL before the Nth step: a link, rename,
//                              unlink, fdatasync, fsync, or write of the
//                              swap's record, counted together
//   TARVIK_SHIM_TERM_AT=N      SIGTERM to the process before the Nth step
//   TARVIK_SHIM_PAUSE_AT=C[:N] before the Nth (default first) call C (link,
//                              rename, unlink, fdatasync, fsync, flock, or
//                              stdout: a line to standard output), writes
//                              a byte to descriptor TARVIK_SHIM_PAUSE_FD
//                              and waits until one can be read from it
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* env(const char* name) { return std::getenv(name); }

int fail() {
  const char* e = env("TARVIK_SHIM_ERRNO");
  errno = e ? std::atoi(e) : EIO;
  return -1;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::atomic<long> renames{0};
std::atomic<long> fsyncs{0};
std::atomic<long> steps{0};

void step() {
  const char* kill_at = env("TARVIK_SHIM_KILL_AT");
  const char* term_at = env("TARVIK_SHIM_TERM_AT");
  if (!kill_at && !term_at) return;
  const long n = ++steps;
  if (kill_at && n == std::atol(kill_at)) ::syscall(SYS_kill, ::getpid(), SIGKILL);
  if (term_at && n == std::atol(term_at)) ::syscall(SYS_kill, ::getpid(), SIGTERM);
}

void pause_at(const char* call) {
  const char* at = env("TARVIK_SHIM_PAUSE_AT");
  const char* fd = env("TARVIK_SHIM_PAUSE_FD");
  if (!at || !fd) return;
  const std::size_t n = std::strlen(call);
  if (std::strncmp(at, call, n) != 0 || (at[n] != '\0' && at[n] != ':')) return;
  static std::atomic<long> seen{0};
  if (++seen != (at[n] == ':' ? std::atol(at + n + 1) : 1)) return;
  const int f = std::atoi(fd);
  char c = 'p';
  if (::write(f, &c, 1) == 1) {
    while (::read(f, &c, 1) < 0 && errno == EINTR) {
    }
  }
}

// Whether `fd` is the swap's record.
bool is_record(int fd) {
  char link[32], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* base = std::strrchr(path, '/');
  return base && std::strncmp(base + 1, ".tarvik.swap", 12) == 0;
}

bool folder_flush_fails() {
  const char* after = env("TARVIK_SHIM_FSYNC_AFTER");
  const char* at = env("TARVIK_SHIM_FSYNC_AT");
  const long n = ++fsyncs;
  return env("TARVIK_SHIM_FSYNC") || (after && n > std::atol(after)) || (at && n == std::atol(at));
}

int renamed(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  pause_at("rename");
  step();
  const char* limit = env("TARVIK_SHIM_RENAME");
  const char* late = env("TARVIK_SHIM_RENAME_LATE");
  const char* holding = env("TARVIK_SHIM_RENAME_FROM");
  const bool counted = (limit || late) && (!holding || std::strstr(from, holding));
  const long n = counted ? ++renames : 0;
  if (limit && counted && n > std::atol(limit)) return fail();
  const int rc = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
  return rc == 0 && late && counted && n == std::atol(late) ? fail() : rc;
}

}  // namespace

extern "C" {

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return renamed(from_dir, from, to_dir, to, 0);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return renamed(from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  pause_at("link");
  step();
  if (env("TARVIK_SHIM_LINK")) return fail();
  return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

int unlinkat(int dir, const char* path, int flags) {
  pause_at("unlink");
  step();
  const char* holding = env("TARVIK_SHIM_UNLINK");
  if (holding && (std::strcmp(holding, "*") == 0 || std::strstr(path, holding))) return fail();
  return next<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

int fdatasync(int fd) {
  pause_at("fdatasync");
  step();
  return env("TARVIK_SHIM_FDATASYNC") ? fail() : next<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) {
  pause_at("fsync");
  step();
  if (folder_flush_fails()) return fail();
  return next<int (*)(int)>("fsync")(fd);
}

// The flush of a folder that may be written but not read.
int syncfs(int fd) {
  pause_at("fsync");
  step();
  if (folder_flush_fails()) return fail();
  return next<int (*)(int)>("syncfs")(fd);
}

int flock(int fd, int op) {
  pause_at("flock");
  return env("TARVIK_SHIM_FLOCK") ? fail() : next<int (*)(int, int)>("flock")(fd, op);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if ((env("TARVIK_SHIM_KILL_AT") || env("TARVIK_SHIM_TERM_AT")) && is_record(fd)) step();
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
  if (f == stdout) pause_at("stdout");
  return next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite")(buf, size, n, f);
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  if ((flags & O_DIRECTORY) && !(flags & O_PATH) && env("TARVIK_SHIM_OPENDIR")) return fail();
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

// The same call on this platform, under its other name.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

}  // extern "C"
