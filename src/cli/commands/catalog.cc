/*
 * Lists the templates and installs one of them. install gathers the template's variables into one
 * map, first from --set and then from --ask prompts, with templateVariable giving both the same
 * form of key, and then sends the whole map with a single call. The reply supplies the state and
 * address lines of the report.
 */
#include "cli/commands/catalog.h"

#include <map>
#include <optional>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/prompt.h"
#include "client/client.h"
#include "support/text.h"

namespace cli {

using support::Error;
using support::Result;

namespace {

constexpr std::string_view kVariablePrefix = "$$cap_";

// The installed service's state in words.
std::string serviceStatus(const wire::InstalledService& s) {
  return s.Building ? "building; it starts when the build succeeds" : "starting";
}

}  // namespace

std::string templateVariable(std::string_view name) {
  std::string trimmed = support::TrimSpace(name);
  // Leaves an already prefixed name alone, so applying this twice gives the same result as once.
  if (trimmed.starts_with(kVariablePrefix)) return trimmed;
  return std::string(kVariablePrefix) + trimmed;
}

Result<void> catalog(Invocation& in) {
  auto templates = TRY(in.api().Catalog(in.ctx));
  if (in.flags.json) return printJSON(templates);
  auto t = table({"TEMPLATE", "NAME", "DESCRIPTION"});
  for (const auto& tpl : templates) row(t, {tpl.Slug, tpl.Name, tpl.Description});
  return t.Flush();
}

Result<void> install(Invocation& in) {
  if (in.words.size() < 2) return in.usage();
  const std::string& templateSlug = in.words[0];
  const std::string& slug = in.words[1];

  // Every --set is checked before anything is asked or sent.
  std::map<std::string, std::string> values;
  for (const std::string& set : in.flags.set) {
    std::optional<NameValue> pair = splitNameValue(set);
    // The name is trimmed before the test, since a blank one would otherwise yield the bare prefix
    // as a variable. An empty value is not refused here.
    if (!pair || support::TrimSpace(pair->name).empty()) {
      return support::UsageError("--set takes NAME=VALUE, not " + support::Quote(set));
    }
    values[templateVariable(pair->name)] = pair->value;
  }
  // An answer replaces a --set of the same variable.
  for (const std::string& ask : in.flags.ask) {
    std::string variable = templateVariable(ask);
    // substr drops the prefix that templateVariable guarantees, so admin_password is stored under
    // "$$cap_admin_password" but asked for as "admin_password: ".
    values[variable] = TRY(promptSecret(variable.substr(kVariablePrefix.size()) + ": "));
  }

  // The organisation is settled only after the questions are answered.
  std::string org = TRY(in.org());
  wire::Installed installed = TRY(in.api().InstallTemplate(in.ctx, org, templateSlug, slug, values));
  std::string report = "Installed " + templateSlug + " as " + slug + ".\n";
  for (const auto& s : installed.Services) {
    report += "  " + s.App.Slug + ": " + serviceStatus(s) +
              (s.Exposed ? ", at https://" + s.App.Hostname + "\n" : ", internal\n");
  }
  if (!installed.Instructions.empty()) report += "\n" + installed.Instructions + "\n";
  say(report);
  return {};
}

}  // namespace cli
