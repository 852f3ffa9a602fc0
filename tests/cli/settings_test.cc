// The table of settings: what each variable's text reads as, what a text
// that does not read does, and the rows' own rules.
#include "cli/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace cli {
namespace {

using namespace std::chrono_literals;

Settings Read(const std::map<std::string, std::string>& env) {
  return ReadSettings([&](const char* name) {
    auto it = env.find(name);
    return it != env.end() ? it->second : std::string();
  });
}

TEST(Settings, UnsetAndEmptyAreTheDefaults) {
  for (std::string value : {"", "unset"}) {
    SCOPED_TRACE(value);
    std::map<std::string, std::string> env;
    if (value.empty()) {
      for (const Setting& row : SettingsTable()) env[std::string(row.name)] = "";
    }
    Settings s = Read(env);
    EXPECT_TRUE(s.refused.empty());
    EXPECT_EQ(s.retries(), 0);
    EXPECT_FALSE(s.waitTimeout);
    EXPECT_FALSE(s.detailedExitCodes());
    EXPECT_FALSE(s.http().Trace);
    EXPECT_EQ(s.http().ExtraRoots, "");
    EXPECT_EQ(s.location().File, "");
    EXPECT_EQ(s.location().Profile, "");
    EXPECT_FALSE(s.overrides().TokenInEffect());
    EXPECT_FALSE(s.keyringCredentials());
  }
}

TEST(Settings, EachKindReads) {
  Settings s = Read({{"TARVOLIN_CONFIG", "/c.json"},
                     {"TARVOLIN_PROFILE", "Prod_2.eu-west"},
                     {"TARVOLIN_API_URL", "https://api.example"},
                     {"TARVOLIN_TOKEN", "tok"},
                     {"TARVOLIN_ORG", "acme"},
                     {"TARVOLIN_CA_FILE", "/roots.pem"},
                     {"TARVOLIN_DEBUG", "api"},
                     {"TARVOLIN_EXIT_CODES", "detailed"},
                     {"TARVOLIN_ERROR_FORMAT", "json"},
                     {"TARVOLIN_RETRY", "10"},
                     {"TARVOLIN_WAIT_TIMEOUT", "1h30m"},
                     {"TARVOLIN_CREDENTIALS", "keyring"}});
  EXPECT_TRUE(s.refused.empty());
  EXPECT_TRUE(s.keyringCredentials());
  EXPECT_FALSE(Read({{"TARVOLIN_CREDENTIALS", "file"}}).keyringCredentials());
  EXPECT_EQ(s.location().File, "/c.json");
  EXPECT_EQ(s.location().Profile, "Prod_2.eu-west");
  EXPECT_EQ(s.overrides().APIURL, "https://api.example");
  EXPECT_EQ(s.overrides().Token, "tok");
  EXPECT_EQ(s.overrides().Org, "acme");
  EXPECT_EQ(s.http().ExtraRoots, "/roots.pem");
  EXPECT_TRUE(s.http().Trace);
  EXPECT_TRUE(s.detailedExitCodes());
  EXPECT_TRUE(s.jsonErrors());
  EXPECT_EQ(s.retries(), 10);
  ASSERT_TRUE(s.waitTimeout);
  EXPECT_EQ(s.waitTimeout->length, 90min);
  EXPECT_EQ(s.waitTimeout->text, "1h30m");
  // A word other than the one that means something is no error for the
  // exit statuses: it is the default.
  EXPECT_FALSE(Read({{"TARVOLIN_EXIT_CODES", "other"}}).detailedExitCodes());
  Settings text = Read({{"TARVOLIN_ERROR_FORMAT", "text"}});
  EXPECT_TRUE(text.refused.empty());
  EXPECT_FALSE(text.jsonErrors());
}

// A text that does not read is kept as an error naming the variable; the
// member stays at its default, and only the commands the row names stop.
TEST(Settings, TextsThatDoNotRead) {
  struct Case {
    const char* name;
    const char* value;
    std::string error;
    Stops stops;
  };
  const Case kCases[] = {
      {"TARVOLIN_RETRY", "11", "TARVOLIN_RETRY must be a whole number from 0 to 10, not \"11\"", Stops::kClient},
      {"TARVOLIN_RETRY", "010", "TARVOLIN_RETRY must be a whole number from 0 to 10, not \"010\"", Stops::kClient},
      {"TARVOLIN_RETRY", "+1", "TARVOLIN_RETRY must be a whole number from 0 to 10, not \"+1\"", Stops::kClient},
      {"TARVOLIN_RETRY", "-1", "TARVOLIN_RETRY must be a whole number from 0 to 10, not \"-1\"", Stops::kClient},
      {"TARVOLIN_WAIT_TIMEOUT", "0s", "TARVOLIN_WAIT_TIMEOUT must be a duration such as 90s or 15m, not \"0s\"",
       Stops::kClient},
      {"TARVOLIN_WAIT_TIMEOUT", "90", "TARVOLIN_WAIT_TIMEOUT must be a duration such as 90s or 15m, not \"90\"",
       Stops::kClient},
      {"TARVOLIN_DEBUG", "API", "TARVOLIN_DEBUG: unknown value \"API\"; the one known value is api", Stops::kSending},
      {"TARVOLIN_CREDENTIALS", "Keyring", "TARVOLIN_CREDENTIALS must be file or keyring, not \"Keyring\"",
       Stops::kClient},
      {"TARVOLIN_ERROR_FORMAT", "JSON", "TARVOLIN_ERROR_FORMAT must be json or text, not \"JSON\"", Stops::kSending},
      {"TARVOLIN_PROFILE", "../x",
       "TARVOLIN_PROFILE: \"../x\" is not a profile name; use letters, digits, '-', '_' and '.', not starting with "
       "'.', and no name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)",
       Stops::kClient},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Settings s = Read({{c.name, c.value}});
    ASSERT_EQ(s.refused.size(), 1u);
    EXPECT_TRUE(s.Refused(c.name));
    auto stopped = s.Check(c.stops);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Message(), c.error);
    EXPECT_FALSE(support::IsUsageError(stopped.error()));
    EXPECT_TRUE(s.Check(c.stops == Stops::kClient ? Stops::kSending : Stops::kClient));
    EXPECT_EQ(s.retries(), 0);
    EXPECT_FALSE(s.waitTimeout);
    EXPECT_FALSE(s.http().Trace);
    EXPECT_FALSE(s.jsonErrors());
    EXPECT_EQ(s.location().Profile, "");
  }
  // Several: the first in the table's order.
  Settings s = Read({{"TARVOLIN_WAIT_TIMEOUT", "soon"}, {"TARVOLIN_RETRY", "x"}});
  EXPECT_EQ(s.Check(Stops::kClient).error().Message(),
            "TARVOLIN_RETRY must be a whole number from 0 to 10, not \"x\"");
}

// Every row is a variable of ours, named once, with an entry for the manual
// page; a row that can refuse a text has the error for it, which names the
// variable and shows the text.
TEST(Settings, EveryRowIsWhole) {
  std::set<std::string_view> names;
  for (const Setting& row : SettingsTable()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.name.starts_with("TARVOLIN_"));
    EXPECT_TRUE(names.insert(row.name).second) << "named twice";
    EXPECT_FALSE(row.manual.empty());
    EXPECT_EQ(row.manual.find('\n'), std::string_view::npos) << "an entry is one line";
    if (row.reads != nullptr) {
      EXPECT_TRUE(row.bad.starts_with(row.name)) << row.bad;
      EXPECT_NE(row.bad.find("%q"), std::string_view::npos) << row.bad;
    }
  }
}

TEST(Settings, ManualEntriesListEveryRowInOrder) {
  std::string entries = ManualEntries();
  size_t at = 0;
  for (const Setting& row : SettingsTable()) {
    std::string entry = "*" + std::string(row.name) + "*\n\t" + std::string(row.manual) + "\n\n";
    EXPECT_EQ(entries.substr(at, entry.size()), entry);
    at += entry.size();
  }
  EXPECT_EQ(at, entries.size());
}

}  // namespace
}  // namespace cli
