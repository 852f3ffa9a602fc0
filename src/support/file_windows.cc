/*
 * Reads and writes whole files, checks and creates folders and finds the per-user ones through
 * Windows calls, with paths widened first. ReadFile and WriteAll use C runtime descriptors and
 * errno; ReadRegularFile and the folder functions use the Win32 API, whose error codes are
 * translated by the win32 helpers. Privacy is judged from the owner and DACL, which Security holds
 * while win32::CheckOwnedAlone looks at them. MkdirAll is the creating side, giving new folders an
 * owner-only ACL when the mode asks for it.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "support/context.h"
#include "support/file.h"
#include "support/win32.h"

namespace support {

// MkdirAll searches for both, so "C:\\a/b" splits at whichever comes last.
const std::string_view kPathSeparators = "/\\";

Result<std::string> ReadFile(const std::string& path) {
  // Without _O_BINARY the runtime would turn CRLF into LF and end the file at a Ctrl-Z.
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

namespace {

// The owner and DACL of an open handle or a named object, freed with it.
struct Security {
  // owner and dacl point into the block that descriptor owns, so they are valid only as long as
  // this object and are not freed themselves.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // LocalFree accepts null, so a failed query needs no special case. A copy would free the block
  // twice; keep this a local.
  ~Security() { LocalFree(descriptor); }
};

constexpr SECURITY_INFORMATION kOwnerAndDACL = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, ReadLimits limits) {
  // A private file is never reached through a link: the link itself is
  // opened, and refused below.
  const DWORD access = GENERIC_READ | (limits.private_only ? READ_CONTROL : 0);
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (limits.private_only ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Sharing all three kinds of access lets the open succeed while another process has the file
  // open for writing or deletion. A folder fails here, as FILE_FLAG_BACKUP_SEMANTICS is not given.
  HANDLE h = CreateFileW(win32::Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::PathError("open", path, GetLastError());
  char buf[65536];
  // The Error is built before the call, so GetLastError is read before CloseHandle can change it.
  auto fail = [h, &buf](Error e) {
    CloseHandle(h);
    SecureZeroMemory(buf, sizeof buf);
    return e;
  };
  // CON, NUL, a pipe: opened at once, but no file to read.
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: return fail(Wrap("open " + path, Error("a named pipe, not a regular file")));
    case FILE_TYPE_CHAR: return fail(Wrap("open " + path, Error("a device, not a regular file")));
    default: return fail(Wrap("open " + path, Error("not a regular file")));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(win32::PathError("stat", path, GetLastError()));
  if (limits.private_only) {
    // Comes before the security query, which would otherwise describe the link.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return fail(Wrap("open " + path, Error("a link, not a private file of this user")));
    }
    Security sec;
    // GetSecurityInfo returns its error code, so rc is reported, not GetLastError.
    if (DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, kOwnerAndDACL, &sec.owner, nullptr, &sec.dacl, nullptr,
                                   &sec.descriptor);
        rc != ERROR_SUCCESS) {
      return fail(win32::PathError("stat", path, rc));
    }
    // Reading counts here as well as writing, unlike in CheckPrivateDir, which passes only the
    // write rights.
    if (auto alone = win32::CheckOwnedAlone(path, sec.owner, sec.dacl, win32::kReadWriteRights); !alone) {
      return fail(alone.error());
    }
  }
  auto tooLarge = [&](uint64_t size) {
    return fail(Wrap("read " + path, Error(std::to_string(size) + " bytes, more than the " +
                                           std::to_string(limits.max_bytes) + " it may hold")));
  };
  // The cast must come before the shift, or the high half would be lost: high 1 and low 5 give
  // 4294967301.
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limits.max_bytes) return tooLarge(size);
  std::string data;
  for (;;) {
    if (const Context* interrupt = InterruptContext()) {
      if (auto e = interrupt->Err()) return fail(Wrap("read " + path, *e));
    }
    DWORD got = 0;
    // The leading :: picks the Win32 call over this namespace's own ReadFile. Success with zero
    // bytes means the end of the file.
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) return fail(win32::PathError("read", path, GetLastError()));
    if (got == 0) break;
    data.append(buf, got);
    if (data.size() > limits.max_bytes) return tooLarge(data.size());
  }
  CloseHandle(h);
  SecureZeroMemory(buf, sizeof buf);  // a token passes through here
  return data;
}

Result<void> CheckPrivateDir(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  // Describes a link itself, not its target, so the reparse test below can see it.
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::PathError("lstat", path, GetLastError());
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return Error(path + " is a link, not a folder of this user's own");
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return PathError("open", path, ENOTDIR);
  Security sec;
  if (DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, kOwnerAndDACL, &sec.owner, nullptr, &sec.dacl,
                                       nullptr, &sec.descriptor);
      rc != ERROR_SUCCESS) {
    return win32::PathError("stat", path, rc);
  }
  return win32::CheckOwnedAlone(path, sec.owner, sec.dacl, win32::kWriteRights);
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
  // Any failed query, not just a missing folder, goes on to the creation, which then reports its
  // own error.
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Wrap("mkdir " + path, Error::FromErrno(ENOTDIR));
  }
  size_t slash = path.find_last_of(kPathSeparators);
  // "C:" or "\\server" alone is no folder to make.
  if (slash != std::string::npos && slash > 0 && !(slash == 2 && path[1] == ':')) {
    // "C:\\a\\b" first makes "C:\\a", where the last separator is at 2 after a colon, so the
    // recursion stops before the drive.
    auto parent = MkdirAll(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  std::optional<win32::OwnerOnly> owner_only;
  // 0700 has no bits in 077 and gets the owner-only ACL; 0755 leaves 055 and does not. The
  // optional is declared outside so that its attributes live until CreateDirectoryW.
  if ((mode & 077) == 0) owner_only = TRY_WRAP("mkdir " + path, win32::OwnerOnly::For(true));
  // A folder that appeared since the query counts as success and keeps the ACL it has.
  if (!CreateDirectoryW(wide.c_str(), owner_only ? owner_only->attributes() : nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return Wrap("mkdir " + path, Error::FromErrno(win32::ErrnoFrom(GetLastError())));
  }
  return {};
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // _write returns an int, so the count must fit one. With full writes, 3000000000 bytes go out
    // as 1073741823 twice, then 852516354.
    unsigned chunk = data.size() > INT_MAX / 2 ? INT_MAX / 2 : static_cast<unsigned>(data.size());
    int n = _write(fd, data.data(), chunk);
    if (n < 0) return PathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace support
