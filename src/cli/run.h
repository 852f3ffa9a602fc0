// The program's entry: the dispatcher and the error report.
#pragma once

#include <string>
#include <vector>

#include "cli/settings.h"
#include "support/error.h"

namespace cli {

// Scans the words (the process arguments after the program name), answers
// help, sets up interrupt handling and runs one command with the settings
// read at start. A failure of a command whose requests carried the token of
// TARVOLIN_TOKEN carries the EnvironmentToken payload.
support::Result<void> run(const std::vector<std::string>& args, const Settings& settings);

// Reads the settings, runs the program and reports a failure on standard
// error; returns the process's exit status.
int Main(int argc, char** argv);

}  // namespace cli
