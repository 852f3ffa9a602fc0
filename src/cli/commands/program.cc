/*
 * Both handlers check their word count before anything else and write to standard output, version
 * from a single BuildInfo that serves the JSON and the text form alike.
 */
#include "cli/commands/program.h"

#include <cstdio>

#include "build_info.h"
#include "cli/completion.h"
#include "cli/output.h"
#include "support/terminal.h"

namespace cli {

using support::Result;

BuildInfo buildInfo() { return {.Version = TARVOLIN_VERSION, .Commit = TARVOLIN_COMMIT, .System = TARVOLIN_SYSTEM}; }

Result<void> version(Invocation& in) {
  if (!in.words.empty()) return in.usage();
  BuildInfo info = buildInfo();
  if (in.flags.json) return printJSON(info);
  support::WriteOut(stdout, "tarvolin " + info.Version + " (" + info.Commit + ", " + info.System + ")\n");
  return {};
}

Result<void> completion(Invocation& in) {
  if (in.words.size() != 1) return in.usage();
  std::string script = CompletionScript(in.words[0]);
  // An empty script counts as a wrong shell name, so the usage comes back instead of a silent
  // success.
  if (script.empty()) return in.usage();
  support::WriteOut(stdout, script);
  return {};
}

}  // namespace cli
