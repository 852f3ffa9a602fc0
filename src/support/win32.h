// Helpers of the Windows side of the platform layer (the *_windows.cc
// files): text between the program's UTF-8 and the system's UTF-16, the
// system's error codes as errno values, and owner-only access control.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The errno value nearest to a Win32 error code (ENOENT for
// ERROR_FILE_NOT_FOUND, say), so that IsNotFound and friends answer alike on
// every system; EIO when there is none.
int ErrnoFrom(unsigned long win32_error);

// "op path: reason" for a failed Win32 call, keeping the errno.
Error PathError(std::string_view op, const std::string& path, unsigned long win32_error);

// Security attributes whose protected DACL lets the current user alone in,
// with full access, and inherits nothing from the folder: the counterpart of
// mode 0600 for a new file, and of 0700 for a new folder, whose own new files
// and folders then inherit the same. For CreateFileW and CreateDirectoryW.
class OwnerOnly {
 public:
  // Fails when the current user cannot be found or the descriptor built.
  static Result<OwnerOnly> For(bool folder);

  SECURITY_ATTRIBUTES* attributes() { return &sa_; }

 private:
  SECURITY_ATTRIBUTES sa_{};
  std::shared_ptr<void> descriptor_;  // LocalFree'd
};

// Fails unless the object's owner is the current user and its DACL allows
// none of `rights` to anyone but the user, the system and the
// administrators (a missing DACL allows everything to everyone). The error
// names `path` and says why.
Result<void> CheckOwnedAlone(const std::string& path, PSID owner, PACL dacl, ACCESS_MASK rights);

// What lets someone change a folder's entries or a file's bytes, or take
// them over.
inline constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | WRITE_DAC |
                                            WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
// The same and what lets someone read a file's bytes.
inline constexpr ACCESS_MASK kReadWriteRights = kWriteRights | FILE_READ_DATA | FILE_READ_EA | GENERIC_READ;

}  // namespace support::win32
