/*
 * Handles the app, access and env commands: the handlers work out the organisation and the app's
 * name, make a request through in.api(), and report the reply as text, or as JSON where the
 * command offers it. TRY hands a failure straight back to the caller, so a success message prints
 * only after the request has gone through. One table of access modes both decides which words are
 * accepted and explains the result. app and env are fallbacks that end in an error.
 */
#include "cli/commands/apps.h"

#include <optional>
#include <string_view>

#include "cli/command_table.h"
#include "cli/output.h"
#include "client/client.h"
#include "support/text.h"

namespace cli {

using support::Context;
using support::Result;
using support::Sprintf;

// Keys must be lower case, because access lowers the user's word before looking it up. A
// description may hold the capitals APP only as the placeholder, since withApp replaces them
// wherever they stand.
const std::map<std::string, std::string> accessModes = {
    {"public", "anyone on the internet can open it"},
    {"team", "only people in this team who sign in can open it"},
    {"private",
     "not on the internet; your other apps reach it as APP.internal, and your team's VPN devices at its usual "
     "address"},
};

namespace {

// Every "APP" in the text replaced by the app's name.
std::string withApp(std::string text, const std::string& app) {
  // The search resumes behind the inserted name, so a name that itself contains APP is not
  // expanded again and the loop ends. With the app web, "APP.internal" becomes "web.internal" and
  // the search goes on from index 3.
  for (size_t at = text.find("APP"); at != std::string::npos; at = text.find("APP", at + app.size())) {
    text.replace(at, 3, app);
  }
  return text;
}

// The app and its organisation for the `app` sub-commands, which look for
// the organisation before the app's name.
Result<std::pair<std::string, std::string>> orgThenApp(const Invocation& in) {
  std::string org = TRY(in.org());
  if (in.words.empty()) return in.usage();
  return std::make_pair(std::move(org), in.words[0]);
}

}  // namespace

std::string state(const wire::App& a) {
  if (a.Settled) return a.ObservedState;
  return a.ObservedState + " → " + a.DesiredState;
}

// The listing is taken app by app as it arrives, as listTasks takes tasks.
Result<void> listApps(Invocation& in) {
  std::string org = TRY(in.org());
  if (in.flags.json) return printEach([&](auto add) { return in.api().EachApp(in.ctx, org, add); });
  auto t = table({"APP", "STATE", "HOSTNAME", "REPLICAS"});
  bool any = false;
  TRY(in.api().EachApp(
      in.ctx, org,
      [&](wire::App& a) -> Result<void> {
        any = true;
        row(t, {a.Slug, state(a), a.Hostname, std::to_string(a.Replicas)});
        return {};
      },
      /*keeps=*/true));
  if (!any) {
    say("No apps in " + org + ". Create one: tarvolin app create <slug>\n");
    return {};
  }
  return t.Flush();
}

Result<void> createApp(Invocation& in) {
  auto [org, name] = TRY(orgThenApp(in));
  wire::App created = TRY(in.api().CreateApp(in.ctx, org, name, "", 0, 0, 0));
  say("Created " + name + ". It will serve at https://" + created.Hostname + " once something is deployed.\n");
  return {};
}

Result<void> showApp(Invocation& in) {
  auto [org, name] = TRY(orgThenApp(in));
  wire::App a = TRY(in.api().GetApp(in.ctx, org, name));
  if (in.flags.json) return printJSON(a);
  std::string report =
      a.Slug + "\n" +                                   //
      "  state     " + state(a) + "\n" +                //
      "  hostname  https://" + a.Hostname + "\n" +      //
      Sprintf("  size      %lld replica(s), %lldm CPU, %lld MiB\n", static_cast<long long>(a.Replicas),
              static_cast<long long>(a.CPUMillicores), static_cast<long long>(a.MemoryMiB)) +
      Sprintf("  port      %lld\n", static_cast<long long>(a.ContainerPort));
  if (!a.Message.empty()) report += "  message   " + a.Message + "\n";
  say(report);
  return {};
}

Result<void> deleteApp(Invocation& in) {
  auto [org, name] = TRY(orgThenApp(in));
  TRY(in.api().DeleteApp(in.ctx, org, name));
  say("Deleted " + name + ".\n");
  return {};
}

Result<void> setAppState(Invocation& in) {
  auto [org, name] = TRY(orgThenApp(in));
  // Needs a command matched with at least one sub-word, as front() on an empty list is undefined.
  const std::string action(in.command.sub.front());
  TRY(in.api().SetAppState(in.ctx, org, name, action));
  say("Requested " + action + " for " + name + ".\n");
  return {};
}

Result<void> app(Invocation& in) {
  if (in.words.empty()) return in.usage();
  // An unknown word still needs the organisation and an app before it is
  // called unknown.
  const std::string& sub = in.words[0];
  TRY(in.org());
  // "app frob" alone gets the usage line with frob in it; "app frob web" gets past this check and
  // is called unknown.
  if (in.words.size() < 2) return support::UsageError("usage: tarvolin app " + sub + " APP");
  return support::UsageError("unknown app command " + support::Quote(sub));
}

Result<void> access(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  std::optional<std::string> mode;
  // mode stays unset when no second word is given, which is what separates showing from changing
  // below. " Team " becomes "team" and passes; an empty word is not a key and gets the usage text
  // before any change is sent.
  if (in.words.size() > 1) {
    mode = support::ToLower(support::TrimSpace(in.words[1]));
    if (!accessModes.contains(*mode)) return in.usage();
  }

  wire::HTTPOptions opts;
  if (mode) {
    opts = TRY(in.api().SetAccess(in.ctx, org, name, *mode));
  } else {
    opts = TRY(in.api().GetHTTPOptions(in.ctx, org, name));
  }
  if (in.flags.json) return printJSON(opts);

  // An empty mode in the reply is shown as public, while the JSON above carries it as received. A
  // mode absent from the table is still named, with an empty description.
  std::string shown = opts.Access.empty() ? "public" : opts.Access;
  auto it = accessModes.find(shown);
  std::string description = it == accessModes.end() ? "" : withApp(it->second, name);
  say(name + " is " + shown + ": " + description + "\n");
  return {};
}

Result<void> setEnv(Invocation& in) {
  if (in.words.size() < 3) return in.usage();
  std::string org = TRY(in.org());
  const std::string& name = in.words[0];
  const std::string& key = in.words[1];
  TRY(in.api().SetEnv(in.ctx, org, name, key, in.words[2], in.flags.secret));
  say(std::string("Set ") + (in.flags.secret ? "secret" : "configuration") + " " + key + " on " + name +
      ". It applies to the next release.\n");
  return {};
}

Result<void> env(Invocation& in) { return in.usage(); }

}  // namespace cli
