#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "support/file.h"
#include "support/win32.h"

namespace support {

const std::string_view kPathSeparators = "/\\";

Result<std::string> ReadFile(const std::string& path) {
  int fd = _wopen(win32::Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return Wrap("open " + path, Error::FromErrno(errno));
  std::string data;
  char buf[16384];
  for (;;) {
    int n = _read(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      _close(fd);
      SecureZeroMemory(buf, sizeof buf);
      return Wrap("read " + path, Error::FromErrno(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  _close(fd);
  SecureZeroMemory(buf, sizeof buf);  // secrets pass through here
  return data;
}

// The roaming application-data folder of the user.
Result<std::string> UserConfigDir() {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (appdata == nullptr || *appdata == L'\0') return Error("%AppData% is not defined");
  return win32::Narrow(appdata);
}

// The local (not roaming) application-data folder of the user.
Result<std::string> UserCacheDir() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') return Error("%LocalAppData% is not defined");
  return win32::Narrow(local);
}

// A folder made with a `mode` that lets no one else in (0700) is private as
// on other systems: its DACL lets only the current user in, and what is made
// inside inherits that. Other modes take the ACL the parent passes on.
Result<void> MkdirAll(const std::string& path, unsigned mode) {
  const std::wstring wide = win32::Widen(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Wrap("mkdir " + path, Error::FromErrno(ENOTDIR));
  }
  size_t slash = path.find_last_of(kPathSeparators);
  // "C:" or "\\server" alone is no folder to make.
  if (slash != std::string::npos && slash > 0 && !(slash == 2 && path[1] == ':')) {
    auto parent = MkdirAll(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  std::optional<win32::OwnerOnly> owner_only;
  if ((mode & 077) == 0) owner_only = TRY_WRAP("mkdir " + path, win32::OwnerOnly::For(true));
  if (!CreateDirectoryW(wide.c_str(), owner_only ? owner_only->attributes() : nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return Wrap("mkdir " + path, Error::FromErrno(win32::ErrnoFrom(GetLastError())));
  }
  return {};
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    unsigned chunk = data.size() > INT_MAX / 2 ? INT_MAX / 2 : static_cast<unsigned>(data.size());
    int n = _write(fd, data.data(), chunk);
    if (n < 0) return PathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace support
