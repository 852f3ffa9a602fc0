#include "cli/settings.h"

#include <algorithm>
#include <type_traits>

#include "cli/options.h"
#include "cli/patience.h"
#include "client/retry.h"

namespace cli {

using support::Result;

namespace {

bool isDigits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The table of settings. A row: the variable, the member of Settings it
// fills, whether a text reads (null: any text of the member's kind), the
// error for one that does not (%q is the text), whom that error stops, and
// the entry in the manual page (scdoc). The completions and the manual page
// list them in this order.
//
// To add one: a member of Settings, a row here, and its use where run
// hands the settings down (in what location(), overrides() or http() give
// the layers below, or through the Invocation's settings, as
// TARVOLIN_CREDENTIALS reaches login). The completions, the manual page and
// its check follow.
constexpr Setting kSettings[] = {
    {"TARVOLIN_CONFIG",
     &Settings::configFile,
     nullptr,
     {},
     Stops::kClient,
     "The path of the configuration file, taken as it is."},
    {"TARVOLIN_PROFILE", &Settings::profile, client::IsProfileName,
     "TARVOLIN_PROFILE: %q is not a profile name; use letters, digits, '-', '_' and '.', not starting with '.', "
     "and no name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)",
     Stops::kClient, "The profile whose file to use (see *SEVERAL INSTALLATIONS*)."},
    {"TARVOLIN_API_URL",
     &Settings::apiURL,
     nullptr,
     {},
     Stops::kClient,
     "The API URL for this run, in place of the file's (see *IN CI*). Without *TARVOLIN_TOKEN* it must be the "
     "file's own URL when the file holds a token: otherwise every command that would send the token fails before "
     "any request."},
    {"TARVOLIN_TOKEN",
     &Settings::token,
     nullptr,
     {},
     Stops::kClient,
     "The token for this run, in place of the file's, taken only together with *TARVOLIN_API_URL* (see *IN CI*): "
     "set alone, every command that would send it fails before any request."},
    {"TARVOLIN_ORG",
     &Settings::org,
     nullptr,
     {},
     Stops::kClient,
     "The default organisation for this run, in place of the file's (see *IN CI*); *--org* still wins."},
    {"TARVOLIN_CA_FILE",
     &Settings::caFile,
     nullptr,
     {},
     Stops::kSending,
     "Extra trusted roots (see *BEHIND AN INTERNAL CERTIFICATE AUTHORITY*)."},
    {"TARVOLIN_DEBUG", &Settings::debug, [](std::string_view t) { return t == "api"; },
     "TARVOLIN_DEBUG: unknown value %q; the one known value is api", Stops::kSending,
     "*api* traces every request (see *SEEING WHAT IS SENT*)."},
    {"TARVOLIN_EXIT_CODES",
     &Settings::exitCodes,
     nullptr,
     {},
     Stops::kClient,
     "*detailed* gives errors and interrupts statuses of their own (see *EXIT STATUS*)."},
    {"TARVOLIN_ERROR_FORMAT", &Settings::errorFormat, [](std::string_view t) { return t == "json" || t == "text"; },
     "TARVOLIN_ERROR_FORMAT must be json or text, not %q", Stops::kSending,
     "*json* writes an error as one JSON object on one line of standard error in place of the error line and its "
     "hint (see *ERRORS AS JSON*); *text*, like unset or empty, the lines."},
    {"TARVOLIN_RETRY", &Settings::retry,
     [](std::string_view t) { return t.size() <= 2 && isDigits(t) && *parseInt(t) <= client::kMaxRetries; },
     "TARVOLIN_RETRY must be a whole number from 0 to 10, not %q", Stops::kClient,
     "How many times a GET request, and so every poll of a wait, is tried again after a connection failure or a "
     "429, 502, 503 or 504 answer: a whole number from 0 to 10 (see *RETRIES AND WAIT LIMITS*). Unset or empty, "
     "nothing is retried."},
    {"TARVOLIN_WAIT_TIMEOUT", &Settings::waitTimeout,
     [](std::string_view t) {
       std::optional<std::chrono::nanoseconds> length = ParseDuration(t);
       return length && *length > std::chrono::nanoseconds::zero();
     },
     "TARVOLIN_WAIT_TIMEOUT must be a duration such as 90s or 15m, not %q", Stops::kClient,
     "How long *build --wait*, *run* and *schedule run* (and *task watch* and *watch build*) watch before they "
     "stop watching: a duration such as _90s_, "
     "_15m_ or _1h30m_ (see *RETRIES AND WAIT LIMITS*). Unset or empty, a watch lasts until the build or task "
     "ends."},
    {"TARVOLIN_CREDENTIALS", &Settings::credentials, [](std::string_view t) { return t == "file" || t == "keyring"; },
     "TARVOLIN_CREDENTIALS must be file or keyring, not %q", Stops::kClient,
     "Where *login* keeps the token: *file* (or unset) in the configuration file, *keyring* in the system's "
     "keyring (see *THE TOKEN IN THE KEYRING*). A file signed in to the keyring stays so whatever the variable "
     "says later, until the next *login*."},
};

// Fills the row's member from a text that reads; false when it does not.
bool fill(const Setting& row, const std::string& text, Settings& out) {
  if (row.reads != nullptr && !row.reads(text)) return false;
  return std::visit(
      [&](auto member) -> bool {
        using T = std::remove_reference_t<decltype(out.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.*member = text;
          return true;
        } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
          out.*member = parseInt(text);
          return (out.*member).has_value();
        } else {
          std::optional<std::chrono::nanoseconds> length = ParseDuration(text);
          if (length) out.*member = Duration{*length, text};
          return length.has_value();
        }
      },
      row.member);
}

}  // namespace

std::span<const Setting> SettingsTable() { return kSettings; }

Settings ReadSettings(const std::function<std::string(const char*)>& getenv) {
  Settings s;
  for (const Setting& row : kSettings) {
    std::string text = getenv(std::string(row.name).c_str());
    if (text.empty() || fill(row, text, s)) continue;
    s.refused.push_back({row.name, row.stops, support::Error(withQuoted(row.bad, text))});
  }
  return s;
}

Result<void> Settings::Check(Stops stops) const {
  for (const Refusal& r : refused) {
    if (r.stops == stops) return r.error;
  }
  return {};
}

bool Settings::Refused(std::string_view name) const {
  return std::any_of(refused.begin(), refused.end(), [name](const Refusal& r) { return r.name == name; });
}

std::string ManualEntries() {
  std::string out;
  for (const Setting& row : kSettings) {
    out += "*" + std::string(row.name) + "*\n\t" + std::string(row.manual) + "\n\n";
  }
  return out;
}

}  // namespace cli
