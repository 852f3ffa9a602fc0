// The system's keyring, where the client can keep an account's token in
// place of the configuration file: the Secret Service on Linux (over the
// D-Bus session bus, through libsecret) and the Credential Manager on
// Windows (a generic credential).
//
// A folder and a library of its own (tv_keyring, below the client, beside
// http): what it reaches is the system's, not the platform's, and the
// client is its one user. libsecret is opened at the first call, as
// libcurl is at the first request, so a command that never asks the keyring
// does not load it and its tree of libraries.
//
//   keyring::Account who{.APIURL = "https://api.example.com", .Email = "dana@example.com"};
//   TRY(keyring::Reach(ctx));  // before the work whose result it will keep
//   TRY(keyring::Store(ctx, who, token));
//   auto token = keyring::Read(ctx, who);
//   if (!token && keyring::FindFailure(token.error()) == keyring::Failure::kNoEntry) ...
//   bool removed = TRY(keyring::Remove(ctx, who));
//
// Nothing here prompts: a collection that is locked, or a keyring that
// would have to ask the person before it takes an entry, is the error
// kLocked, never a dialog that the command waits on. Nothing here falls
// back to a file either; every failure is the caller's to report. The
// secret itself never appears in an error.
//
// What the keyring's own tools show:
//   Linux: an item labelled "tarvolin: <email> at <api url>" in the default
//     collection, with the attributes xdg:schema = "tarvolin.Token",
//     api_url = <api url> and email = <email>;
//   Windows: a generic credential whose target name is that same label and
//     whose user name is the e-mail, persisted for this user on this computer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"

namespace keyring {

// Whose token an entry holds: the API URL and the account's e-mail, each
// compared exactly as given (the caller passes the URL as it sends it).
struct Account {
  std::string APIURL;
  std::string Email;
};

// What kind of failure a keyring error is, found along the cause chain with
// FindFailure. Errors of no kind (a refusal the keyring explains itself) are
// failures all the same.
enum class Failure {
  kUnreachable,  // no keyring to ask: libsecret missing, no D-Bus session bus, no
                 // Secret Service on it; no Credential Manager for this logon session
  kLocked,       // the keyring is locked and cannot be unlocked without a prompt
  kNoEntry,      // the keyring answers but holds no entry for the account
};

// The kind of the first keyring failure along the chain, if there is one.
std::optional<Failure> FindFailure(const support::Error& err);

// "tarvolin: dana@example.com at https://api.example.com": the entry's
// label, which a person sees in the keyring's own tools.
std::string Label(const Account& account);

// Whether there is a keyring to ask (kUnreachable when there is none),
// without touching any entry: a check before work that would be lost when
// Store then fails. A locked keyring answers this too.
support::Result<void> Reach(const support::Context& ctx);

// Stores `secret` as the account's entry, replacing the one it had.
support::Result<void> Store(const support::Context& ctx, const Account& account, std::string_view secret);

// The account's secret; kNoEntry when the keyring holds none.
support::Result<std::string> Read(const support::Context& ctx, const Account& account);

// Removes the account's entry; false when there was none.
support::Result<bool> Remove(const support::Context& ctx, const Account& account);

}  // namespace keyring
