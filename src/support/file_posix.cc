/*
 * Reads and writes files and creates directories through POSIX calls, whose failures come back as
 * errors naming the path and holding the errno. Reading and writing loop until the end of the file
 * or of the data, and retry when a signal interrupts them. The per-user directories are built from
 * environment variables alone, without being created or checked for existence.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/file.h"

namespace support {

const std::string_view kPathSeparators = "/";

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Wrap("open " + path, Error::FromErrno(errno));
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      close(fd);
      explicit_bzero(buf, sizeof buf);
      return Wrap("read " + path, Error::FromErrno(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  explicit_bzero(buf, sizeof buf);  // key files pass through here
  return data;
}

namespace {

// A per-user folder: $<xdg> when set (it must be absolute), else <home_dir>
// under $HOME; on macOS always <mac_dir> under $HOME.
Result<std::string> userDir(const std::string& xdg, const char* home_dir, const char* mac_dir) {
  const char* home = std::getenv("HOME");
#if defined(__APPLE__)
  (void)xdg, (void)home_dir;
  if (home == nullptr || *home == '\0') return Error("$HOME is not defined");
  return std::string(home) + mac_dir;
#else
  (void)mac_dir;
  const char* dir = std::getenv(xdg.c_str());
  // An empty variable counts as unset and falls through to $HOME.
  if (dir != nullptr && *dir != '\0') {
    if (dir[0] != '/') return Error("path in $" + xdg + " is relative");
    return std::string(dir);
  }
  if (home == nullptr || *home == '\0') return Error("neither $" + xdg + " nor $HOME are defined");
  return std::string(home) + home_dir;
#endif
}

}  // namespace

Result<std::string> UserConfigDir() { return userDir("XDG_CONFIG_HOME", "/.config", "/Library/Application Support"); }

Result<std::string> UserCacheDir() { return userDir("XDG_CACHE_HOME", "/.cache", "/Library/Caches"); }

Result<void> MkdirAll(const std::string& path, unsigned mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Wrap("mkdir " + path, Error::FromErrno(ENOTDIR));
  }
  size_t slash = path.find_last_of('/');
  // Parents come first: "/a/b" makes "/a", whose only slash is at 0, which ends the recursion at
  // the root.
  if (slash != std::string::npos && slash > 0) {
    auto parent = MkdirAll(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  // EEXIST is accepted because another process may create the directory after the stat above, and
  // because "a/b/" has already made "a/b" as its own parent.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Wrap("mkdir " + path, Error::FromErrno(errno));
  return {};
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", path, errno);
    // After a short write only the rest is sent: with 4 of 10 bytes taken, the next turn writes
    // the last 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace support
