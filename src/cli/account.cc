/*
 * Carries out the account commands: signing in and out, showing the signed-in user, and listing or
 * choosing organizations. The commands share the caller's client::Config, whose URL, token and
 * default organization feed each new client. Commands that change it also save it, so later runs
 * see the change. Server failures come back as error chains, which the two lookup helpers search
 * for an API code or status.
 */
#include "cli/account.h"

#include <string>

#include "cli/output.h"
#include "cli/prompt.h"
#include "client/client.h"

namespace cli {

using support::Error;
using support::Result;

// The code of an APIError in the chain, or "".
static std::string apiCode(const Error& err) {
  const auto* api = support::FindPayload<client::APIError>(err);
  return api ? api->Code : std::string();
}

// Gives 0 when the chain holds no APIError, so such a failure can't be taken for a 401.
static int apiStatus(const Error& err) {
  const auto* api = support::FindPayload<client::APIError>(err);
  return api ? api->Status : 0;
}

Result<void> login(const support::Context& ctx, client::Config& cfg, const Words& words) {
  // Work on a copy: nothing is stored unless the sign-in succeeds.
  client::Config next = cfg;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    size_t eq = w.find('=');
    // Compares only the part before '='. Without one, eq is npos and the whole word is compared,
    // so both "--api-url=X" and "--api-url X" match.
    if (w.compare(0, eq, "--api-url") != 0) continue;
    if (eq != std::string::npos) {
      next.APIURL = w.substr(eq + 1);
    } else if (i + 1 < words.size()) {
      next.APIURL = words[++i];
    }
  }
  if (next.APIURL.empty()) {
    return Error("no API URL stored; pass --api-url " + std::string(client::kExampleAPIURL));
  }
  std::string email = TRY(prompt("Email: "));
  std::string password = TRY(promptSecret("Password: "));

  client::Client api = client::New(next.APIURL, "");  // a stored token is never sent with a sign-in
  auto creds = api.LoginWithCode(ctx, email, password, "");
  // The first attempt carries an empty code; only this answer leads to a second prompt and a
  // single retry.
  if (!creds && apiCode(creds.error()) == "totp_required") {
    say("This account has a second factor.\n");
    std::string code = TRY(prompt("Authenticator or recovery code: "));
    creds = api.LoginWithCode(ctx, email, password, code);
  }
  if (!creds) return creds.error();

  next.Token = creds->Token;
  if (next.Org.empty() && !creds->Orgs.empty()) next.Org = creds->Orgs.front().Slug;
  // Saving comes before the assignment to cfg, so a failed save leaves the caller's settings as
  // they were.
  TRY(next.Save());
  cfg = next;
  say("Logged in as " + creds->User.Email + ".\n");
  if (!cfg.Org.empty()) say("Default organization: " + cfg.Org + "\n");
  return {};
}

Result<void> logout(const support::Context& ctx, client::Config& cfg) {
  if (cfg.Token.empty()) return Error("not logged in");
  // The result is held rather than returned at once, so the local token is cleared even when the
  // call fails.
  auto call = client::New(cfg.APIURL, cfg.Token).Logout(ctx);
  cfg.Token.clear();
  TRY(cfg.Save());
  // A 401 means the server already rejects the token, so it counts as logged out.
  if (call || apiStatus(call.error()) == 401) {
    say("Logged out.\n");
    return {};
  }
  return support::Wrap("the local token was cleared, but the server was not reached", call.error());
}

Result<void> whoami(const support::Context& ctx, client::Config& cfg) {
  client::MeResponse me = TRY(client::New(cfg.APIURL, cfg.Token).Me(ctx));
  say(me.User.Email + " (" + me.User.DisplayName + ")\n\n");
  auto t = table({"ORGANIZATION", "PLAN", "ROLE"});
  for (const auto& o : me.Orgs) {
    row(t, {o.Slug == cfg.Org ? o.Slug + " (default)" : o.Slug, o.Plan, o.Role});
  }
  return t.Flush();
}

Result<void> org(const support::Context& ctx, client::Config& cfg, const Words& words, const globalFlags& flags) {
  if (!words.empty() && words[0] == "use") {
    if (words.size() < 2) return Error("usage: tarvolin org use SLUG");
    // The slug is stored without asking the server whether it exists.
    cfg.Org = words[1];
    TRY(cfg.Save());
    say("Default organization is now " + cfg.Org + ".\n");
    return {};
  }
  auto orgs = TRY(client::New(cfg.APIURL, cfg.Token).ListOrgs(ctx));
  if (flags.json) return printJSON(orgs);
  auto t = table({"SLUG", "NAME", "PLAN", "ROLE"});
  for (const auto& o : orgs) row(t, {o.Slug, o.Name, o.Plan, o.Role});
  return t.Flush();
}

}  // namespace cli
