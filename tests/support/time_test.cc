/*
 * Pins how RFC 3339 text becomes a Time and how a Time becomes text again, from exact seconds,
 * nanoseconds and offsets to the wording of parse errors. The tests are tables of literal rows run
 * in a loop, with a trace naming the row that failed. Parsing and formatting are first checked
 * apart against fixed values, then chained in a round trip. The last two tests use a fixture
 * instead, because the local display forms depend on the zone it has set beforehand.
 */
#include "support/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "local_zone.h"

namespace support {
namespace {

// Checks the three parts of a parsed Time separately, so a mistake in the offset cannot be hidden
// by a matching error in the seconds. The first row reads 09:30 at +01:00, which is 08:30 UTC, so
// 1772353800 already has the 3600 taken off.
TEST(ParseRFC3339Test, KeepsInstantFractionAndOffset) {
  struct Case {
    const char* text;
    int64_t unix_seconds;
    // Counts forward from unix_seconds even before 1970. The text 1969-12-31T23:59:59.999Z lies
    // one millisecond before the epoch and is stored as -1 and 999000000, not as 0 and a negative
    // fraction.
    int32_t nanos;
    // Seconds to add to UTC to get the written wall clock, negative west of Greenwich: +05:29 is 5
    // * 3600 + 29 * 60 = 19740, and -07:30 is -27000.
    int32_t offset_seconds;
  };
  static constexpr Case kCases[] = {
      {"2026-03-01T09:30:00.5+01:00", 1772353800, 500000000, 3600},
      {"2024-02-29T23:59:59.123456789-07:30", 1709278199, 123456789, -27000},
      {"1999-12-31T23:59:59Z", 946684799, 0, 0},
      {"1969-12-31T23:59:59.999Z", -1, 999000000, 0},
      {"0001-01-01T00:00:00Z", Time::kZeroUnix, 0, 0},
      {"9999-12-31T23:59:59+00:00", 253402300799, 0, 0},
      {"2024-01-01t00:00:00z", 1704067200, 0, 0},
      // Digits past the ninth are dropped, not rounded.
      {"2024-01-01T00:00:00.1234567899Z", 1704067200, 123456789, 0},
      {"2024-01-01T00:00:00.000000001Z", 1704067200, 1, 0},
      {"2024-01-01T05:29:00+05:29", 1704067200, 0, 19740},
      {"2024-01-01T00:00:00-00:00", 1704067200, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRFC3339(c.text);
    // ASSERT leaves the whole test, so t is not dereferenced without a value, but the rows after a
    // refused one are not run either.
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    EXPECT_EQ(t->unix_seconds, c.unix_seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offset_seconds, c.offset_seconds);
  }
}

TEST(ParseRFC3339Test, RejectsMalformedTextAndBadRanges) {
  // Each row differs from acceptable text in one respect, so a row that starts to parse points at
  // the check that was lost. The row with +024 guards against reading the year with a number
  // parser that takes a sign.
  static constexpr const char* kBad[] = {
      "",
      "2024-01-01",
      "2024-01-01T00:00:00",         // no zone
      "2024-01-01 00:00:00Z",        // space instead of T
      "2024-01-01T00:00:00ZZ",
      "2024-01-01T00:00:00.Z",       // fraction without digits
      "2024-01-01T00:00:00,5Z",
      "2024-01-01T00:00:00+0100",
      "2024-01-01T00:00:00+01",
      "2024-01-01T00:00:00 +01:00",
      "2024-1-01T00:00:00Z",
      "+024-01-01T00:00:00Z",
      "2024-01-01T0a:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-02-30T00:00:00Z",
      "2023-02-29T00:00:00Z",        // not a leap year
      "1900-02-29T00:00:00Z",        // nor is a century not divisible by 400
      "2024-04-31T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:60Z",        // leap seconds are not accepted
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00+01:60",
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    auto t = ParseRFC3339(text);
    ASSERT_FALSE(t.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest. The reason after the prefix is left open, since it varies with
    // the row.
    EXPECT_EQ(t.error().Message().rfind("parsing time \"" + std::string(text) + "\": ", 0), 0u)
        << t.error().Message();
  }
  // A century divisible by 400 is a leap year, the counterpart to the refused 1900 row.
  EXPECT_TRUE(ParseRFC3339("2000-02-29T00:00:00Z").has_value());
  EXPECT_EQ(ParseRFC3339("2024-02-30T00:00:00Z").error().Message(),
            "parsing time \"2024-02-30T00:00:00Z\": day out of range");
}

// The text comes from a server and ends up on the one error line: it is
// quoted, so a line break or a terminal's escape cannot split or steer it.
TEST(ParseRFC3339Test, TheRefusedTextIsQuoted) {
  struct Case {
    // A std::string, not a char pointer, because one row holds a NUL byte. Its length is passed
    // explicitly: 19 characters of date and time, the NUL and the Z make 21, and a pointer alone
    // would end at the NUL.
    std::string text;
    const char* message;
  };
  // The row with day 30 in February also has a stray quote before its Z, and expects the day to be
  // reported, which fixes which of two faults wins.
  const Case kCases[] = {
      {"2024-01-01T00:00:00Z\nerror: forged",
       R"(parsing time "2024-01-01T00:00:00Z\nerror: forged": not in RFC 3339 form)"},
      {"2024-01-01T00:00:00+01:00\r", R"(parsing time "2024-01-01T00:00:00+01:00\r": not in RFC 3339 form)"},
      {"2024-01-01T00:00:00Z\x1b[2J", R"(parsing time "2024-01-01T00:00:00Z\x1b[2J": not in RFC 3339 form)"},
      {"2024-02-30T00:00:00\"Z", R"(parsing time "2024-02-30T00:00:00\"Z": day out of range)"},
      {std::string("2024-01-01T00:00:00\0Z", 21), R"(parsing time "2024-01-01T00:00:00\x00Z": not in RFC 3339 form)"},
  };
  for (const Case& c : kCases) {
    // Traces the escaped message, as the text itself can hold control bytes.
    SCOPED_TRACE(c.message);
    auto t = ParseRFC3339(c.text);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), c.message);
  }
}

TEST(FormatRFC3339Test, DropsTrailingZerosAndKeepsOffset) {
  struct Case {
    Time time;
    const char* text;
  };
  // The expected wall clock is unix_seconds plus offset_seconds: 1704067199 is the last second of
  // 2023, and 60 more give 00:00:59 on New Year's Day. An offset of 59 seconds still moves the
  // clock, yet prints as +00:00, since only whole minutes are written, and not as Z, which stands
  // for an offset of exactly zero.
  const Case kCases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {Time{.unix_seconds = 1772353800, .nanos = 500000000, .offset_seconds = 3600}, "2026-03-01T09:30:00.5+01:00"},
      {Time{.unix_seconds = 1709278199, .nanos = 123456789, .offset_seconds = -27000},
       "2024-02-29T23:59:59.123456789-07:30"},
      {Time{.unix_seconds = 1704067200, .nanos = 1, .offset_seconds = 0}, "2024-01-01T00:00:00.000000001Z"},
      {Time{.unix_seconds = 1704067200, .nanos = 120000000, .offset_seconds = 0}, "2024-01-01T00:00:00.12Z"},
      {Time{.unix_seconds = -1, .nanos = 0, .offset_seconds = 0}, "1969-12-31T23:59:59Z"},
      // An offset that moves the wall clock across a day, month and year.
      {Time{.unix_seconds = 1704067199, .nanos = 0, .offset_seconds = 60}, "2024-01-01T00:00:59+00:01"},
      {Time{.unix_seconds = Time::kZeroUnix, .nanos = 0, .offset_seconds = 19800}, "0001-01-01T05:30:00+05:30"},
      {Time{.unix_seconds = 253402300799, .nanos = 0, .offset_seconds = 0}, "9999-12-31T23:59:59Z"},
      // Years of other widths, and offsets of a hundred hours and more.
      {Time{.unix_seconds = 253402300800, .nanos = 0, .offset_seconds = 0}, "10000-01-01T00:00:00Z"},
      {Time{.unix_seconds = -62167219200, .nanos = 0, .offset_seconds = 0}, "0000-01-01T00:00:00Z"},
      {Time{.unix_seconds = -62167219201, .nanos = 0, .offset_seconds = 0}, "-0001-12-31T23:59:59Z"},
      {Time{.unix_seconds = 0, .nanos = 0, .offset_seconds = -360000}, "1969-12-27T20:00:00-100:00"},
      {Time{.unix_seconds = 0, .nanos = 999999999, .offset_seconds = 59}, "1970-01-01T00:00:59.999999999+00:00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatRFC3339(c.time), c.text);
  }
}

TEST(FormatRFC3339Test, RoundTripsParsedText) {
  // These are already in the form the formatter writes, with no trailing zeros in the fraction and
  // Z for a zero offset; other spellings would not come back unchanged.
  static constexpr const char* kTexts[] = {
      "2026-03-01T09:30:00.5+01:00", "2024-02-29T23:59:59.123456789-07:30",
      "0001-01-01T00:00:00Z",        "1583-10-15T12:00:00-11:59",
      "2038-01-19T03:14:08Z",        "2100-03-01T00:00:00.01+14:00",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(FormatRFC3339(*t), text);
  }
  // Zero offsets, lower-case letters and long fractions come back in the one form.
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("2024-01-01t10:00:00.1000+00:00")), "2024-01-01T10:00:00.1Z");
}

TEST(TimeTest, ZeroValueAndEquality) {
  // A default Time is the start of year 1, not the Unix epoch.
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.unix_seconds, Time::kZeroUnix);
  auto a = *ParseRFC3339("2024-01-01T01:00:00+01:00");
  auto b = *ParseRFC3339("2024-01-01T00:00:00Z");
  EXPECT_TRUE(a.Equal(b));
  // Both are the instant 1704067200, but a keeps an offset of 3600 and b has 0. Equal compares
  // instants, while == also tells the offsets apart.
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a.IsZero());
  // The parentheses around the expected Time are needed: the preprocessor does not group by
  // braces, so the commas would split it into extra macro arguments.
  EXPECT_EQ(FromUnix(5, 7), (Time{.unix_seconds = 5, .nanos = 7, .offset_seconds = 0}));
}

