// The program's entry: the dispatcher and the error report.
#pragma once

#include <string>
#include <vector>

#include "support/error.h"

namespace cli {

// Scans the words (the process arguments after the program name), answers
// help, sets up interrupt handling and runs one command. When given,
// `token_from_environment` is set to whether the command's requests carried
// the token of TARVOLIN_TOKEN.
support::Result<void> run(const std::vector<std::string>& args, bool* token_from_environment = nullptr);

// Runs the program and reports a failure on standard error; returns the
// process's exit status.
int Main(int argc, char** argv);

}  // namespace cli
