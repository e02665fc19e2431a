// Preloaded into a program by the result-set tests: makes chosen calls of
// the swap fail as a failing disk or file system would. Set by the
// environment; every failure sets errno to TARVIK_SHIM_ERRNO (default EIO).
//   TARVIK_SHIM_RENAME=N       renames after the first N fail; with
//   TARVIK_SHIM_RENAME_FROM=S  only renames from a name holding S count and fail
//   TARVIK_SHIM_UNLINK=S       unlinks of names holding S fail ("*": all)
//   TARVIK_SHIM_FDATASYNC=1, TARVIK_SHIM_FSYNC=1, TARVIK_SHIM_FLOCK=1
//                              every such call fails
//   TARVIK_SHIM_OPENDIR=1      opening a directory fails
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  const char* limit = env("TARVIK_SHIM_RENAME");
  const char* holding = env("TARVIK_SHIM_RENAME_FROM");
  if (limit && (!holding || std::strstr(from, holding)) && ++renames > std::atol(limit)) return fail();
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) {
  const char* holding = env("TARVIK_SHIM_UNLINK");
  if (holding && (std::strcmp(holding, "*") == 0 || std::strstr(path, holding))) return fail();
  return next<int (*)(const char*)>("unlink")(path);
}

int fdatasync(int fd) {
  return env("TARVIK_SHIM_FDATASYNC") ? fail() : next<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) { return env("TARVIK_SHIM_FSYNC") ? fail() : next<int (*)(int)>("fsync")(fd); }

int flock(int fd, int op) { return env("TARVIK_SHIM_FLOCK") ? fail() : next<int (*)(int, int)>("flock")(fd, op); }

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
