// The POSIX side of the atomic file writer: O_EXCL|O_NOFOLLOW, fchmod,
// fsync, rename, and renameat2 RENAME_NOREPLACE or link for a new file.
#include "support/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "support/encoding.h"
#include "support/file.h"

namespace support {

namespace {

std::string randomSuffix() {
  unsigned char bytes[kTempSuffixLength / 2];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Uniqueness, not secrecy, is what matters here; O_EXCL guards the rest.
    static uint64_t counter = 0;
    uint64_t n = (static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL) ^
                 (static_cast<uint64_t>(time(nullptr)) << 16) ^ ++counter;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(n);
      n >>= 8;
    }
  }
  return HexEncode({reinterpret_cast<const char*>(bytes), sizeof bytes});
}

}  // namespace

Result<TempFile> TempFile::Create(const std::string& dir, const TempName& name) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string path = JoinTempPath(dir, name.prefix + (name.random_suffix ? randomSuffix() : ""));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, std::move(path));
    err = errno;
    if (!name.random_suffix) return PathError("open", path, err);
    if (err == EINTR) err = EEXIST;  // try again with another name
  }
  return PathError("open", JoinTempPath(dir, name.prefix + "*"), err);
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

Result<void> TempFile::Write(std::string_view data) { return WriteAll(fd_, data, path_); }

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
  if (rename(path_.c_str(), target.c_str()) != 0) return PathError("rename", path_ + " " + target, errno);
  installed_ = true;
  return {};
}

Result<void> TempFile::Publish(const std::string& target) {
  if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    installed_ = true;
    return {};
  }
  // File systems without the flag answer EINVAL; a second name is as good,
  // and link never replaces anything either.
  if (errno != EINVAL && errno != ENOSYS) return PathError("rename", path_ + " " + target, errno);
  if (link(path_.c_str(), target.c_str()) != 0) return PathError("link", path_ + " " + target, errno);
  installed_ = true;
  // The file is in place; a temporary name left over is taken away by the
  // next run.
  unlink(path_.c_str());
  return {};
}

Result<void> RemoveStaleTemps(const std::string& dir, const TempName& name) {
  auto remove = [](const std::string& path) -> Result<void> {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
    return {};
  };
  if (!name.random_suffix) return remove(JoinTempPath(dir, name.prefix));

  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {};  // creating the temporary file will say why
  Result<void> first;
  while (const dirent* e = readdir(d)) {
    if (!name.Matches(e->d_name)) continue;
    auto r = remove(JoinTempPath(dir, e->d_name));
    if (!r && first) first = std::move(r);
  }
  closedir(d);
  return first;
}

Result<void> SyncNewName(const std::string& path) {
  // A folder that cannot be opened for reading (write and search rights
  // only) cannot be flushed.
  int dfd = open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return {};
  int synced = fsync(dfd);
  int err = errno;
  close(dfd);
  if (synced != 0) {
    unlink(path.c_str());
    return PathError("sync", path, err);
  }
  return {};
}

}  // namespace support
