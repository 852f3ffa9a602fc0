#include "cli/prompt.h"

#include <cstdio>

#include "support/terminal.h"
#include "support/text.h"

namespace cli {

// Labels may carry outside words (a template variable's name): shown escaped.
support::Result<std::string> prompt(const std::string& label) {
  std::fputs(support::Sanitize(label).c_str(), stdout);
  std::fflush(stdout);
  std::string line;
  auto read = support::StdinReader().ReadLine(line);
  if (!read && line.empty()) return support::Wrap("reading input", read.error());
  std::string answer = support::TrimSpace(line);
  if (answer.empty()) return support::Error("a value is required");
  return answer;
}

support::Result<std::string> promptSecret(const std::string& label) {
  if (!support::IsTerminal(0)) return prompt(label);
  auto line = support::ReadPassword(0, support::Sanitize(label));
  std::fputs("\n", stdout);
  std::fflush(stdout);
  if (!line) return support::Wrap("reading the password", line.error());
  std::string answer = support::TrimSpace(*line);
  if (answer.empty()) return support::Error("a password is required");
  return answer;
}

}  // namespace cli
