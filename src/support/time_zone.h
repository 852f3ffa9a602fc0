// Time zones as rules: the form of a POSIX TZ string, read as the GNU C
// library reads it, and the offset and name such a rule gives an instant.
// The Windows side of local time (time_windows.cc) stands on it: TZ, an
// IANA zone's current rule from the table built from the system's zoneinfo,
// or the rules Windows keeps for its own zone each year.
//
//   support::ZoneRule berlin = support::ZoneForTZ("Europe/Berlin");  // "CET-1CEST,M3.5.0,M10.5.0/3"
//   support::ZoneTime t = support::ZoneAt(berlin, 1709298300);        // {3600, false}: "CET"
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// What a rule gives one instant.
struct ZoneTime {
  int32_t offset = 0;  // seconds east of UTC
  bool dst = false;
};

// A standard time and, when there is one, a summer time with the two days a
// year on which it begins and ends.
struct ZoneRule {
  // A day of the year, and the time of day of the change on the wall clock
  // it ends (the standard one for the start, the summer one for the end).
  struct Change {
    enum class Kind {
      kJulian1,       // Jn: day 1..365, February 29 never counted
      kJulian0,       // n: day 0..365, February 29 counted
      kMonthWeekDay,  // Mm.w.d: weekday d (0 Sunday) of week w (5: the last) of month m
    };
    Kind kind = Kind::kJulian0;
    int day = 0;
    int month = 0;
    int week = 0;
    int32_t time = 0;  // seconds after midnight; may be negative or past a day
  };

  std::string std_name;
  int32_t std_offset = 0;  // seconds east of UTC
  // Whether the changes are computed; summer time may still be absent
  // from a year, or last all of it.
  bool has_dst = false;
  std::string dst_name;
  int32_t dst_offset = 0;
  Change start, end;

  // The name of the side that holds at `t`.
  const std::string& NameAt(const ZoneTime& t) const { return t.dst ? dst_name : std_name; }
};

// Reads a POSIX TZ string ("CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30",
// "EST5EDT") as the GNU C library does, its leniencies included: a summer
// time without dates changes on `default_changes` (the dates of the
// library's posixrules file); text it cannot read leaves the standard time
// read so far (a name alone is that name at UTC); hours past 24 count as 24.
ZoneRule ParseTZ(std::string_view text, std::string_view default_changes = ",M3.2.0,M11.1.0");

// The offset and summer-time flag of `rule` at an instant. As in the C
// library, the changes are those of the instant's year in UTC.
ZoneTime ZoneAt(const ZoneRule& rule, int64_t unix_seconds);

// A zone's name from its offset, as zoneinfo names the zones that have no
// lettered abbreviation: "+01", "-03", "+0530".
std::string NumericZoneName(int32_t offset);

// The current rule of an IANA zone ("Europe/Berlin", "US/Eastern", "UTC"),
// as the end of its zoneinfo file states it; nullopt for a name the table
// built from the system's zoneinfo does not hold (zone_rules.cc).
std::optional<std::string_view> IANAZoneRule(std::string_view name);

// The zone a TZ value names, as the GNU C library finds it: an IANA name
// (a leading ':' is dropped) by its current rule, else a POSIX TZ string.
ZoneRule ZoneForTZ(std::string_view tz);

#ifdef _WIN32
// The wall clock at an instant in the Windows zone whose registry key is
// `key` ("W. Europe Standard Time"), as LocalTime shows the system's zone
// (time_windows.cc); false when Windows has no such zone.
bool WindowsZoneTime(std::string_view key, int64_t unix_seconds, std::tm& out, std::string& zone);
#endif

}  // namespace support
