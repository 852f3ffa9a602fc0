/*
 * Reads and writes whole files, checks and creates folders and finds the per-user ones through
 * POSIX calls, returning failures as Errors. Both readers gather the content through a stack
 * buffer that is wiped before they return, once the file is open. ReadRegularFile checks the open
 * descriptor, not the path, so the file it checked is the file it reads. WriteAll leaves its
 * descriptor open for the caller.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/context.h"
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
      // close may change errno, so the value is saved first.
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

// What a file that is not a regular one is, in words.
std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a link";
  return "something";
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, ReadLimits limits) {
  // Without blocking: opening a FIFO would otherwise wait for a writer,
  // through every signal. A private file is never reached through a link.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (limits.private_only ? O_NOFOLLOW : 0);
  // With O_NOFOLLOW a link fails here with ELOOP, before the checks below.
  int fd = open(path.c_str(), flags);
  if (fd < 0) return Wrap("open " + path, Error::FromErrno(errno));
  char buf[65536];
  // Ends each failure after the open. The caller builds the Error as the argument, so errno is
  // read before close can change it.
  auto fail = [fd, &buf](Error e) {
    close(fd);
    explicit_bzero(buf, sizeof buf);
    return e;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(PathError("stat", path, errno));
  // A read-only open of a folder succeeds, so it is caught here with the error that read would
  // give.
  if (S_ISDIR(st.st_mode)) return fail(PathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Wrap("open " + path, Error(kindOf(st.st_mode) + ", not a regular file")));
  // The mode must be exactly 0600: 0640 fails, and so do 0400 and 04600, since 07777 keeps the
  // setuid, setgid and sticky bits.
  if (limits.private_only && (st.st_uid != geteuid() || (st.st_mode & 07777) != 0600)) {
    return fail(Wrap("open " + path, Error("not a private file of this user (owner and mode 0600)")));
  }
  auto tooLarge = [&](uint64_t size) {
    return fail(Wrap("read " + path, Error(std::to_string(size) + " bytes, more than the " +
                                           std::to_string(limits.max_bytes) + " it may hold")));
  };
  // Refuses an oversized file before any read. A size equal to the limit passes: with 4194304
  // allowed, 4194305 is the first refused.
  if (static_cast<uint64_t>(st.st_size) > limits.max_bytes) return tooLarge(static_cast<uint64_t>(st.st_size));
  std::string data;
  for (;;) {
    if (const Context* interrupt = InterruptContext()) {
      if (auto e = interrupt->Err()) return fail(Wrap("read " + path, *e));
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(PathError("read", path, errno));
    if (n == 0) break;
    // The string can pass the limit by at most one buffer before the check below stops it; that
    // error gives the bytes read so far.
    data.append(buf, static_cast<size_t>(n));
    // A file that grows while it is read counts what it has become.
    if (data.size() > limits.max_bytes) return tooLarge(data.size());
  }
  close(fd);
  explicit_bzero(buf, sizeof buf);  // a token passes through here
  return data;
}

Result<void> CheckPrivateDir(const std::string& path) {
  struct stat st;
  // stat would follow a link and the next test could never be true.
  if (lstat(path.c_str(), &st) != 0) return PathError("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return Error(path + " is a link, not a folder of this user's own");
  if (!S_ISDIR(st.st_mode)) return PathError("open", path, ENOTDIR);
  if (st.st_uid != geteuid()) return Error(path + " belongs to another user");
  // 022 is write for group and others: 0755 passes, 0775 leaves 020 and fails.
  if ((st.st_mode & 022) != 0) return Error(path + " may be written by other users");
  return {};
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
  // An empty variable counts as unset, but a relative one is an error and does not fall back to
  // $HOME.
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
  // Parents come first: "/a/b" makes "/a", whose only slash is at 0, which ends the recursion
  // before the root.
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = MkdirAll(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Wrap("mkdir " + path, Error::FromErrno(errno));
  return {};
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", path, errno);
    // Drops what was written: if 4 of 10 bytes went out, the next round starts at the fifth.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace support
