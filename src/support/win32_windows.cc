/*
 * Converts text, error codes and access rules between the program's forms and the system's. Both
 * text conversions ask the system for the length first, then fill a string of that size. Failures
 * reported here as an Error pass through ErrnoFrom first. OwnerOnly::For reads the user's SID from
 * the process token, writes it into an SDDL string and has the system build the descriptor from
 * that.
 */
#include "support/win32.h"

#include <sddl.h>
#include <windows.h>

#include <cerrno>

#include "support/file.h"

namespace support::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Given an explicit length, the system counts no terminating null, so n is exactly the text's
  // size: "é", two bytes of UTF-8, gives n = 1.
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
    // Success (0) lands here too, so pass a code only after a call has failed.
    default: return EIO;
  }
}

Error PathError(std::string_view op, const std::string& path, unsigned long win32_error) {
  return support::PathError(op, path, ErrnoFrom(win32_error));
}

Result<OwnerOnly> OwnerOnly::For(bool folder) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Wrap("finding the current user", Error::FromErrno(ErrnoFrom(GetLastError())));
  }
  // TOKEN_USER holds only a pointer to the SID, whose bytes follow in the same buffer, hence the
  // extra room.
  alignas(TOKEN_USER) char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buf, sizeof buf, &size);
  // Read before CloseHandle, which may overwrite the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid)) {
    return Wrap("finding the current user", Error::FromErrno(ErrnoFrom(ok ? GetLastError() : error)));
  }
  // "P": protected, nothing inherited; one entry, full access for the user,
  // which a folder's new files (OI) and folders (CI) inherit.
  const std::wstring sddl = std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
  // The SID's text is already copied into sddl, which for a file reads D:P(A;;FA;;;SID).
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return Wrap("making an owner-only ACL", Error::FromErrno(ErrnoFrom(GetLastError())));
  }
  OwnerOnly out;
  // Copies share the descriptor, so the raw pointer in sa_ stays valid while one of them lives.
  out.descriptor_ = std::shared_ptr<void>(descriptor, [](void* d) { LocalFree(d); });
  out.sa_ = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return out;
}

}  // namespace support::win32
