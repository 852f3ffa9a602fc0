// Instants as the API sends them, and the forms the program shows them in.
//
//   auto t = TRY(ParseRFC3339("2026-03-01T09:30:00.5+01:00"));
//   FormatRFC3339(t);       // "2026-03-01T09:30:00.5+01:00" (offset kept)
//   FormatRFC822Local(t);   // "01 Mar 26 09:30 CET" in the local zone
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

// An instant with the zone offset it was written with. The default value is
// the zero instant: year 1, January 1, 00:00:00 UTC.
struct Time {
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t unix_seconds = kZeroUnix;  // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;                 // 0..999999999
  int32_t offset_seconds = 0;        // east of UTC, as written in the text

  bool IsZero() const { return unix_seconds == kZeroUnix && nanos == 0; }
  // Same instant (offsets may differ).
  bool Equal(const Time& o) const { return unix_seconds == o.unix_seconds && nanos == o.nanos; }
  bool operator==(const Time& o) const = default;
};

// The current instant, in UTC.
Time Now();

// The instant `seconds` after 1970-01-01T00:00:00Z (plus `nanos`), in UTC.
Time FromUnix(int64_t seconds, int32_t nanos = 0);

// Parses RFC 3339 text: date, "T", time, optional fraction, "Z" or ±hh:mm.
Result<Time> ParseRFC3339(std::string_view text);

// RFC 3339 with up to nine fraction digits, trailing zeros dropped, "Z" for a
// zero offset, otherwise the kept offset.
std::string FormatRFC3339(const Time& t);
// The same text written at `out`, which has room for kRFC3339Room bytes;
// returns its length. Builds no string: for writing many of them.
inline constexpr size_t kRFC3339Room = 64;
size_t FormatRFC3339To(char* out, const Time& t);

// The local-zone display forms, with English month and day names whatever
// the locale:
//   RFC 822:  "02 Jan 06 15:04 MST"
//   RFC 1123: "Mon, 02 Jan 2006 15:04:05 MST"
//   date and hh:mm: "2006-01-02 15:04"
std::string FormatRFC822Local(const Time& t);
std::string FormatRFC1123Local(const Time& t);
std::string FormatDateTimeLocal(const Time& t);

// Each system's side of the local forms (time_posix.cc, time_windows.cc): the
// wall clock at `unix_seconds` in the process's local zone (TZ, else the
// system's), with the zone's abbreviation ("CET"). False when the instant
// cannot be converted.
bool LocalTime(int64_t unix_seconds, std::tm& out, std::string& zone);

// For the systems' sides: the wall clock `offset_seconds` east of UTC at
// `unix_seconds`, broken down as localtime does it (any year; tm_isdst 0).
std::tm BrokenDown(int64_t unix_seconds, int32_t offset_seconds);

}  // namespace support
