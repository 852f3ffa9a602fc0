// The one way a file of the state directory is written: the identity's keys
// and certificate (nodeid) and node.json (WriteRecord).
//
//   TRY(nodeagent::writeStateFile(dir + "/node.json", data, 0600, ".node.json-"));
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/error.h"

namespace nodeagent {

// Installs `data` at `path` with `mode` through a fresh temporary file in the
// same directory, named `temp_prefix` and a random suffix, flushed to stable
// storage before the rename; the mode is set before any byte is written.
// Such files left by a killed run are removed first; the directory must exist.
//
// Failures name the file by its base name: "setting the mode on NAME",
// "writing NAME", "flushing NAME", "closing NAME", "installing NAME". The
// temporary is "a temporary node.json" when its prefix is the file's own
// (".node.json-"), and "a temporary file for identity.key" when several
// files share it (".nodeid-").
support::Result<void> writeStateFile(const std::string& path, std::string_view data, mode_t mode,
                                     std::string_view temp_prefix);

}  // namespace nodeagent
