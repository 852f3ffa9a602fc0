// Helpers of the Windows side of the platform layer (the *_windows.cc
// files): text between the program's UTF-8 and the system's UTF-16, and the
// system's error codes as errno values.
#pragma once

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

}  // namespace support::win32
