// Whole-file reading, paths, and the user's configuration directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

// Reads a whole file. Errors read like "open /x: no such file or directory"
// and keep the errno, so IsNotFound() answers for a missing file.
Result<std::string> ReadFile(const std::string& path);

// What ReadRegularFile asks of a file beyond being one.
struct ReadLimits {
  // A file larger than this is refused before it is read:
  // "read /x: 9000000 bytes, more than the 4194304 it may hold".
  size_t max_bytes = SIZE_MAX;
  // The file must be the user's own, reached without a link, and private:
  // mode 0600 (on Windows: owned by the user, no access for anyone else but
  // the system and the administrators).
  bool private_only = false;
};

// Reads a whole file named by outside input (a variable, a cache) that must
// be a regular file, without ever waiting on something else: it is opened
// without blocking, so a FIFO cannot hold the open; anything but a regular
// file is refused ("open /x: a named pipe, not a regular file"; a folder
// still fails as ReadFile fails, "read /x: is a directory"); and an
// interrupt (the SignalScope in force) ends the reading between pieces with
// "context canceled". Other errors read as ReadFile's.
Result<std::string> ReadRegularFile(const std::string& path, ReadLimits limits = {});

// Fails unless `path` is a folder, not a link, owned by the user, that no
// one else may write to (mode without group or other write; on Windows no
// write access for anyone but the user, the system and the administrators):
// a folder where files may be read back as the user's own.
Result<void> CheckPrivateDir(const std::string& path);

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
