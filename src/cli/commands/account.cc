#include "cli/commands/account.h"

#include <string>

#include "cli/output.h"
#include "cli/prompt.h"
#include "client/client.h"
#include "http/proxy.h"
#include "support/text.h"

namespace cli {

using support::Error;
using support::Result;

namespace {

// login, logout and org use work on the file; a token from the environment
// (with its URL) goes on being used by every other command, which the user
// is told.
void noteTokenOverride(const Invocation& in) {
  if (in.cfg.env.TokenInEffect()) {
    sayErr("note: TARVOLIN_TOKEN is set; other commands use it instead of the stored token\n");
  }
}

// Whether a sign-in to `url` would cross the network in clear: plain http
// to a host other than this machine.
bool unencrypted(std::string_view url) {
  const size_t sep = url.find("://");
  return sep != std::string_view::npos && support::ToLower(url.substr(0, sep)) == "http" && !http::IsLoopbackURL(url);
}

}  // namespace

Result<void> login(Invocation& in) {
  noteTokenOverride(in);
  // Work on a copy: nothing is stored unless the sign-in succeeds.
  client::Config next = in.cfg;
  // A last --api-url without a value keeps the stored URL; other words are ignored.
  TRY(takeOptions(in.words, kLoginOptions, next, AtEnd::kKeep));
  if (next.APIURL.empty()) {
    return support::UsageError("no API URL stored; pass --api-url " + std::string(client::kExampleAPIURL));
  }
  if (unencrypted(next.APIURL)) {
    sayErr("note: " + next.APIURL + " is plain http: the password and the token will cross the network unencrypted\n");
  }
  std::string email = TRY(prompt("Email: "));
  std::string password = TRY(promptSecret("Password: "));

  // A stored token is never sent with a sign-in.
  client::Client api = client::New(next.APIURL, "", in.settings.http());
  auto creds = api.LoginWithCode(in.ctx, email, password, "");
  if (!creds && client::ErrorCode(creds.error()) == "totp_required") {
    say("This account has a second factor.\n");
    std::string code = TRY(prompt("Authenticator or recovery code: "));
    creds = api.LoginWithCode(in.ctx, email, password, code);
  }
  if (!creds) return creds.error();

  next.Token = creds->Token;
  if (next.Org.empty() && !creds->Orgs.empty()) next.Org = creds->Orgs.front().Slug;
  TRY(next.Save());
  in.cfg = next;
  say("Logged in as " + creds->User.Email + ".\n");
  if (!next.Org.empty()) say("Default organization: " + next.Org + "\n");
  return {};
}

Result<void> logout(Invocation& in) {
  noteTokenOverride(in);
  if (in.cfg.Token.empty()) return Error("not logged in");
  // The stored session, at the stored URL: never a token from the environment.
  auto call = client::New(in.cfg.APIURL, in.cfg.Token, in.settings.http()).Logout(in.ctx);
  in.cfg.Token.clear();
  TRY(in.cfg.Save());
  if (call || client::IsUnauthorized(call.error())) {
    say("Logged out.\n");
    return {};
  }
  return support::Wrap("the local token was cleared, but the server was not reached", call.error());
}

Result<void> whoami(Invocation& in) {
  wire::MeResponse me = TRY(in.api().Me(in.ctx));
  say(me.User.Email + " (" + me.User.DisplayName + ")\n\n");
  auto t = table({"ORGANIZATION", "PLAN", "ROLE"});
  for (const auto& o : me.Orgs) {
    row(t, {o.Slug == in.cfg.UseOrg() ? o.Slug + " (default)" : o.Slug, o.Plan, o.Role});
  }
  return t.Flush();
}

Result<void> useOrg(Invocation& in) {
  if (in.words.empty()) return in.usage();
  noteTokenOverride(in);
  in.cfg.Org = in.words[0];
  TRY(in.cfg.Save());
  say("Default organization is now " + in.cfg.Org + ".\n");
  return {};
}

Result<void> org(Invocation& in) {
  auto orgs = TRY(in.api().ListOrgs(in.ctx));
  if (in.flags.json) return printJSON(orgs);
  auto t = table({"SLUG", "NAME", "PLAN", "ROLE"});
  for (const auto& o : orgs) row(t, {o.Slug, o.Name, o.Plan, o.Role});
  return t.Flush();
}

}  // namespace cli
