#include "client/config.h"

#include "client/client.h"
#include "support/atomic_file.h"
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

}  // namespace

bool IsProfileName(std::string_view name) {
  bool ok = !name.starts_with('.');
  for (char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.');
  }
  // Device names are refused on every system, so that a name means the
  // same file everywhere.
  return ok && !deviceName(name);
}

Result<std::string> ConfigPath(const Location& where) {
  if (!IsProfileName(where.Profile)) return support::Error(support::Quote(where.Profile) + " is not a profile name");
  if (!where.File.empty()) return where.File;
  auto dir = support::UserConfigDir();
  if (!dir) return Wrap("locating the user configuration directory", dir.error());
  std::string folder = support::JoinPath(*dir, "tarvolin");
  if (where.Profile.empty()) return support::JoinPath(folder, "config.json");
  return support::JoinPath(support::JoinPath(folder, "profiles"), where.Profile + ".json");
}

Result<Config> LoadConfig(const Location& where, const Overrides& env) {
  Config cfg;
  cfg.env = env;
  cfg.where = where;
  auto located = ConfigPath(where);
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

keyring::Account Config::KeyringAccount() const { return {.APIURL = std::string(BaseURLOf(APIURL)), .Email = Email}; }

namespace {

// What to do when the keyring did not give the file's token: the file
// names the keyring whatever TARVOLIN_CREDENTIALS says now, so a new
// sign-in is the way back to the file.
std::string advice(const support::Error& err) {
  constexpr std::string_view kToFile =
      "run 'tarvolin login' again with TARVOLIN_CREDENTIALS unset to keep the token in the file";
  switch (keyring::FindFailure(err).value_or(keyring::Failure::kUnreachable)) {
    case keyring::Failure::kNoEntry:
      return "run 'tarvolin login' again: with TARVOLIN_CREDENTIALS=keyring to keep the token in the keyring, or "
             "with it unset to keep it in the file";
    case keyring::Failure::kLocked: return "unlock the keyring and try again, or " + std::string(kToFile);
    case keyring::Failure::kUnreachable: break;
  }
  return "run the command where the keyring answers, or " + std::string(kToFile);
}

}  // namespace

Result<std::string> Config::StoredToken(const support::Context& ctx) const {
  if (!InKeyring()) return Token;
  auto token = keyring::Read(ctx, KeyringAccount());
  if (!token && !support::IsCanceled(token.error())) {
    return support::WrapAs("reading the token from the keyring: " + token.error().Message() + "; " +
                               advice(token.error()),
                           token.error());
  }
  return token;
}

Result<std::string> Config::TokenInUse(const support::Context& ctx) const {
  if (!env.Token.empty()) return env.Token;
  return StoredToken(ctx);
}

Result<void> Config::CheckCredentials() const {
  if (!env.Token.empty() && env.APIURL.empty()) {
    return support::Error(
        "TARVOLIN_TOKEN is set without TARVOLIN_API_URL; a token from the environment goes only to the URL set "
        "with it: set TARVOLIN_API_URL too, or unset TARVOLIN_TOKEN");
  }
  if (env.Token.empty() && !env.APIURL.empty() && SignedIn() && BaseURLOf(env.APIURL) != BaseURLOf(APIURL)) {
    return support::Error("TARVOLIN_API_URL is set without TARVOLIN_TOKEN, and the stored token is for " +
                          support::Quote(APIURL) + " (not " + support::Quote(env.APIURL) +
                          "): set TARVOLIN_TOKEN too, or unset TARVOLIN_API_URL");
  }
  return {};
}

Result<void> Config::Save() {
  if (path.empty()) path = TRY(ConfigPath(where));
  const std::string dir = support::DirName(path);
  if (auto r = support::MkdirAll(dir, 0700); !r) return Wrap("creating " + dir, r.error());
  // A token read from the keyring for this run stays there; any other file
  // is written without the keyring's two members, as it always was.
  Config out = *this;
  if (InKeyring()) {
    out.Token.clear();
  } else {
    out.Credentials.clear();
    out.Email.clear();
  }
  auto text = support::json::Encode(out, 2);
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
