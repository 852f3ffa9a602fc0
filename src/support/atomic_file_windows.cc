// The Windows side of the atomic file writer: a CRT descriptor over a file
// made with _O_EXCL, FlushFileBuffers, and MoveFileExW, which replaces a
// target only when told to (MOVEFILE_REPLACE_EXISTING) and otherwise fails
// when one is there. The file is private from the start, as mode 0600 makes
// it elsewhere: its DACL lets only the current user in and inherits nothing
// from the folder (a folder others may read included); the rename keeps it.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "support/atomic_file.h"
#include "support/encoding.h"
#include "support/file.h"
#include "support/win32.h"

namespace support {

namespace {

std::string randomSuffix() {
  std::string bytes;
  while (bytes.size() < kTempSuffixLength / 2) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) r = static_cast<unsigned int>(GetTickCount64() ^ GetCurrentProcessId() ^ bytes.size());
    for (int i = 0; i < 4 && bytes.size() < kTempSuffixLength / 2; ++i, r >>= 8) bytes += static_cast<char>(r);
  }
  return HexEncode(bytes);
}

}  // namespace

Result<TempFile> TempFile::Create(const std::string& dir, const TempName& name) {
  auto owner_only = win32::OwnerOnly::For(false);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string path = JoinTempPath(dir, name.prefix + (name.random_suffix ? randomSuffix() : ""));
    if (!owner_only) return Wrap("open " + path, owner_only.error());
    // CREATE_NEW never opens, nor follows, what is already there.
    HANDLE h = CreateFileW(win32::Widen(path).c_str(), GENERIC_WRITE, 0, owner_only->attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
      if (fd >= 0) return TempFile(fd, std::move(path));
      CloseHandle(h);
      DeleteFileW(win32::Widen(path).c_str());
      return PathError("open", path, EMFILE);
    }
    const DWORD error = GetLastError();
    err = win32::ErrnoFrom(error);
    if (!name.random_suffix) return win32::PathError("open", path, error);
  }
  return PathError("open", JoinTempPath(dir, name.prefix + "*"), err);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), installed_(other.installed_) {
  other.fd_ = -1;
  other.installed_ = true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) _close(fd_);
  if (!installed_ && !path_.empty()) _wunlink(win32::Widen(path_).c_str());
}

Result<void> TempFile::Chmod(mode_t) { return {}; }

Result<void> TempFile::Write(std::string_view data) { return WriteAll(fd_, data, path_); }

Result<void> TempFile::Sync() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)))) {
    return win32::PathError("sync", path_, GetLastError());
  }
  return {};
}

Result<void> TempFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (_close(fd) != 0) return PathError("close", path_, errno);
  return {};
}

Result<void> TempFile::Rename(const std::string& target) {
  if (!MoveFileExW(win32::Widen(path_).c_str(), win32::Widen(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win32::PathError("rename", path_ + " " + target, GetLastError());
  }
  installed_ = true;
  return {};
}

Result<void> TempFile::Publish(const std::string& target) {
  if (!MoveFileExW(win32::Widen(path_).c_str(), win32::Widen(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return win32::PathError("rename", path_ + " " + target, GetLastError());
  }
  installed_ = true;
  return {};
}

Result<void> RemoveStaleTemps(const std::string& dir, const TempName& name) {
  auto remove = [](const std::string& path) -> Result<void> {
    if (!DeleteFileW(win32::Widen(path).c_str())) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return win32::PathError("remove", path, error);
      }
    }
    return {};
  };
  if (!name.random_suffix) return remove(JoinTempPath(dir, name.prefix));

  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(win32::Widen(JoinTempPath(dir, name.prefix + "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return {};  // creating the temporary file will say why
  Result<void> first;
  do {
    std::string entry = win32::Narrow(found.cFileName);
    if (!name.Matches(entry)) continue;
    auto r = remove(JoinTempPath(dir, entry));
    if (!r && first) first = std::move(r);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return first;
}

// MOVEFILE_WRITE_THROUGH returned once the new name was on the disk.
Result<void> SyncNewName(const std::string&) { return {}; }

}  // namespace support
