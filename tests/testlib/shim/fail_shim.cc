// A library the tests preload into the real binary to make file-system
// calls fail as a full disk, a read-only folder or a failing device would.
// It is never linked into anything; the test sets, in the child's
// environment:
//
//   TVTEST_FAIL       "CALL NTH ERRNO", or several joined by ";": the
//                     NTH (1-based) matching call of that kind fails with
//                     that errno (a number). CALL is one of open (with
//                     O_CREAT), fchmod, write, fsync, close, rename,
//                     renameat2, link.
//   TVTEST_FAIL_PATH  only calls on a path holding this text count (for a
//                     descriptor, the file it is open on; for rename and
//                     link, either name); unset: every file.
//
// Each entry fails one call. A failing write first writes half of its bytes
// and reports the short count, as a disk that fills up does; the next write
// on that descriptor fails. A failing close releases the descriptor, as the
// kernel always does. Calls on anything but regular files and directories
// (pipes, sockets, terminals) are never counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Entry {
  char call[16] = {};
  long nth = 0;
  int err = 0;
  long seen = 0;
};

struct Plan {
  Entry entries[8];
  int count = 0;
  const char* path = "";
  int short_fd = -1;  // the descriptor whose next write fails
  int short_err = 0;
};

Plan& plan() {
  static Plan p = [] {
    Plan p;
    if (const char* v = getenv("TVTEST_FAIL_PATH")) p.path = v;
    const char* text = getenv("TVTEST_FAIL");
    while (text != nullptr && *text != '\0' && p.count < 8) {
      Entry& e = p.entries[p.count];
      int used = 0;
      if (sscanf(text, " %15s %ld %d%n", e.call, &e.nth, &e.err, &used) != 3) break;
      ++p.count;
      text += used;
      while (*text == ' ' || *text == ';') ++text;
    }
    return p;
  }();
  return p;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool fileDescriptor(int fd, char* path, size_t size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, size - 1);
  if (n < 0) return false;
  path[n] = '\0';
  return true;
}

// The errno this call fails with, or 0; counts the call when it matches.
int hit(const char* call, const char* path, const char* other = nullptr) {
  Plan& p = plan();
  bool matches = strstr(path, p.path) != nullptr || (other != nullptr && strstr(other, p.path) != nullptr);
  if (!matches) return 0;
  for (int i = 0; i < p.count; ++i) {
    Entry& e = p.entries[i];
    if (strcmp(e.call, call) == 0 && ++e.seen == e.nth) return e.err;
  }
  return 0;
}

bool wanted(const char* call) {
  Plan& p = plan();
  for (int i = 0; i < p.count; ++i) {
    if (strcmp(p.entries[i].call, call) == 0) return true;
  }
  return false;
}

int hitFd(const char* call, int fd) {
  if (!wanted(call)) return 0;
  char path[4096];
  return fileDescriptor(fd, path, sizeof path) ? hit(call, path) : 0;
}

int failWith(int err) {
  errno = err;
  return -1;
}

// open is openat on the working directory.
int openCommon(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0) {
    if (int err = hit("open", path)) return failWith(err);
  }
  return next<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}

mode_t modeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return openCommon(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return openCommon(dirfd, path, flags, mode);
}

// On this platform the 64-bit names are the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int fchmod(int fd, mode_t mode) {
  if (int err = hitFd("fchmod", fd)) return failWith(err);
  return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  Plan& p = plan();
  if (p.short_fd >= 0 && fd == p.short_fd) {
    p.short_fd = -1;
    return failWith(p.short_err);
  }
  if (size > 1) {
    if (int err = hitFd("write", fd)) {
      ssize_t n = real(fd, data, size / 2);
      if (n < 0) return n;
      p.short_fd = fd;
      p.short_err = err;
      return n;
    }
  }
  return real(fd, data, size);
}

int fsync(int fd) {
  if (int err = hitFd("fsync", fd)) return failWith(err);
  return next<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
  int err = hitFd("close", fd);
  int r = next<int (*)(int)>("close")(fd);
  if (err != 0) return failWith(err);
  return r;
}

int rename(const char* from, const char* to) {
  if (int err = hit("rename", from, to)) return failWith(err);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  if (int err = hit("renameat2", from, to)) return failWith(err);
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
  if (int err = hit("link", from, to)) return failWith(err);
  return next<int (*)(const char*, const char*)>("link")(from, to);
}

}  // extern "C"
