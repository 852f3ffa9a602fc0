// Setting many configuration values at once, from a file or from standard
// input, so that secrets stay out of the shell's history and the process
// list.
//
//   tarvolin env import web .env
//   make-secrets | tarvolin env import web - --secret
#pragma once

#include "cli/invocation.h"

namespace cli {

// env import APP FILE|- [--secret]: reads NAME=VALUE lines (cli/env_file.h)
// from the file, or from standard input for "-", checks all of them, then
// sets each in the order written, sealed with --secret. A failure part-way
// says how many were set and which were not. No value is ever printed.
support::Result<void> importEnv(Invocation& in);

}  // namespace cli
