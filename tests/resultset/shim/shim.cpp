// Preloaded into a program by the result-set tests: makes chosen calls of
// the swap fail as a failing disk or file system would, kills the run at a
// chosen step, or holds it there for the test. Set by the environment;
// every failure sets errno to TARVIK_SHIM_ERRNO (default EIO).
//   TARVIK_SHIM_RENAME=N       renames after the first N fail; with
//   TARVIK_SHIM_RENAME_FROM=S  only renames from a name holding S count and fail
//   TARVIK_SHIM_UNLINK=S       unlinks of names holding S fail ("*": all)
//   TARVIK_SHIM_FDATASYNC=1, TARVIK_SHIM_FSYNC=1, TARVIK_SHIM_FLOCK=1, TARVIK_SHIM_LINK=1
//                              every such call fails
//   TARVIK_SHIM_FSYNC_AFTER=N  fsyncs after the first N fail
//   TARVIK_SHIM_OPENDIR=1      opening a directory fails
//   TARVIK_SHIM_KILL_AT=N      SIGKILL before the Nth step: a link, rename,
//                              unlink, fdatasync, fsync, or write of the
//                              swap's record, counted together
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
  const char* at = env("TARVIK_SHIM_KILL_AT");
  if (at && ++steps == std::atol(at)) ::syscall(SYS_kill, ::getpid(), SIGKILL);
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
  return base && std::strcmp(base + 1, ".tarvik.swap") == 0;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  pause_at("rename");
  step();
  const char* limit = env("TARVIK_SHIM_RENAME");
  const char* holding = env("TARVIK_SHIM_RENAME_FROM");
  if (limit && (!holding || std::strstr(from, holding)) && ++renames > std::atol(limit)) return fail();
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int link(const char* from, const char* to) {
  pause_at("link");
  step();
  if (env("TARVIK_SHIM_LINK")) return fail();
  return next<int (*)(const char*, const char*)>("link")(from, to);
}

int unlink(const char* path) {
  pause_at("unlink");
  step();
  const char* holding = env("TARVIK_SHIM_UNLINK");
  if (holding && (std::strcmp(holding, "*") == 0 || std::strstr(path, holding))) return fail();
  return next<int (*)(const char*)>("unlink")(path);
}

int fdatasync(int fd) {
  pause_at("fdatasync");
  step();
  return env("TARVIK_SHIM_FDATASYNC") ? fail() : next<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) {
  pause_at("fsync");
  step();
  const char* after = env("TARVIK_SHIM_FSYNC_AFTER");
  if (env("TARVIK_SHIM_FSYNC") || (after && ++fsyncs > std::atol(after))) return fail();
  return next<int (*)(int)>("fsync")(fd);
}

int flock(int fd, int op) {
  pause_at("flock");
  return env("TARVIK_SHIM_FLOCK") ? fail() : next<int (*)(int, int)>("flock")(fd, op);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (env("TARVIK_SHIM_KILL_AT") && is_record(fd)) step();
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
  if ((flags & O_DIRECTORY) && env("TARVIK_SHIM_OPENDIR")) return fail();
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

// The same call on this platform, under its other name.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

}  // extern "C"
