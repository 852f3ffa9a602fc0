// The program's settings: every TARVOLIN_* environment variable it reads,
// declared once in one table (settings.cc) of rows shaped like the options'
// (options.h): the variable's name, the member of Settings it fills, how its
// text reads, the error for a text that does not read, whom that error
// stops, and its entry in the manual page. Main reads them once at start,
// and run hands the value down: to the client (where the file is; the URL,
// token and organisation for the run; the retries), to the HTTP layer (the
// extra roots, the trace) and to attach-node (the same). Nothing below the
// front end reads one.
//
//   Settings s = ReadSettings(support::Getenv);
//   TRY(s.Check(Stops::kClient));  // before the configuration is read
//   client::Config cfg = TRY(client::LoadConfig(s.location(), s.overrides()));
//   std::string token = TRY(cfg.TokenInUse(ctx));
//   client::Client api = client::New(cfg.UseAPIURL(), token, s.http());
//
// Adding a setting takes three things: a member of Settings; its row in
// kSettings, whose name, reader, error and manual line the completions'
// heading, the manual page's ENVIRONMENT entries and its check all take
// from there; and its use where run hands the value down. A variable that
// is unset or empty leaves its member at the default.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/client.h"
#include "client/config.h"
#include "support/error.h"

namespace cli {

// A length of time and the text it was given as ("15m").
struct Duration {
  std::chrono::nanoseconds length{};
  std::string text;
};

// Which commands a value that does not read stops (help never is).
enum class Stops {
  kClient,   // the commands that read the configuration file, before they read it
  kSending,  // every command that may send a request, attach-node included
};

struct Settings {
  std::string configFile;               // TARVOLIN_CONFIG
  std::string profile;                  // TARVOLIN_PROFILE
  std::string apiURL;                   // TARVOLIN_API_URL
  std::string token;                    // TARVOLIN_TOKEN
  std::string org;                      // TARVOLIN_ORG
  std::string caFile;                   // TARVOLIN_CA_FILE
  std::string debug;                    // TARVOLIN_DEBUG: "api" or ""
  std::string exitCodes;                // TARVOLIN_EXIT_CODES
  std::string errorFormat;              // TARVOLIN_ERROR_FORMAT: "json", "text" or ""
  std::optional<int64_t> retry;         // TARVOLIN_RETRY: 0 to 10
  std::optional<Duration> waitTimeout;  // TARVOLIN_WAIT_TIMEOUT: above zero
  std::string credentials;              // TARVOLIN_CREDENTIALS: "file", "keyring" or ""

  // A value that did not read: its variable, the error naming it, and whom
  // it stops.
  struct Refusal {
    std::string_view name;
    Stops stops;
    support::Error error;
  };
  std::vector<Refusal> refused;

  // The first error, in the table's order, of a value that stops these
  // commands.
  support::Result<void> Check(Stops stops) const;
  // Whether the variable's value was refused.
  bool Refused(std::string_view name) const;

  // What the client and the HTTP layer are handed.
  client::Location location() const { return {.File = configFile, .Profile = profile}; }
  client::Overrides overrides() const { return {.APIURL = apiURL, .Token = token, .Org = org}; }
  client::HTTPConfig http() const { return {.ExtraRoots = caFile, .Trace = debug == "api"}; }
  int retries() const { return static_cast<int>(retry.value_or(0)); }
  bool detailedExitCodes() const { return exitCodes == "detailed"; }
  // Whether login keeps the token in the system's keyring.
  bool keyringCredentials() const { return credentials == "keyring"; }
  bool jsonErrors() const { return errorFormat == "json"; }
};

// What a setting fills: a text, a whole number or a length of time.
using SettingMember =
    std::variant<std::string Settings::*, std::optional<int64_t> Settings::*, std::optional<Duration> Settings::*>;

// One setting: its variable, the member it fills, whether a text reads
// (null: any text that the member's kind reads, which for a number is a
// decimal integer and for a length of time a Go-style duration), the error
// for one that does not (%q stands for the text, quoted), whom that error
// stops, and its entry in the manual page's ENVIRONMENT (scdoc, one line).
struct Setting {
  std::string_view name;
  SettingMember member;
  bool (*reads)(std::string_view text) = nullptr;
  std::string_view bad = {};
  Stops stops = Stops::kClient;
  std::string_view manual = {};
};

// Every setting, in the order the completions and the manual page list them.
std::span<const Setting> SettingsTable();

// Reads every row's variable through `getenv` (which answers "" for one
// that is unset); a value that does not read leaves the member as it was
// and is kept in `refused`.
Settings ReadSettings(const std::function<std::string(const char*)>& getenv);

// The manual page's entries for the settings, as scdoc text: "*NAME*", then
// the row's line indented by a tab, then a blank line, for each row.
std::string ManualEntries();

// The payload that marks a failure of a command whose requests carried the
// token of TARVOLIN_TOKEN: the sign-in hint then names the variable.
struct EnvironmentToken {};

}  // namespace cli
