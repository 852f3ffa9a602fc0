// Timetables of scheduled commands: five-field cron expressions ("30 2 * * 1-5")
// and the @ shorthands (@daily, @hourly, ...), read in a time zone from the
// system's zoneinfo files.
//
//   auto cron = TRY(sandbox::ParseCron("0 2 * * *"));
//   auto zone = TRY(sandbox::LoadZone("Europe/Berlin"));
//   std::optional<support::Time> next = sandbox::NextRun(cron, zone, support::Now());
//
// Fields: minute 0-59, hour 0-23, day of month 1-31, month 1-12 (or JAN-DEC),
// day of week 0-7 (0 and 7 are Sunday, or SUN-SAT). Each field is a list of
// "*", N, N-M, each optionally with "/STEP"; "N/STEP" runs from N to the
// field's end. When both day fields are restricted (neither starts with "*")
// a day matches either of them, otherwise both.
#pragma once

#include <bitset>
#include <optional>
#include <string_view>

#include <cctz/time_zone.h>

#include "support/error.h"
#include "support/time.h"

namespace sandbox {

struct Cron {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;      // 1..31
  std::bitset<13> months;    // 1..12
  std::bitset<7> weekdays;   // 0 = Sunday
  bool any_day = true;       // the day-of-month field starts with "*"
  bool any_weekday = true;   // the day-of-week field starts with "*"
};

// Reads a timetable; the error says which field is wrong and why
// ("hour: 24 is not between 0 and 23").
support::Result<Cron> ParseCron(std::string_view text);

// The zone of that name from /usr/share/zoneinfo (or $TZDIR); "" is UTC.
// Fails with "unknown time zone %q".
support::Result<cctz::time_zone> LoadZone(std::string_view name);

// The first minute strictly after `after` that the timetable names, read in
// `zone`, with the zone's offset kept. A time that the clocks skip runs at
// the moment they skip to; a time that happens twice runs at the first. None
// when the timetable names no time in the next years (February 30th).
std::optional<support::Time> NextRun(const Cron& cron, const cctz::time_zone& zone, support::Time after);

}  // namespace sandbox
