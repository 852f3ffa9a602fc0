#include "client/config.h"

#include <cstdlib>

#include "support/atomic_file.h"
#include "support/env.h"
#include "support/file.h"
#include "support/text.h"

namespace client {

using support::Result;
using support::Wrap;

namespace {


// Whether Windows keeps the name for a device: CON, PRN, AUX, NUL, COM1 to
// COM9 and LPT1 to LPT9 in any case, also before an extension
// ("con.work.json" is the console too).
bool deviceName(std::string_view name) {
  const std::string stem = support::ToLower(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// TARVOLIN_PROFILE: "" when unset or empty, else a name that is safe as a
// file name in every system's folder.
Result<std::string> profileName() {
  std::string name = support::Getenv("TARVOLIN_PROFILE");
  bool ok = !name.starts_with('.');
  for (char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.');
  }
  if (!ok) {
    return support::Error("TARVOLIN_PROFILE: " + support::Quote(name) +
                          " is not a profile name; use letters, digits, '-', '_' and '.', not starting with '.'");
  }
  // Refused on every system, so that a name means the same file everywhere.
  if (deviceName(name)) {
    return support::Error("TARVOLIN_PROFILE: " + support::Quote(name) +
                          " is a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9); "
                          "pick another");
  }
  return name;
}

}  // namespace

Overrides Overrides::FromEnvironment() {
  return Overrides{.APIURL = support::Getenv("TARVOLIN_API_URL"),
                   .Token = support::Getenv("TARVOLIN_TOKEN"),
                   .Org = support::Getenv("TARVOLIN_ORG")};
}

Result<std::string> ConfigPath() {
  std::string profile = TRY(profileName());
  std::string env = support::Getenv("TARVOLIN_CONFIG");
  if (!env.empty()) return env;
  auto dir = support::UserConfigDir();
  if (!dir) return Wrap("locating the user configuration directory", dir.error());
  std::string folder = support::JoinPath(*dir, "tarvolin");
  if (profile.empty()) return support::JoinPath(folder, "config.json");
  return support::JoinPath(support::JoinPath(folder, "profiles"), profile + ".json");
}

Result<Config> LoadConfig() {
  Config cfg;
  cfg.env = Overrides::FromEnvironment();
  TRY(profileName());
  auto located = ConfigPath();
  // A run given its URL and token needs no file, nor a folder to find one in
  // (a CI machine without a home folder).
  if (!located && !cfg.env.APIURL.empty() && !cfg.env.Token.empty()) return cfg;
  std::string path = TRY(std::move(located));
  auto bytes = support::ReadRegularFile(path);
  if (!bytes && support::IsNotFound(bytes.error())) {
    cfg.path = path;
    return cfg;
  }
  if (!bytes) return Wrap("reading " + path, bytes.error());
  if (auto r = support::json::DecodeString(*bytes, cfg); !r) {
    return Wrap(path + " is not valid JSON", r.error());
  }
  cfg.path = path;
  return cfg;
}

Result<void> Config::Save() {
  if (path.empty()) path = TRY(ConfigPath());
  const std::string dir = support::DirName(path);
  if (auto r = support::MkdirAll(dir, 0700); !r) return Wrap("creating " + dir, r.error());
  auto text = support::json::Encode(*this, 2);
  if (!text) return Wrap("encoding the configuration", text.error());
  text->push_back('\n');
  // The token is in there: the temporary file is private from the start, a
  // stale one or a link planted at its name is removed, never followed. No
  // flush: a lost update of this file costs a sign-in, not a host.
  const std::string tmp = path + ".tmp";
  return support::WriteFileAtomic(path, *text,
                                  {
                                      .temp = support::TempName::Fixed(support::BaseName(tmp)),
                                      .mode = 0600,
                                      .sync = false,
                                      .messages = support::AtomicMessages::WriteThenReplace(tmp, path),
                                      .name_calls = false,
                                  });
}

}  // namespace client
