// The zone rules that Windows' local time stands on, checked against the C
// library's own zones here: the same TZ must give the same wall clock and
// name on both systems.
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>

#include "support/time.h"
#include "local_zone.h"
#include "zone_cases.h"

namespace support {
namespace {

class ZoneRuleTest : public LocalZoneTest {
 protected:
  // The C library's offset and name at an instant.
  struct Local {
    long offset;
    std::string name;
    bool operator==(const Local&) const = default;
    friend void PrintTo(const Local& l, std::ostream* os) { *os << l.name << " " << l.offset; }
  };
  static Local Libc(int64_t t) {
    const time_t secs = static_cast<time_t>(t);
    struct tm tm{};
    localtime_r(&secs, &tm);
    return {tm.tm_gmtoff, tm.tm_zone != nullptr ? tm.tm_zone : ""};
  }
  static Local Ours(const ZoneRule& rule, int64_t t) {
    const ZoneTime zt = ZoneAt(rule, t);
    return {zt.offset, rule.NameAt(zt)};
  }

  // Walks a year in steps, and to the second around every change the C
  // library makes, comparing the two. Returns the changes seen.
  static int CompareYear(const std::string& tz, int year) {
    Zone(tz.c_str());
    const ZoneRule rule = ZoneForTZ(tz);
    const int64_t from = ParseRFC3339(std::to_string(year) + "-01-01T00:00:00Z")->unix_seconds;
    const int64_t to = from + 366 * 86400;
    constexpr int64_t kStep = 3 * 3600;
    int changes = 0;
    for (int64_t t = from; t < to; t += kStep) {
      Local here = Libc(t);
      EXPECT_EQ(Ours(rule, t), here) << tz << " at " << FormatRFC3339(FromUnix(t));
      if (Libc(t + kStep) == here) continue;
      // The change lies in (t, t + kStep]: find its second.
      int64_t lo = t, hi = t + kStep;
      while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        (Libc(mid) == here ? lo : hi) = mid;
      }
      ++changes;
      EXPECT_EQ(Ours(rule, lo), Libc(lo)) << tz << " just before " << FormatRFC3339(FromUnix(hi));
      EXPECT_EQ(Ours(rule, hi), Libc(hi)) << tz << " at the change " << FormatRFC3339(FromUnix(hi));
    }
    return changes;
  }
};

TEST_F(ZoneRuleTest, TheSharedYearShowsTheSameTextAsTheCLibrary) {
  for (const zone_cases::Case& c : zone_cases::kYear2024) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.instant);
    Zone(c.tz);
    EXPECT_EQ(FormatRFC822Local(*ParseRFC3339(c.instant)), c.rfc822);
  }
}

TEST_F(ZoneRuleTest, EveryZoneOfTheTableKeepsTheCLibrarysTime) {
  // Each zone's current rule against its whole zoneinfo file, in a year
  // that every rule of the table covers.
  std::string names;
  for (const char* tz : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "UTC", "Asia/Kolkata",
                         "Europe/Dublin", "America/Nuuk", "Australia/Lord_Howe", "Pacific/Chatham", "Asia/Tehran",
                         "America/Santiago", "Factory", "US/Eastern"}) {
    SCOPED_TRACE(tz);
    ASSERT_TRUE(IANAZoneRule(tz).has_value());
    CompareYear(tz, 2027);
  }
  EXPECT_FALSE(IANAZoneRule("Europe/Nowhere").has_value());
  EXPECT_FALSE(IANAZoneRule("posix/Europe/Berlin").has_value());
  EXPECT_FALSE(IANAZoneRule("europe/berlin").has_value());
}

TEST_F(ZoneRuleTest, POSIXStringsReadAsTheCLibraryReadsThem) {
  struct Case {
    const char* tz;
    int changes;  // in 2024
  };
  static constexpr Case kCases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2},
      {"<+0330>-3:30", 0},
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", 2},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 2},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 2},  // summer is the standard time
      {"EST5EDT,J60/2,J300", 2},
      {"EST5EDT,59,299", 2},
      {"CET-1CEST,M3.5.0/-1,M10.5.0/27", 2},
      {"ABC+1:30:15", 0},
      {"ABC-1DEF,M3.5.0", 2},
      // What the library makes of text it cannot read.
      {"Europe", 0},
      {"Mars/Base", 0},
      {"A", 0},
      {"ABC", 0},
      {"ABC-25", 0},
      {"ABC-1 ", 0},
      {"ABC-1,M3.5.0,M10.5.0", 2},
      {"CET-1CEST,X", 0},
      {"CET-1CEST,M3.5.0,X", 2},
      {"ABC-1DEF,,M3.5.0", 0},
      {"JST-9", 0},
      {":Asia/Tokyo", 0},
      // Numbers of any length are read whole, kept as %hu keeps them.
      {"ABC1234567", 0},
      {"ABC65536", 0},
      {"ABC65559", 0},
      {"ABC99999999999999999999999", 0},
      {"ABC1DEF,M3.2.0/1234567,M11.1.0", 2},
      {"ABC1DEF,M3.2.0/99999999999999999999999,M11.1.0/65538", 2},
      {"ABC1DEF,1234567,M11.1.0", 2},
      {"ABC1DEF,J99999999999999999999,M11.1.0", 0},
      {"ABC1DEF,M65539.2.0,M11.65537.0", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    EXPECT_EQ(CompareYear(c.tz, 2024), c.changes);
  }
}

TEST_F(ZoneRuleTest, ASummerTimeWithoutDatesChangesOnTheDaysOfPosixrules) {
  // The C library moves posixrules' own changes by the difference of the
  // offsets, in its own way; the days are New York's, the hours differ. The
  // table's rule keeps the days: summer time from the second Sunday of March
  // to the first Sunday of November.
  for (const char* tz : {"CET-1CEST", "CET-1CEST-3", "ABC-1DEF,", "ABC+3DEF", "UTC0XYZ"}) {
    SCOPED_TRACE(tz);
    Zone(tz);
    const ZoneRule rule = ZoneForTZ(tz);
    for (const char* day : {"2024-03-09T12:00:00Z", "2024-03-11T12:00:00Z", "2024-07-01T12:00:00Z",
                            "2024-11-02T12:00:00Z", "2024-11-04T12:00:00Z", "2024-12-31T12:00:00Z"}) {
      const int64_t t = ParseRFC3339(day)->unix_seconds;
      EXPECT_EQ(Ours(rule, t), Libc(t)) << day;
    }
  }
}

TEST(ZoneRule, NumericNamesAsZoneinfoWritesThem) {
  EXPECT_EQ(NumericZoneName(3600), "+01");
  EXPECT_EQ(NumericZoneName(-3 * 3600), "-03");
  EXPECT_EQ(NumericZoneName(5 * 3600 + 30 * 60), "+0530");
  EXPECT_EQ(NumericZoneName(-(9 * 3600 + 30 * 60)), "-0930");
  EXPECT_EQ(NumericZoneName(0), "+00");
}

}  // namespace
}  // namespace support
