#include "cli/commands/account.h"

#include <string>

#include "cli/output.h"
#include "cli/prompt.h"
#include "client/client.h"
#include "keyring/keyring.h"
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
  return sep != std::string_view::npos && support::ToLower(url.substr(0, sep)) == "http" &&
         !client::IsLoopbackURL(url);
}

// A keyring that did not take the token at login: what happened, and what
// to do.
Error keyringRefusal(const Error& err, std::string_view done) {
  if (support::IsCanceled(err)) return err;
  std::string advice = "unset TARVOLIN_CREDENTIALS to keep the token in the file";
  if (keyring::FindFailure(err) == keyring::Failure::kLocked)
    advice = "unlock the keyring and log in again, or " + advice;
  return support::WrapAs("keeping the token in the keyring: " + err.Message() + "; " + std::string(done) + advice,
                         err);
}

// Keeps the new sign-in's token where TARVOLIN_CREDENTIALS says: in the
// file, or in the keyring under the URL and the account's e-mail, the file
// then naming the entry and holding no token. A token the keyring did not
// take is revoked at once, so that no session stays open that nothing holds.
Result<void> keepToken(Invocation& in, client::Config& next, const wire::Credentials& creds,
                       const std::string& typed_email) {
  if (!in.settings.keyringCredentials()) {
    next.Token = creds.Token;
    next.Credentials.clear();
    next.Email.clear();
    return {};
  }
  next.Token.clear();
  next.Credentials = client::kInKeyring;
  next.Email = creds.User.Email.empty() ? typed_email : creds.User.Email;
  auto stored = keyring::Store(in.ctx, next.KeyringAccount(), creds.Token);
  if (stored) return {};
  (void)client::New(next.APIURL, creds.Token, in.settings.http()).Logout(in.ctx);
  return keyringRefusal(stored.error(), "the sign-in was undone: ");
}

// After a sign-in is saved over one whose token was in the keyring: that
// entry goes too, unless the new sign-in kept its token in it. One that
// the keyring does not let go is named, for the keyring's own tools.
void forgetReplacedEntry(Invocation& in, const client::Config& before, const client::Config& next) {
  if (!before.InKeyring()) return;
  const keyring::Account old = before.KeyringAccount(), now = next.KeyringAccount();
  if (next.InKeyring() && now.APIURL == old.APIURL && now.Email == old.Email) return;
  if (auto removed = keyring::Remove(in.ctx, old); !removed) {
    sayErr(support::Sanitize("note: the keyring entry \"" + keyring::Label(old) +
                             "\" of the earlier sign-in is left: " + removed.error().Message() +
                             "; remove it with the keyring's own tools") +
           "\n");
  }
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
    sayErr("note: " + support::RedactURLs(support::Sanitize(next.APIURL)) +
           " is plain http: the password and the token will cross the network unencrypted\n");
  }
  // A token for the keyring needs a keyring to go to, before anything is asked.
  if (in.settings.keyringCredentials()) {
    if (auto reached = keyring::Reach(in.ctx); !reached) return keyringRefusal(reached.error(), "");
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

  TRY(keepToken(in, next, *creds, email));
  if (next.Org.empty() && !creds->Orgs.empty()) next.Org = creds->Orgs.front().Slug;
  TRY(next.Save());
  say("Logged in as " + creds->User.Email + ".\n");
  if (!next.Org.empty()) say("Default organization: " + next.Org + "\n");
  forgetReplacedEntry(in, in.cfg, next);
  in.cfg = next;
  return {};
}

Result<void> logout(Invocation& in) {
  noteTokenOverride(in);
  if (!in.cfg.SignedIn()) return Error("not logged in");
  // The stored session, at the stored URL: never a token from the environment.
  const std::string token = TRY(in.cfg.StoredToken(in.ctx));
  auto call = client::New(in.cfg.APIURL, token, in.settings.http()).Logout(in.ctx);
  if (in.cfg.InKeyring()) {
    // The entry goes first: one the keyring does not let go stays named in
    // the file, for another logout.
    const keyring::Account who = in.cfg.KeyringAccount();
    if (auto removed = keyring::Remove(in.ctx, who); !removed) {
      if (support::IsCanceled(removed.error())) return removed.error();
      return support::WrapAs("the keyring entry \"" + keyring::Label(who) +
                                 "\" was not removed: " + removed.error().Message() +
                                 "; the file still names it: run 'tarvolin logout' again once the keyring answers",
                             removed.error());
    }
    in.cfg.Credentials.clear();
    in.cfg.Email.clear();
  }
  in.cfg.Token.clear();
  TRY(in.cfg.Save());
  if (call || client::IsUnauthorized(call.error())) {
    say("Logged out.\n");
    return {};
  }
  return support::Wrap("the local token was cleared, but the server was not reached", call.error());
}

Result<void> printToken(Invocation& in) {
  if (!in.words.empty()) return in.usage();
  const std::string token = TRY(in.cfg.TokenInUse(in.ctx));
  if (token.empty()) return Error("not logged in; run 'tarvolin login'");
  say(token + "\n");
  return {};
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
