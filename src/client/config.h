// The client's configuration file: API URL, bearer token and default
// organisation, kept between runs in one small JSON file per user (or per
// profile). Where the file is, and the values that take the place of the
// file's for one run without ever being written to it, come from the
// program's settings (TARVOLIN_CONFIG, TARVOLIN_PROFILE, TARVOLIN_API_URL,
// TARVOLIN_TOKEN and TARVOLIN_ORG), which the front end reads:
//
//   client::Config cfg = TRY(client::LoadConfig(where, overrides));
//   TRY(cfg.CheckCredentials());  // before the token is sent anywhere
//   std::string token = TRY(cfg.TokenInUse(ctx));  // the keyring asked if need be
//   client::Client api = client::New(cfg.UseAPIURL(), token);
//   cfg.Org = "acme";  // the file's own value
//   TRY(cfg.Save());   // writes api_url, token and org as the file had them
//
// A sign-in may keep its token in the system's keyring instead: the file
// then holds "credentials": "keyring" and the account's "email" in place of
// "token" (a reader that ignores unknown keys sees a file without a token),
// and the entry is keyed by the URL as the client sends to it and that
// e-mail. Save never writes a token into such a file.
#pragma once

#include <string>
#include <string_view>

#include "keyring/keyring.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace client {

// Where the configuration file is.
struct Location {
  std::string File;     // TARVOLIN_CONFIG: a path that wins when not empty
  std::string Profile;  // TARVOLIN_PROFILE: a name IsProfileName accepts, or ""
};

// The values the environment sets for one run: TARVOLIN_API_URL,
// TARVOLIN_TOKEN and TARVOLIN_ORG, each "" when unset or empty.
struct Overrides {
  std::string APIURL;
  std::string Token;
  std::string Org;

  // True when the token takes effect: it comes with its URL.
  bool TokenInEffect() const { return !Token.empty() && !APIURL.empty(); }
};

// The "credentials" of a file whose token is in the system's keyring.
inline constexpr std::string_view kInKeyring = "keyring";

struct Config {
  std::string APIURL;  // stored exactly as typed; the client trims it
  std::string Token;
  std::string Org;
  std::string Credentials{};  // kInKeyring, or "" for a token in the file
  std::string Email{};        // in keyring mode: the account's, half of the entry's key
  std::string path;           // the file this record was loaded from and is saved to
  Overrides env{};            // held for the run, never written
  Location where{};           // where Save looks for the file when `path` is empty
  static constexpr auto kFields =
      support::json::Fields(support::json::Field("api_url", &Config::APIURL),
                            support::json::Field("token", &Config::Token, support::json::kOmitEmpty),
                            support::json::Field("org", &Config::Org, support::json::kOmitEmpty),
                            support::json::Field("credentials", &Config::Credentials, support::json::kOmitEmpty),
                            support::json::Field("email", &Config::Email, support::json::kOmitEmpty));

  // The values a command works with: the environment's where it sets one,
  // else the file's. login, logout and org use work on the file's own.
  const std::string& UseAPIURL() const { return env.APIURL.empty() ? APIURL : env.APIURL; }
  const std::string& UseOrg() const { return env.Org.empty() ? Org : env.Org; }

  // Whether the file's token is in the keyring ("credentials": "keyring"),
  // whatever TARVOLIN_CREDENTIALS says now.
  bool InKeyring() const { return Credentials == kInKeyring; }
  // Whether the file holds a sign-in: a token, or the key of a keyring entry.
  bool SignedIn() const { return !Token.empty() || InKeyring(); }
  // The key of the file's keyring entry: its URL as a client sends to it
  // (trailing "/" removed) and the e-mail.
  keyring::Account KeyringAccount() const;

  // The file's own token: in keyring mode the keyring's entry, read now
  // (a keyring that cannot be reached, is locked or holds no entry is an
  // error that says which, and what to do); else the "token" member.
  support::Result<std::string> StoredToken(const support::Context& ctx) const;
  // The token a command sends: TARVOLIN_TOKEN where it is set (and, by
  // CheckCredentials, with its URL), else StoredToken.
  support::Result<std::string> TokenInUse(const support::Context& ctx) const;

  // A token goes only to its own installation. TARVOLIN_TOKEN is taken
  // only together with TARVOLIN_API_URL; TARVOLIN_API_URL alone only when
  // the file holds no token, or holds it for the same URL (as a client
  // sends to it: trailing "/" aside). Otherwise an error that names both
  // variables, to be reported before any request carries a token.
  support::Result<void> CheckCredentials() const;

  // Writes the record to `path` (or the default location), replacing the file
  // in one rename through PATH.tmp, which is removed again when that fails.
  // In keyring mode the token is left out, whatever the record holds.
  support::Result<void> Save();
};

// Whether a profile name is safe as a file name in every system's folder:
// letters, digits, "-", "_" and ".", not starting with ".", and no name
// Windows keeps for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in
// any case, also before a ".").
bool IsProfileName(std::string_view name);

// The file when set; else, with a profile NAME, <user config
// dir>/tarvolin/profiles/NAME.json; else <user config
// dir>/tarvolin/config.json. A profile that is no profile name is an error.
support::Result<std::string> ConfigPath(const Location& where);

// Loads the file and holds the environment's values; a missing file gives
// an empty Config. With both a URL and a token in `env`, a configuration
// directory that cannot be located is no error either: the Config then has
// no path.
support::Result<Config> LoadConfig(const Location& where, const Overrides& env);

}  // namespace client
