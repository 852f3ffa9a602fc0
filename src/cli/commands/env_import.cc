#include "cli/commands/env_import.h"

#include <string>
#include <vector>

#include "cli/env_file.h"
#include "cli/output.h"
#include "client/client.h"
#include "support/file.h"
#include "support/terminal.h"

namespace cli {

using support::Result;

namespace {

// The error of a value the server did not take: what was set before it,
// and the names from it on, which were not.
support::Error notAllSet(const std::string& app, const std::vector<EnvValue>& values, size_t failed,
                         support::Error err) {
  std::string names;
  for (size_t i = failed; i < values.size(); ++i) names += (names.empty() ? "" : ", ") + values[i].name;
  return support::Wrap(std::to_string(failed) + " of " + std::to_string(values.size()) + " values were set on " +
                           app + ", not " + names,
                       support::Wrap("setting " + values[failed].name, std::move(err)));
}

}  // namespace

Result<void> importEnv(Invocation& in) {
  if (in.words.size() < 2) return in.usage();
  std::string org = TRY(in.org());
  const std::string& app = in.words[0];
  const std::string& file = in.words[1];
  const bool from_input = file == "-";

  // Every line is read and checked before the first request.
  std::string text = from_input ? TRY_WRAP("reading standard input", support::StdinReader().ReadAll())
                                : TRY(support::ReadFile(file));
  auto values = ParseEnvFile(text);
  if (!values) return support::Wrap(from_input ? "standard input" : file, values.error());

  for (size_t i = 0; i < values->size(); ++i) {
    const EnvValue& v = (*values)[i];
    auto set = in.api().SetEnv(in.ctx, org, app, v.name, v.value, in.flags.secret);
    if (!set) return notAllSet(app, *values, i, set.error());
  }
  const size_t n = values->size();
  say("Set " + std::to_string(n) + (n == 1 ? " value" : " values") + " on " + app + ".\n");
  return {};
}

}  // namespace cli
