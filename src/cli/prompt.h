// Line prompts with and without echo, read through the one shared reader
// over standard input so piped answers serve every prompt in order.
#pragma once

#include <string>

#include "support/error.h"

namespace cli {

// Writes the label, reads one line, trims white space. Errors: "a value is
// required", "reading input: %w".
support::Result<std::string> prompt(const std::string& label);

// As prompt, but at a console the answer is read with echo off and a line
// break follows. Errors: "a password is required", "reading the password: %w".
support::Result<std::string> promptSecret(const std::string& label);

}  // namespace cli
