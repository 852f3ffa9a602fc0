// Local time on Windows: a TZ holding an IANA zone or a POSIX rule shows
// the same text as the GNU C library shows on Linux (the same cases run
// there, tests/support/time_zone_test.cc), and Windows' own zone of each
// place shows the same text with the zone's usual abbreviation.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/time.h"
#include "support/time_zone.h"
#include "support/win32.h"
#include "support/zone_cases.h"

namespace {

// Sets TZ for one test and clears it afterwards.
class TimeWindows : public ::testing::Test {
 protected:
  void TearDown() override { _putenv_s("TZ", ""); }
};

TEST_F(TimeWindows, TZNamesTheZoneAsOnLinux) {
  for (const zone_cases::Case& c : zone_cases::kYear2024) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.instant);
    _putenv_s("TZ", c.tz);
    auto t = support::ParseRFC3339(c.instant);
    ASSERT_TRUE(t);
    EXPECT_EQ(support::FormatRFC822Local(*t), c.rfc822);
  }
}

TEST_F(TimeWindows, WindowsZonesShowTheUsualAbbreviations) {
  // The system's zone goes through the same code with the rules Windows
  // keeps for it; here each case's Windows zone is asked for by name.
  for (const zone_cases::Case& c : zone_cases::kYear2024) {
    SCOPED_TRACE(std::string(c.windows_key) + " " + c.instant);
    auto t = support::ParseRFC3339(c.instant);
    ASSERT_TRUE(t);
    std::tm tm{};
    std::string zone;
    ASSERT_TRUE(support::WindowsZoneTime(c.windows_key, t->unix_seconds, tm, zone));
    char text[64];
    std::strftime(text, sizeof text, "%d %b %y %H:%M ", &tm);
    EXPECT_EQ(text + zone, c.rfc822);
  }
  std::tm tm{};
  std::string zone;
  EXPECT_FALSE(support::WindowsZoneTime("Nowhere Standard Time", 0, tm, zone));
}

TEST_F(TimeWindows, WithoutTZTheSystemsZoneShowsItsAbbreviation) {
  _putenv_s("TZ", "");
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  ASSERT_NE(GetDynamicTimeZoneInformation(&info), TIME_ZONE_ID_INVALID);
  const std::string key = support::win32::Narrow(info.TimeZoneKeyName);
  SCOPED_TRACE(key);
  for (const char* instant : {"2024-01-15T12:00:00Z", "2024-07-15T12:00:00Z"}) {
    auto t = support::ParseRFC3339(instant);
    ASSERT_TRUE(t);
    const std::string shown = support::FormatRFC822Local(*t);
    std::tm tm{};
    std::string zone;
    ASSERT_TRUE(support::WindowsZoneTime(key, t->unix_seconds, tm, zone));
    char text[64];
    std::strftime(text, sizeof text, "%d %b %y %H:%M ", &tm);
    EXPECT_EQ(shown, text + zone);
    // "CET" or "+03", never "W. Europe Standard Time".
    EXPECT_EQ(zone.find(' '), std::string::npos) << zone;
  }
}

TEST_F(TimeWindows, POSIXRulesAndTheirNames) {
  struct Case {
    const char* tz;
    const char* instant;
    const char* rfc1123;
  };
  static constexpr Case kCases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-12-31T23:30:00-05:00", "Wed, 01 Jan 2025 05:30:00 CET"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-07-15T12:00:00Z", "Mon, 15 Jul 2024 14:00:00 CEST"},
      // A summer time without dates takes posixrules' days (the second
      // Sunday of March), as the GNU C library does.
      {"CET-1CEST", "2024-03-09T12:00:00Z", "Sat, 09 Mar 2024 13:00:00 CET"},
      {"CET-1CEST", "2024-03-11T12:00:00Z", "Mon, 11 Mar 2024 14:00:00 CEST"},
      {"<+0330>-3:30", "2024-07-15T12:00:00Z", "Mon, 15 Jul 2024 15:30:00 +0330"},
      {":Asia/Tokyo", "2024-07-15T12:00:00Z", "Mon, 15 Jul 2024 21:00:00 JST"},
      // What cannot be read is UTC under the name read so far.
      {"Mars/Base", "2024-07-15T12:00:00Z", "Mon, 15 Jul 2024 12:00:00 Mars"},
      // Long numbers are read whole; an offset past 24 hours is 24.
      {"ABC1234567", "2024-07-15T12:00:00Z", "Sun, 14 Jul 2024 12:00:00 ABC"},
      {"ABC1DEF,M3.2.0/1234567,M11.1.0", "2024-07-15T12:00:00Z", "Mon, 15 Jul 2024 12:00:00 DEF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.instant);
    _putenv_s("TZ", c.tz);
    auto t = support::ParseRFC3339(c.instant);
    ASSERT_TRUE(t);
    EXPECT_EQ(support::FormatRFC1123Local(*t), c.rfc1123);
  }
}

}  // namespace
