// What the program says about itself: the build it is, and the completion
// script for a shell. Neither reads the configuration or sends a request.
//
//   tarvolin version            # tarvolin 0.1.0 (3733a0b1c2d4, linux-x86_64)
//   tarvolin version --json     # {"version": ..., "commit": ..., "system": ...}
//   tarvolin completion fish    # the script the package installs for fish
#pragma once

#include <string>

#include "cli/invocation.h"
#include "support/json.h"

namespace cli {

// The values fixed when the program was built.
struct BuildInfo {
  std::string Version;  // project(VERSION) of the top CMakeLists.txt
  std::string Commit;   // the sources' commit, or "unknown"
  std::string System;   // what it was built for: "linux-x86_64", "windows-x86_64"
  static constexpr auto kFields = support::json::Fields(support::json::Field("version", &BuildInfo::Version),
                                                        support::json::Field("commit", &BuildInfo::Commit),
                                                        support::json::Field("system", &BuildInfo::System));
};
BuildInfo buildInfo();

// version: "tarvolin VERSION (COMMIT, SYSTEM)", or the record with --json.
support::Result<void> version(Invocation& in);
// completion SHELL: the completion script for bash, zsh, fish or powershell.
support::Result<void> completion(Invocation& in);

}  // namespace cli