TEST(TimeTest, NowIsCurrentUTC) {
  const time_t before = std::time(nullptr);
  Time now = Now();
  const time_t after = std::time(nullptr);
  EXPECT_GE(now.unix_seconds, before);
  EXPECT_LE(now.unix_seconds, after);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1000000000);
  EXPECT_EQ(now.offset_seconds, 0);
}

TEST_F(LocalZoneTest, DisplayFormsFollowTheLocalZone) {
  struct Case {
    const char* tz;
    const char* instant;
    const char* rfc822;
    const char* rfc1123;
    const char* date_time;
  };
  // The .9 row shows that fractions are cut, not rounded up to the next second. In the last row
  // the POSIX sign runs opposite to the ISO one, so -3:30 is ahead of UTC and 20:00 becomes 23:30.
  static constexpr Case kCases[] = {
      {"Europe/Berlin", "2024-03-01T13:05:09Z", "01 Mar 24 14:05 CET", "Fri, 01 Mar 2024 14:05:09 CET",
       "2024-03-01 14:05"},
      {"Europe/Berlin", "2024-07-15T12:00:00.9Z", "15 Jul 24 14:00 CEST", "Mon, 15 Jul 2024 14:00:00 CEST",
       "2024-07-15 14:00"},
      // The spring switch: 02:00 CET is followed by 03:00 CEST.
      {"Europe/Berlin", "2024-03-31T00:59:59Z", "31 Mar 24 01:59 CET", "Sun, 31 Mar 2024 01:59:59 CET",
       "2024-03-31 01:59"},
      {"Europe/Berlin", "2024-03-31T01:00:00Z", "31 Mar 24 03:00 CEST", "Sun, 31 Mar 2024 03:00:00 CEST",
       "2024-03-31 03:00"},
      // The offset the text was written with does not matter, only the instant.
      {"Europe/Berlin", "2024-12-31T23:30:00-05:00", "01 Jan 25 05:30 CET", "Wed, 01 Jan 2025 05:30:00 CET",
       "2025-01-01 05:30"},
      {"UTC", "2024-03-01T14:05:09+01:00", "01 Mar 24 13:05 UTC", "Fri, 01 Mar 2024 13:05:09 UTC", "2024-03-01 13:05"},
      {"UTC", "0001-01-01T00:00:00Z", "01 Jan 01 00:00 UTC", "Mon, 01 Jan 0001 00:00:00 UTC", "0001-01-01 00:00"},
      {"Asia/Kolkata", "2024-03-01T20:00:00Z", "02 Mar 24 01:30 IST", "Sat, 02 Mar 2024 01:30:00 IST",
       "2024-03-02 01:30"},
      // A zone without a lettered abbreviation shows the numeric one it has.
      {"<+0330>-3:30", "2024-03-01T20:00:00Z", "01 Mar 24 23:30 +0330", "Fri, 01 Mar 2024 23:30:00 +0330",
       "2024-03-01 23:30"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.instant);
    // Must come before the formatters in every pass: they are given only the instant, so a row
    // would otherwise be shown in the previous row's zone.
    Zone(c.tz);
    Time t = At(c.instant);
    EXPECT_EQ(FormatRFC822Local(t), c.rfc822);
    EXPECT_EQ(FormatRFC1123Local(t), c.rfc1123);
    EXPECT_EQ(FormatDateTimeLocal(t), c.date_time);
  }
}

TEST_F(LocalZoneTest, ZeroInstantInAZoneWithHistory) {
  // Before its first transition a zone keeps its local mean time; what matters
  // is that year 1 converts at all and keeps its four digits.
  Zone("Europe/Berlin");
  // Only the hour is fixed here. Berlin's local mean time is less than an hour ahead of UTC, so
  // midnight UTC stays in hour 00 of the same Monday, while the minutes and the zone name are left
  // to the zone data.
  const std::string text = FormatRFC1123Local(Time{});
  EXPECT_EQ(text.rfind("Mon, 01 Jan 0001 00:", 0), 0u) << text;
  EXPECT_EQ(FormatDateTimeLocal(Time{}).rfind("0001-01-01 00:", 0), 0u);
}

}  // namespace
}  // namespace support
