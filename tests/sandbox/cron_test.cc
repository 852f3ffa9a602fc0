/*
 * Checks the timetable parser, the search for the next run and the zone loader directly, with no
 * sandbox started. One table feeds an expression, a zone and an instant through ParseCron,
 * LoadZone and NextRun in that order and compares the formatted result. The other feeds ParseCron
 * text it must refuse and compares the whole message. Times cross the first table as RFC 3339
 * text, so an expected value pins the zone offset as well as the instant.
 */
#include "sandbox/cron.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// A malformed time in a table is reported as a failure of its own; the zero Time returned then
// lets the case run on instead of reading an empty optional.
support::Time at(const char* rfc3339) {
  auto t = support::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(support::Time{});
}

// The start is given in UTC, while the expected run carries the offset that the zone has on that
// day, because the comparison is of text.
struct NextCase {
  const char* expr;
  const char* zone;
  const char* after;
  const char* next;  // "" for a timetable that never comes round
};

constexpr NextCase kNextCases[] = {
    {"0 2 * * *", "Europe/Berlin", "2024-03-01T12:00:00Z", "2024-03-02T02:00:00+01:00"},
    {"*/15 * * * *", "UTC", "2024-03-01T12:07:30Z", "2024-03-01T12:15:00Z"},
    // strictly after: a run due at that very minute is the one after it
    {"0 0 * * *", "UTC", "2024-03-01T00:00:00Z", "2024-03-02T00:00:00Z"},
    {"0 0 * * *", "UTC", "2024-03-01T00:00:59.9Z", "2024-03-02T00:00:00Z"},
    {"@daily", "UTC", "2024-03-01T12:00:00Z", "2024-03-02T00:00:00Z"},
    {"@hourly", "UTC", "2024-03-01T12:00:00Z", "2024-03-01T13:00:00Z"},
    {"@weekly", "UTC", "2024-03-01T12:00:00Z", "2024-03-03T00:00:00Z"},
    {"@MONTHLY", "UTC", "2024-03-01T12:00:00Z", "2024-04-01T00:00:00Z"},
    {"@yearly", "UTC", "2024-03-01T12:00:00Z", "2025-01-01T00:00:00Z"},
    {"30 9 * * mon-fri", "Europe/Berlin", "2024-03-01T09:00:00Z", "2024-03-04T09:30:00+01:00"},
    {"0 12 * * 7", "UTC", "2024-03-01T12:00:00Z", "2024-03-03T12:00:00Z"},
    {"5-10/5 * * * *", "UTC", "2024-03-01T12:06:00Z", "2024-03-01T12:10:00Z"},
    {"50/5 * * * *", "UTC", "2024-03-01T12:56:00Z", "2024-03-01T13:50:00Z"},
    {"0 9 * jan,JUL *", "UTC", "2024-03-01T12:00:00Z", "2024-07-01T09:00:00Z"},
    // both day fields restricted: either one will do (the 13th, a Wednesday)
    {"0 0 13 * 5", "UTC", "2024-03-09T12:00:00Z", "2024-03-13T00:00:00Z"},
    // one restricted with a step still starts with "*": both must hold
    {"0 0 */10 * 5", "UTC", "2024-03-01T12:00:00Z", "2024-05-31T00:00:00Z"},
    {"0 0 29 2 *", "UTC", "2024-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
    {"0 0 31 4 *", "UTC", "2024-03-01T00:00:00Z", ""},
    {"0 9 * * *", "America/New_York", "2024-03-01T15:00:00Z", "2024-03-02T09:00:00-05:00"},
    // 02:30 does not happen in Berlin on 31 March 2024: the run is at 03:00 CEST
    {"30 2 * * *", "Europe/Berlin", "2024-03-30T12:00:00Z", "2024-03-31T03:00:00+02:00"},
    {"* 2 * * *", "Europe/Berlin", "2024-03-31T01:00:00Z", "2024-04-01T02:00:00+02:00"},
    // 02:30 happens twice on 27 October 2024: the first time, and once only
    {"30 2 * * *", "Europe/Berlin", "2024-10-26T12:00:00Z", "2024-10-27T02:30:00+02:00"},
    {"30 2 * * *", "Europe/Berlin", "2024-10-27T00:30:00Z", "2024-10-28T02:30:00+01:00"},
};

TEST(Cron, NextRun) {
  for (const NextCase& c : kNextCases) {
    SCOPED_TRACE(std::string(c.expr) + " in " + c.zone + " after " + c.after);
    auto cron = ParseCron(c.expr);
    ASSERT_TRUE(cron.has_value()) << cron.error().Message();
    auto zone = LoadZone(c.zone);
    ASSERT_TRUE(zone.has_value()) << zone.error().Message();
    std::optional<support::Time> next = NextRun(*cron, *zone, at(c.after));
    // No next run becomes empty text, which is how the table writes a date such as 31 April.
    EXPECT_EQ(next ? support::FormatRFC3339(*next) : "", c.next);
  }
}

struct BadCase {
  const char* expr;
  const char* error;
};

// An error inside a field starts with the field's name and quotes only the part that failed:
// "funday", not "sun-funday".
constexpr BadCase kBadCases[] = {
    {"",
     "a timetable has five fields (minute hour day month weekday), such as \"0 2 * * *\", or is a shorthand "
     "such as @daily; got \"\""},
    {"* * * *",
     "a timetable has five fields (minute hour day month weekday), such as \"0 2 * * *\", or is a "
     "shorthand such as @daily; got \"* * * *\""},
    {"60 * * * *", "minute: 60 is not between 0 and 59"},
    {"* 24 * * *", "hour: 24 is not between 0 and 23"},
    {"* * 0 * *", "day of month: 0 is not between 1 and 31"},
    {"* * * 13 *", "month: 13 is not between 1 and 12"},
    {"* * * * 8", "day of week: 8 is not between 0 and 7"},
    {"* * * * sun-funday", "day of week: \"funday\" is not a number"},
    {"10-5 * * * *", "minute: the range \"10-5\" runs backwards"},
    {"*/0 * * * *", "minute: the step \"0\" is not a whole number above 0"},
    {"1,,2 * * * *", "minute: an empty item in \"1,,2\""},
    {"@reboot",
     "\"@reboot\" is not a shorthand this installation knows: use @yearly, @monthly, @weekly, @daily "
     "or @hourly"},
};

// Messages are compared in full, so rewording one in the parser means changing the table too.
TEST(Cron, RefusesWhatItCannotRead) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.expr);
    auto cron = ParseCron(c.expr);
    ASSERT_FALSE(cron.has_value());
    EXPECT_EQ(cron.error().Message(), c.error);
  }
}

// "/etc/localtime" exists on many hosts, so refusal must not depend on whether a file can be
// found. The message is the same for a path as for a zone nobody has heard of.
TEST(Cron, ZonesComeFromZoneinfoOnly) {
  EXPECT_TRUE(LoadZone("").has_value());
  EXPECT_TRUE(LoadZone("Asia/Tokyo").has_value());
  for (const char* name : {"Mars/Olympus_Mons", "../../etc/passwd", "/etc/localtime", "localtime"}) {
    SCOPED_TRACE(name);
    auto zone = LoadZone(name);
    ASSERT_FALSE(zone.has_value());
    EXPECT_EQ(zone.error().Message(), "unknown time zone \"" + std::string(name) + "\"");
  }
}

}  // namespace
}  // namespace sandbox
