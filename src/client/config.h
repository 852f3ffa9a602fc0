// The client's configuration file: API URL, bearer token and default
// organisation, kept between runs in one small JSON file per user (or per
// profile, with TARVOLIN_PROFILE). For one run, TARVOLIN_API_URL,
// TARVOLIN_TOKEN and TARVOLIN_ORG take the place of the file's values
// without ever being written to it:
//
//   client::Config cfg = TRY(client::LoadConfig());
//   client::Client api = client::New(cfg.UseAPIURL(), cfg.UseToken());
//   cfg.Org = "acme";  // the file's own value
//   TRY(cfg.Save());   // writes api_url, token and org as the file had them
#pragma once

#include <string>

#include "support/error.h"
#include "support/json.h"

namespace client {

// The values the environment sets for one run: TARVOLIN_API_URL,
// TARVOLIN_TOKEN and TARVOLIN_ORG, each "" when unset or empty.
struct Overrides {
  std::string APIURL;
  std::string Token;
  std::string Org;

  static Overrides FromEnvironment();
};

struct Config {
  std::string APIURL;  // stored exactly as typed; the client trims it
  std::string Token;
  std::string Org;
  std::string path;  // the file this record was loaded from and is saved to
  Overrides env{};   // held for the run, never written
  static constexpr auto kFields =
      support::json::Fields(support::json::Field("api_url", &Config::APIURL),
                            support::json::Field("token", &Config::Token, support::json::kOmitEmpty),
                            support::json::Field("org", &Config::Org, support::json::kOmitEmpty));

  // The values a command works with: the environment's where it sets one,
  // else the file's. login, logout and org use work on the file's own.
  const std::string& UseAPIURL() const { return env.APIURL.empty() ? APIURL : env.APIURL; }
  const std::string& UseToken() const { return env.Token.empty() ? Token : env.Token; }
  const std::string& UseOrg() const { return env.Org.empty() ? Org : env.Org; }

  // Writes the record to `path` (or the default location), replacing the file
  // in one rename through PATH.tmp, which is removed again when that fails.
  support::Result<void> Save();
};

// TARVOLIN_CONFIG when set and not empty; else, with TARVOLIN_PROFILE=NAME,
// <user config dir>/tarvolin/profiles/NAME.json; else <user config
// dir>/tarvolin/config.json. A profile name other than letters, digits, "-",
// "_" and "." (not starting with ".") is an error, whichever path wins.
support::Result<std::string> ConfigPath();

// Loads the file and the environment's values; a missing file gives an empty
// Config. With both TARVOLIN_API_URL and TARVOLIN_TOKEN set, a configuration
// directory that cannot be located is no error either: the Config then has
// no path.
support::Result<Config> LoadConfig();

}  // namespace client
