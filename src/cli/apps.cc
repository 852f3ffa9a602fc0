/*
 * Carries out the app commands: listing and managing apps, choosing who may open one, and setting
 * a value for its next release. The handlers share one path: check the words and find the
 * organisation, make an API client from the configuration's URL and token, call one API method,
 * then print the outcome. TRY hands an error straight back to the caller, so a success message
 * appears only after the call has succeeded.
 */
#include "cli/apps.h"

#include <optional>
#include <string_view>

#include "cli/output.h"
#include "client/client.h"
#include "support/text.h"

namespace cli {

using support::Context;
using support::Result;
using support::Sprintf;

// Keys must be lower case, because access() looks up the typed word only after lower() has run. A
// mode added here is accepted there at once.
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
  // The search resumes after the inserted name, not inside it. With "web", "APP.internal" becomes
  // "web.internal" and the search goes on at the dot; a name that itself holds "APP" is therefore
  // not replaced again, which would never end.
  for (size_t at = text.find("APP"); at != std::string::npos; at = text.find("APP", at + app.size())) {
    text.replace(at, 3, app);
  }
  return text;
}

// The word in lower case, as far as that can make it a mode: ASCII letters,
// and the only two letters outside ASCII whose lower case is an ASCII letter,
// U+0130 (the dotted capital I of a Turkish keyboard, "PRİVATE") and the
// Kelvin sign. Every other letter stays, and such a word is no mode anyway.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The literals are compared as UTF-8 bytes, two here and three for the Kelvin sign, so the
    // index moves by as many. "PRİVATE" goes in as 8 bytes and comes out as the 7 of "private".
    // Near the end substr just returns fewer bytes, which cannot match.
    if (text.substr(i, 2) == "\u0130") {
      out.push_back('i');
      i += 2;
    } else if (text.substr(i, 3) == "\u212A") {
      out.push_back('k');
      i += 3;
    } else {
      char c = text[i++];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

}  // namespace

std::string state(const client::App& a) {
  if (a.Settled) return a.ObservedState;
  // A stopped app asked to run could read "stopped → running" until it settles.
  return a.ObservedState + " → " + a.DesiredState;
}

Result<void> listApps(const Context& ctx, client::Config& cfg, const globalFlags& flags) {
  std::string org = TRY(orgOf(cfg, flags));
  auto apps = TRY(client::New(cfg.APIURL, cfg.Token).ListApps(ctx, org));
  // Tested before the empty case, so that a script asking for JSON gets an empty list as JSON and
  // not the sentence below.
  if (flags.json) return printJSON(apps);
  if (apps.empty()) {
    say("No apps in " + org + ". Create one: tarvolin app create <slug>\n");
    return {};
  }
  auto t = table({"APP", "STATE", "HOSTNAME", "REPLICAS"});
  for (const auto& a : apps) row(t, {a.Slug, state(a), a.Hostname, std::to_string(a.Replicas)});
  return t.Flush();
}

Result<void> app(const Context& ctx, client::Config& cfg, const Words& words, const globalFlags& flags) {
  if (words.empty()) return support::Error("usage: tarvolin app create|show|delete|start|stop|restart ...");
  std::string org = TRY(orgOf(cfg, flags));
  const std::string& sub = words[0];
  if (words.size() < 2) return support::Error("usage: tarvolin app " + sub + " APP");
  const std::string& name = words[1];
  client::Client api = client::New(cfg.APIURL, cfg.Token);

  if (sub == "create") {
    client::App created = TRY(api.CreateApp(ctx, org, name, "", 0, 0, 0));
    // The hostname is known only from the server's reply.
    say("Created " + name + ". It will serve at https://" + created.Hostname + " once something is deployed.\n");
    return {};
  }
  if (sub == "show") {
    client::App a = TRY(api.GetApp(ctx, org, name));
    if (flags.json) return printJSON(a);
    std::string report = a.Slug + "\n" +                                   //
                         "  state     " + state(a) + "\n" +                //
                         "  hostname  https://" + a.Hostname + "\n" +      //
                         Sprintf("  size      %lld replica(s), %lldm CPU, %lld MiB\n",
                                 static_cast<long long>(a.Replicas), static_cast<long long>(a.CPUMillicores),
                                 static_cast<long long>(a.MemoryMiB)) +
                         Sprintf("  port      %lld\n", static_cast<long long>(a.ContainerPort));
    // The message line is left out when the app has none.
    if (!a.Message.empty()) report += "  message   " + a.Message + "\n";
    say(report);
    return {};
  }
  if (sub == "delete") {
    TRY(api.DeleteApp(ctx, org, name));
    say("Deleted " + name + ".\n");
    return {};
  }
  if (sub == "start" || sub == "stop" || sub == "restart") {
    // The sub-word itself is sent as the requested state. The call does not wait for the app to
    // get there, hence "Requested".
    TRY(api.SetAppState(ctx, org, name, sub));
    say("Requested " + sub + " for " + name + ".\n");
    return {};
  }
  return support::Error("unknown app command " + support::Quote(sub));
}

Result<void> access(const Context& ctx, client::Config& cfg, const Words& words, const globalFlags& flags) {
  constexpr std::string_view kUsage = "access APP [public|team|private]";
  auto [org, name] = TRY(orgAndApp(cfg, words, kUsage, flags));
  // Stays empty when no mode was typed, which makes this a question and not a change.
  std::optional<std::string> mode;
  if (words.size() > 1) {
    mode = lower(support::TrimSpace(words[1]));
    // Refused before the client is made, so a misspelt mode sends nothing. " Team" passes as
    // "team".
    if (!accessModes.contains(*mode)) return support::Error("usage: tarvolin " + std::string(kUsage));
  }

  client::Client api = client::New(cfg.APIURL, cfg.Token);
  client::HTTPOptions opts;
  if (mode) {
    // Both calls give back the app's HTTP options, so what is printed below is the server's
    // answer, not the typed word.
    opts = TRY(api.SetAccess(ctx, org, name, *mode));
  } else {
    opts = TRY(api.GetHTTPOptions(ctx, org, name));
  }
  if (flags.json) return printJSON(opts);

  // An empty mode in the reply is shown as public; the JSON above prints the reply as it came.
  std::string shown = opts.Access.empty() ? "public" : opts.Access;
  auto it = accessModes.find(shown);
  // A mode that the table does not know is still shown, with an empty description.
  std::string description = it == accessModes.end() ? "" : withApp(it->second, name);
  say(name + " is " + shown + ": " + description + "\n");
  return {};
}

Result<void> env(const Context& ctx, client::Config& cfg, const Words& words, const globalFlags& flags) {
  // Four words are needed: "set", the app, the name and the value, read below as words[0] to
  // words[3].
  if (words.size() < 4 || words[0] != "set") {
    return support::Error("usage: tarvolin env set APP NAME VALUE [--secret]");
  }
  std::string org = TRY(orgOf(cfg, flags));
  const std::string& name = words[1];
  const std::string& key = words[2];
  TRY(client::New(cfg.APIURL, cfg.Token).SetEnv(ctx, org, name, key, words[3], flags.secret));
  say(std::string("Set ") + (flags.secret ? "secret" : "configuration") + " " + key + " on " + name +
      ". It applies to the next release.\n");
  return {};
}

}  // namespace cli
