// One year's changes of a few zones, as the local display forms show them,
// shared by the Linux tests (the C library's zones) and the Windows ones
// (TZ read by the program itself, and Windows' own zone of the same place).
#pragma once

namespace zone_cases {

struct Case {
  const char* tz;           // an IANA zone, as TZ names it
  const char* windows_key;  // the Windows zone of the same place
  const char* instant;      // RFC 3339
  const char* rfc822;       // FormatRFC822Local in that zone
};

inline constexpr Case kYear2024[] = {
    {"Europe/Berlin", "W. Europe Standard Time", "2024-03-01T13:05:00Z", "01 Mar 24 14:05 CET"},
    {"Europe/Berlin", "W. Europe Standard Time", "2024-03-31T00:59:59Z", "31 Mar 24 01:59 CET"},
    {"Europe/Berlin", "W. Europe Standard Time", "2024-03-31T01:00:00Z", "31 Mar 24 03:00 CEST"},
    {"Europe/Berlin", "W. Europe Standard Time", "2024-10-27T00:59:59Z", "27 Oct 24 02:59 CEST"},
    {"Europe/Berlin", "W. Europe Standard Time", "2024-10-27T01:00:00Z", "27 Oct 24 02:00 CET"},
    {"America/New_York", "Eastern Standard Time", "2024-03-10T06:59:59Z", "10 Mar 24 01:59 EST"},
    {"America/New_York", "Eastern Standard Time", "2024-03-10T07:00:00Z", "10 Mar 24 03:00 EDT"},
    {"America/New_York", "Eastern Standard Time", "2024-11-03T05:59:59Z", "03 Nov 24 01:59 EDT"},
    {"America/New_York", "Eastern Standard Time", "2024-11-03T06:00:00Z", "03 Nov 24 01:00 EST"},
    // South of the equator summer spans the new year.
    {"Australia/Sydney", "AUS Eastern Standard Time", "2024-04-06T15:59:59Z", "07 Apr 24 02:59 AEDT"},
    {"Australia/Sydney", "AUS Eastern Standard Time", "2024-04-06T16:00:00Z", "07 Apr 24 02:00 AEST"},
    {"Australia/Sydney", "AUS Eastern Standard Time", "2024-10-05T15:59:59Z", "06 Oct 24 01:59 AEST"},
    {"Australia/Sydney", "AUS Eastern Standard Time", "2024-10-05T16:00:00Z", "06 Oct 24 03:00 AEDT"},
    {"Australia/Sydney", "AUS Eastern Standard Time", "2024-12-31T13:00:00Z", "01 Jan 25 00:00 AEDT"},
    {"UTC", "UTC", "2024-07-01T12:00:00Z", "01 Jul 24 12:00 UTC"},
    {"UTC", "UTC", "2024-12-31T23:59:59Z", "31 Dec 24 23:59 UTC"},
    {"Asia/Kolkata", "India Standard Time", "2024-03-31T01:00:00Z", "31 Mar 24 06:30 IST"},
    {"Asia/Kolkata", "India Standard Time", "2024-12-31T18:30:00Z", "01 Jan 25 00:00 IST"},
};

}  // namespace zone_cases
