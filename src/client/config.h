// The client's configuration file: API URL, bearer token and default
// organisation, kept between runs in one small JSON file per user.
#pragma once

#include <string>

#include "support/error.h"
#include "support/json.h"

namespace client {

struct Config {
  std::string APIURL;  // stored exactly as typed; the client trims it
  std::string Token;
  std::string Org;
  std::string path;  // the file this record was loaded from and is saved to
  static constexpr auto kFields =
      support::json::Fields(support::json::Field("api_url", &Config::APIURL),
                            support::json::Field("token", &Config::Token, support::json::kOmitEmpty),
                            support::json::Field("org", &Config::Org, support::json::kOmitEmpty));

  // Writes the record to `path` (or the default location), replacing the file
  // in one rename through PATH.tmp, which is removed again when that fails.
  support::Result<void> Save();
};

// TARVOLIN_CONFIG when set and not empty, else <user config dir>/tarvolin/config.json.
support::Result<std::string> ConfigPath();

// Loads the file; a missing file gives an empty Config.
support::Result<Config> LoadConfig();

}  // namespace client
