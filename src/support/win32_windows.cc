/*
 * Converts text, maps Win32 errors to errno values and handles owner-only access control. Both
 * access-control entry points first read the current user's SID from the process token: one
 * compares it with an existing object's owner and DACL entries, the other writes it into a new
 * descriptor. Win32 calls that fail there are reported through the errno mapping.
 */
#include "support/win32.h"

#include <sddl.h>
#include <windows.h>

#include <cerrno>

#include "support/file.h"

namespace support::win32 {

std::wstring Widen(std::string_view utf8) {
  // The conversion call rejects a zero length, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call only measures. With an explicit length it counts no terminating null, so n is
  // the exact size: the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

int ErrnoFrom(unsigned long win32_error) {
  switch (win32_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    // A file that another process holds open or locked also reads as EACCES, though no permission
    // is lacking.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_OPERATION_ABORTED: return EINTR;
    default: return EIO;
  }
}

Error PathError(std::string_view op, const std::string& path, unsigned long win32_error) {
  return support::PathError(op, path, ErrnoFrom(win32_error));
}

namespace {

// The current user, as the process's token names it.
struct CurrentUser {
  // Room for the TOKEN_USER and the SID stored after it. Sid() points into this buffer, so it must
  // not outlive the object, and a copy would still point at the original's.
  alignas(TOKEN_USER) char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID Sid() { return reinterpret_cast<TOKEN_USER*>(buf)->User.Sid; }
};

Result<void> findCurrentUser(CurrentUser& user) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Wrap("finding the current user", Error::FromErrno(ErrnoFrom(GetLastError())));
  }
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, user.buf, sizeof user.buf, &size);
  // Read before CloseHandle, which may replace the last error.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!ok) return Wrap("finding the current user", Error::FromErrno(ErrnoFrom(error)));
  return {};
}

}  // namespace

Result<void> CheckOwnedAlone(const std::string& path, PSID owner, PACL dacl, ACCESS_MASK rights) {
  CurrentUser user;
  TRY(findCurrentUser(user));
  if (owner == nullptr || !EqualSid(owner, user.Sid())) return Error(path + " belongs to another user");
  // A null DACL differs from an empty one, which grants nobody anything and passes the loop below
  // with no entries.
  if (dacl == nullptr) return Error(path + " may be written by anyone");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An entry only for what is made inside does not apply to the object.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // Another user's entry for FILE_READ_DATA alone passes under kWriteRights but is refused under
    // kReadWriteRights.
    if ((allowed->Mask & rights) == 0) continue;
    // SidStart is only the first DWORD of the SID, which runs on past the struct.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (EqualSid(sid, user.Sid()) || IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      continue;
    }
    return Error(path + " is open to other users");
  }
  return {};
}

Result<OwnerOnly> OwnerOnly::For(bool folder) {
  CurrentUser user;
  TRY(findCurrentUser(user));
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(user.Sid(), &sid)) {
    return Wrap("finding the current user", Error::FromErrno(ErrnoFrom(GetLastError())));
  }
  // "P": protected, nothing inherited; one entry, full access for the user,
  // which a folder's new files (OI) and folders (CI) inherit.
  const std::wstring sddl = std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
  // The SDDL string holds its own copy of the SID text by now.
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return Wrap("making an owner-only ACL", Error::FromErrno(ErrnoFrom(GetLastError())));
  }
  OwnerOnly out;
  // Copies of the result share the descriptor, and the last one frees it; sa_ holds only a raw
  // pointer to it.
  out.descriptor_ = std::shared_ptr<void>(descriptor, [](void* d) { LocalFree(d); });
  out.sa_ = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return out;
}

}  // namespace support::win32
