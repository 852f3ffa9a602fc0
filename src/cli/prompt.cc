#include "cli/prompt.h"

#include <cstdio>

#include "cli/output.h"
#include "support/terminal.h"
#include "support/text.h"

namespace cli {

// Labels may carry outside words (a template variable's name): shown escaped.
support::Result<std::string> prompt(const std::string& label) {
  support::WriteOut(stdout, support::Sanitize(label));
  std::fflush(stdout);
  std::string line;
  auto read = support::StdinReader().ReadLine(line);
  if (!read && line.empty()) return support::Wrap("reading input", read.error());
  std::string answer = support::TrimSpace(line);
  if (answer.empty()) return support::Error("a value is required");
  return answer;
}

support::Result<std::string> promptSecret(const std::string& label) {
  if (!support::IsTerminal(0)) {
    // Answers piped from a script are read as they are; a terminal that
    // cannot hide them (MinTTY under Windows) earns a warning first.
    if (support::IsPseudoTerminalPipe(0)) {
      sayErr(
          "warning: this terminal cannot hide what you type; to keep it hidden, run tarvolin in Windows Terminal or "
          "through winpty (winpty tarvolin ...)\n");
    }
    return prompt(label);
  }
  auto line = support::ReadPassword(0, support::Sanitize(label));
  support::WriteOut(stdout, "\n");
  std::fflush(stdout);
  if (!line) return support::Wrap("reading the password", line.error());
  std::string answer = support::TrimSpace(*line);
  if (answer.empty()) return support::Error("a password is required");
  return answer;
}

}  // namespace cli
