// Local time on Windows. TZ, when set, is read as the GNU C library reads
// it: an IANA zone by its current rule (from the table built from the
// system's zoneinfo), else a POSIX TZ string, so that the same TZ shows the
// same text as on Linux. Without it the zone is the system's, with the rules
// Windows keeps for it each year, named by the zone's usual abbreviations
// (from the table built from CLDR's Windows zones: "W. Europe Standard Time"
// is CET and CEST), or by its offset ("+03") where the table has none.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/time.h"
#include "support/time_zone.h"
#include "support/win32.h"

namespace support {

namespace {

struct WindowsZoneNames {
  std::string_view key;
  std::string_view std_name;
  std::string_view dst_name;
};

#include "support/windows_zones.inc"

const WindowsZoneNames* namesOf(std::string_view key) {
  auto it = std::lower_bound(std::begin(kWindowsZones), std::end(kWindowsZones), key,
                             [](const WindowsZoneNames& z, std::string_view k) { return z.key < k; });
  return it != std::end(kWindowsZones) && it->key == key ? it : nullptr;
}

// A change as Windows states it: a weekday of a week of a month (wYear 0),
// or a date, at a time on the wall clock it ends.
ZoneRule::Change changeOf(const SYSTEMTIME& st, int64_t year) {
  using Kind = ZoneRule::Change::Kind;
  ZoneRule::Change c;
  // 23:59:59.999 stands for the end of the day.
  c.time = st.wHour * 3600 + st.wMinute * 60 + st.wSecond + (st.wMilliseconds > 0 ? 1 : 0);
  if (st.wYear == 0) {
    c.kind = Kind::kMonthWeekDay;
    c.month = st.wMonth;
    c.week = std::clamp<int>(st.wDay, 1, 5);
    c.day = st.wDayOfWeek % 7;
  } else {
    using namespace std::chrono;
    const auto y = std::chrono::year(static_cast<int>(year));
    c.kind = Kind::kJulian0;
    c.day = static_cast<int>((sys_days(y / month(st.wMonth) / day(st.wDay)) - sys_days(y / January / 1)).count());
  }
  return c;
}

// A Windows zone, and its rule for the last year asked for.
class WindowsZone {
 public:
  explicit WindowsZone(const DYNAMIC_TIME_ZONE_INFORMATION& info) : info_(info) {
    if (const WindowsZoneNames* names = namesOf(win32::Narrow(info.TimeZoneKeyName))) {
      std_name_ = names->std_name;
      dst_name_ = names->dst_name;
    }
  }

  const ZoneRule& ForYear(int64_t year) {
    if (year == year_) return rule_;
    TIME_ZONE_INFORMATION tzi{};
    // Without dynamic rules (or with summer time switched off by the
    // user) the zone's fixed rules hold.
    const auto asked = static_cast<USHORT>(std::clamp<int64_t>(year, 1601, 30827));
    if (info_.DynamicDaylightTimeDisabled || !GetTimeZoneInformationForYear(asked, &info_, &tzi)) {
      tzi.Bias = info_.Bias;
      tzi.StandardBias = info_.StandardBias;
      tzi.DaylightBias = info_.DaylightBias;
      tzi.StandardDate = info_.StandardDate;
      tzi.DaylightDate = info_.DaylightDate;
    }
    ZoneRule r;
    r.std_offset = -(tzi.Bias + tzi.StandardBias) * 60;
    r.dst_offset = -(tzi.Bias + tzi.DaylightBias) * 60;
    r.has_dst = tzi.DaylightDate.wMonth != 0 && tzi.StandardDate.wMonth != 0 && r.dst_offset != r.std_offset;
    if (r.has_dst) {
      r.start = changeOf(tzi.DaylightDate, year);
      r.end = changeOf(tzi.StandardDate, year);
    }
    r.std_name = std_name_.empty() ? NumericZoneName(r.std_offset) : std_name_;
    r.dst_name = dst_name_.empty() ? NumericZoneName(r.dst_offset) : dst_name_;
    year_ = year;
    rule_ = std::move(r);
    return rule_;
  }

 private:
  DYNAMIC_TIME_ZONE_INFORMATION info_;
  std::string std_name_, dst_name_;
  int64_t year_ = INT64_MIN;
  ZoneRule rule_;
};

void convert(const ZoneRule& rule, int64_t unix_seconds, std::tm& out, std::string& zone) {
  const ZoneTime t = ZoneAt(rule, unix_seconds);
  out = BrokenDown(unix_seconds, t.offset);
  out.tm_isdst = t.dst ? 1 : 0;
  zone = rule.NameAt(t);
}

// The changes of a year are those of the instant's year in UTC, as with TZ.
int64_t yearOf(int64_t unix_seconds) { return BrokenDown(unix_seconds, 0).tm_year + int64_t{1900}; }

}  // namespace

bool LocalTime(int64_t unix_seconds, std::tm& out, std::string& zone) {
  static std::mutex mu;
  static std::string tz_seen;
  static ZoneRule tz_rule;
  static std::optional<WindowsZone> system;
  std::lock_guard<std::mutex> lock(mu);
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && *tz != '\0') {
    if (tz_seen != tz) {
      tz_seen = tz;
      tz_rule = ZoneForTZ(tz_seen);
    }
    convert(tz_rule, unix_seconds, out, zone);
    return true;
  }
  if (!system) {
    DYNAMIC_TIME_ZONE_INFORMATION info{};
    if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) {
      info = DYNAMIC_TIME_ZONE_INFORMATION{};
      wcscpy(info.TimeZoneKeyName, L"UTC");
    }
    system.emplace(info);
  }
  convert(system->ForYear(yearOf(unix_seconds)), unix_seconds, out, zone);
  return true;
}

bool WindowsZoneTime(std::string_view key, int64_t unix_seconds, std::tm& out, std::string& zone) {
  static std::mutex mu;
  static std::map<std::string, DYNAMIC_TIME_ZONE_INFORMATION, std::less<>> zones;
  std::lock_guard<std::mutex> lock(mu);
  if (zones.empty()) {
    DYNAMIC_TIME_ZONE_INFORMATION info{};
    for (DWORD i = 0; EnumDynamicTimeZoneInformation(i, &info) == ERROR_SUCCESS; ++i) {
      zones.emplace(win32::Narrow(info.TimeZoneKeyName), info);
    }
  }
  auto it = zones.find(key);
  if (it == zones.end()) return false;
  WindowsZone z(it->second);
  convert(z.ForYear(yearOf(unix_seconds)), unix_seconds, out, zone);
  return true;
}

}  // namespace support
