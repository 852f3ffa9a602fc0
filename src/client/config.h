// The client's configuration file: API URL, bearer token and default
// organisation, kept between runs in one small JSON file per user (or per
// profile). Where the file is, and the values that take the place of the
// file's for one run without ever being written to it, come from the
// program's settings (TARVOLIN_CONFIG, TARVOLIN_PROFILE, TARVOLIN_API_URL,
// TARVOLIN_TOKEN and TARVOLIN_ORG), which the front end reads:
//
//   client::Config cfg = TRY(client::LoadConfig(where, overrides));
//   TRY(cfg.CheckCredentials());  // before the token is sent anywhere
//   client::Client api = client::New(cfg.UseAPIURL(), cfg.UseToken());
//   cfg.Org = "acme";  // the file's own value
//   TRY(cfg.Save());   // writes api_url, token and org as the file had them
#pragma once

#include <string>
#include <string_view>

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

struct Config {
  std::string APIURL;  // stored exactly as typed; the client trims it
  std::string Token;
  std::string Org;
  std::string path;  // the file this record was loaded from and is saved to
  Overrides env{};   // held for the run, never written
  Location where{};  // where Save looks for the file when `path` is empty
  static constexpr auto kFields =
      support::json::Fields(support::json::Field("api_url", &Config::APIURL),
                            support::json::Field("token", &Config::Token, support::json::kOmitEmpty),
                            support::json::Field("org", &Config::Org, support::json::kOmitEmpty));

  // The values a command works with: the environment's where it sets one,
  // else the file's. login, logout and org use work on the file's own.
  const std::string& UseAPIURL() const { return env.APIURL.empty() ? APIURL : env.APIURL; }
  const std::string& UseToken() const { return env.Token.empty() ? Token : env.Token; }
  const std::string& UseOrg() const { return env.Org.empty() ? Org : env.Org; }

  // A token goes only to its own installation. TARVOLIN_TOKEN is taken
  // only together with TARVOLIN_API_URL; TARVOLIN_API_URL alone only when
  // the file holds no token, or holds it for the same URL (as a client
  // sends to it: trailing "/" aside). Otherwise an error that names both
  // variables, to be reported before any request carries a token.
  support::Result<void> CheckCredentials() const;

  // Writes the record to `path` (or the default location), replacing the file
  // in one rename through PATH.tmp, which is removed again when that fails.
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
