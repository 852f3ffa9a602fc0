// Whole-file reading and the user's configuration directory.
#pragma once

#include <string>

#include "support/error.h"

namespace support {

// Reads a whole file. Errors read like "open /x: no such file or directory"
// and keep the errno, so IsNotFound() answers for a missing file.
Result<std::string> ReadFile(const std::string& path);

// The per-user configuration directory of this system: $XDG_CONFIG_HOME
// (absolute) or $HOME/.config on Linux, ~/Library/Application Support on
// macOS, %AppData% on Windows.
Result<std::string> UserConfigDir();

// Creates a directory and its missing parents with the given mode.
Result<void> MkdirAll(const std::string& path, unsigned mode);

}  // namespace support
