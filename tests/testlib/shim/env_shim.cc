// A library the tests preload into the real binary to see which of the
// program's own variables it reads, and how often: every getenv of a name
// that starts with TARVOLIN_ is appended, one name to a line, to the file
// that TVTEST_GETENV_LOG names. It is never linked into anything.
//
// The lookup walks the environment itself, as the C library does, and the
// log is written with bare system calls, so that nothing here calls back
// into what it replaces.
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* lookUp(const char* name) {
  size_t n = strlen(name);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  return nullptr;
}

void logRead(const char* name) {
  const char* path = lookUp("TVTEST_GETENV_LOG");
  if (path == nullptr) return;
  long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[256];
  size_t n = strnlen(name, sizeof line - 1);
  memcpy(line, name, n);
  line[n] = '\n';
  (void)syscall(SYS_write, fd, line, n + 1);
  (void)syscall(SYS_close, fd);
}

}  // namespace

extern "C" char* getenv(const char* name) {
  if (strncmp(name, "TARVOLIN_", 9) == 0) logRead(name);
  return const_cast<char*>(lookUp(name));
}
