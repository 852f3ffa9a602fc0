/*
 * Builds a file under a random name and renames it over its target, so a reader of the target
 * finds either the old content or the new, not a half-written mix. Create opens the descriptor;
 * Chmod, Write and Sync work on it, so they must come before Close gives it up, while Rename works
 * by path. The destructor reads what is left to do from two fields: fd_ below 0 means nothing to
 * close, installed_ means nothing to unlink.
 */
#include "node/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace nodefs {

using support::Result;

support::Error PathError(std::string_view op, const std::string& path, int err) {
  return support::Wrap(std::string(op) + " " + path, support::Error::FromErrno(err));
}

std::string BaseName(const std::string& path) {
  // Trailing slashes go first, so "/x/y/" gives "y"; "/" alone stays "/".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

std::string randomSuffix() {
  uint64_t n = 0;
  if (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
    // Uniqueness, not secrecy, is what matters here; O_EXCL guards the rest.
    n = static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(time(nullptr));
  }
  return support::Sprintf("%llu", static_cast<unsigned long long>(n % 10000000000ULL));
}

}  // namespace

Result<TempFile> TempFile::Create(const std::string& dir, const std::string& prefix) {
  // Starting at EEXIST lets the loop begin; after that only a taken name or an interrupted open
  // leads to another try, up to 100.
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string path = dir + "/" + prefix + randomSuffix();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, std::move(path));
    err = errno;
    if (err == EINTR) err = EEXIST;  // try again with another name
  }
  return PathError("open", dir + "/" + prefix + "*", err);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), installed_(other.installed_) {
  other.fd_ = -1;
  other.installed_ = true;  // nothing left for the moved-from one to remove
}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  if (!installed_ && !path_.empty()) unlink(path_.c_str());
}

Result<void> TempFile::Chmod(mode_t mode) {
  if (fchmod(fd_, mode) != 0) return PathError("chmod", path_, errno);
  return {};
}

Result<void> TempFile::Write(std::string_view data) {
  // write() may take only part of the data, so what it took is cut off the front and the rest goes
  // round again.
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", path_, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> TempFile::Sync() {
  if (fsync(fd_) != 0) return PathError("sync", path_, errno);
  return {};
}

Result<void> TempFile::Close() {
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone whatever close() answers; never close it twice.
  if (close(fd) != 0) return PathError("close", path_, errno);
  return {};
}

Result<void> TempFile::Rename(const std::string& target) {
  if (rename(path_.c_str(), target.c_str()) != 0) {
    // Saved first, because building the message strings below may change errno.
    int err = errno;
    return support::Wrap("rename " + path_ + " " + target, support::Error::FromErrno(err));
  }
  installed_ = true;
  return {};
}

}  // namespace nodefs
