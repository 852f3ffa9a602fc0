// Whole-file reading, paths, and the user's configuration directory.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

// Reads a whole file. Errors read like "open /x: no such file or directory"
// and keep the errno, so IsNotFound() answers for a missing file.
Result<std::string> ReadFile(const std::string& path);

// The per-user configuration directory of this system: $XDG_CONFIG_HOME
// (absolute) or $HOME/.config on Linux, ~/Library/Application Support on
// macOS, %AppData% on Windows.
Result<std::string> UserConfigDir();

// The per-user cache directory: $XDG_CACHE_HOME (absolute) or $HOME/.cache
// on Linux, ~/Library/Caches on macOS, %LocalAppData% on Windows.
Result<std::string> UserCacheDir();

// Creates a directory and its missing parents with the given mode.
Result<void> MkdirAll(const std::string& path, unsigned mode);

// The error of a failed system call on a path, "op path: reason", keeping
// the errno for IsNotFound and friends.
Error PathError(std::string_view op, const std::string& path, int err);

// The characters that end a path element: "/", and on Windows "\\" too;
// the system's own separator comes last.
extern const std::string_view kPathSeparators;

// `dir` and `name` joined with the system's own separator ("\\" on Windows).
std::string JoinPath(const std::string& dir, std::string_view name);

// The last element of a path ("identity.key" for "/x/identity.key").
std::string BaseName(const std::string& path);
// Everything before the last element ("/x" for "/x/identity.key", "." for a
// bare name, "/" for "/name").
std::string DirName(const std::string& path);

// Writes all of `data` to the descriptor, going on after interrupted or
// short writes. Errors read like "write PATH: no space left on device".
Result<void> WriteAll(int fd, std::string_view data, const std::string& path);

}  // namespace support
