#include "client/config.h"

#include <cstdlib>

#include "support/atomic_file.h"
#include "support/file.h"

namespace client {

using support::Result;
using support::Wrap;

Result<std::string> ConfigPath() {
  const char* env = std::getenv("TARVOLIN_CONFIG");
  if (env != nullptr && *env != '\0') return std::string(env);
  auto dir = support::UserConfigDir();
  if (!dir) return Wrap("locating the user configuration directory", dir.error());
  return support::JoinPath(support::JoinPath(*dir, "tarvolin"), "config.json");
}

Result<Config> LoadConfig() {
  std::string path = TRY(ConfigPath());
  Config cfg;
  auto bytes = support::ReadFile(path);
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
