#include "support/time.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "support/text.h"

namespace support {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A broken-down wall-clock time in some zone.
struct Civil {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday
  std::string zone;
};

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (exact for any year an
// int64 day count can hold).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                   // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, Civil& c) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The wall clock at a fixed offset east of UTC.
Civil CivilAt(int64_t unix_seconds, int32_t offset_seconds) {
  Civil c;
  const int64_t local = unix_seconds + offset_seconds;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  CivilFromDays(days, c);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return c;
}

// The wall clock in the process's local zone (TZ). Falls back to UTC when the
// instant cannot be converted.
Civil CivilLocal(const Time& t) {
  struct tm tm{};
  std::string zone;
  if (LocalTime(t.unix_seconds, tm, zone)) {
    Civil c;
    c.year = static_cast<int64_t>(tm.tm_year) + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.weekday = tm.tm_wday;
    c.zone = std::move(zone);
    return c;
  }
  Civil c = CivilAt(t.unix_seconds, 0);
  c.zone = "UTC";
  return c;
}

// Reads exactly text.size() decimal digits; -1 when any is not a digit.
int Digits(std::string_view text) {
  int v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// The decimal digits of v, at least `width` of them, after a '-' when v is
// negative.
void AppendPadded(std::string& out, int64_t v, int width) {
  char digits[24];
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const auto n = static_cast<int>(end - digits);
  if (v < 0) out.push_back('-');
  if (n < width) out.append(static_cast<size_t>(width - n), '0');
  out.append(digits, end);
}

std::string Pad(int64_t v, int width) {
  std::string s;
  AppendPadded(s, v, width);
  return s;
}

// The text is quoted: it comes from outside, and a line break in it must not
// split the one error line it ends up on.
Error BadTime(std::string_view text, std::string_view why) {
  return Error("parsing time " + Quote(text) + ": " + std::string(why));
}

}  // namespace

std::tm BrokenDown(int64_t unix_seconds, int32_t offset_seconds) {
  const Civil c = CivilAt(unix_seconds, offset_seconds);
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_wday = c.weekday;
  tm.tm_yday = static_cast<int>(DaysFromCivil(c.year, c.month, c.day) - DaysFromCivil(c.year, 1, 1));
  return tm;
}

Time Now() {
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time{.unix_seconds = ts.tv_sec, .nanos = static_cast<int32_t>(ts.tv_nsec), .offset_seconds = 0};
}

Time FromUnix(int64_t seconds, int32_t nanos) {
  return Time{.unix_seconds = seconds, .nanos = nanos, .offset_seconds = 0};
}

Result<Time> ParseRFC3339(std::string_view text) {
  constexpr std::string_view kForm = "not in RFC 3339 form";
  std::string_view s = text;
  if (s.size() < 19) return BadTime(text, kForm);
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return BadTime(text, kForm);
  }
  const int year = Digits(s.substr(0, 4));
  const int month = Digits(s.substr(5, 2));
  const int day = Digits(s.substr(8, 2));
  const int hour = Digits(s.substr(11, 2));
  const int minute = Digits(s.substr(14, 2));
  const int second = Digits(s.substr(17, 2));
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return BadTime(text, kForm);
  }
  if (month < 1 || month > 12) return BadTime(text, "month out of range");
  if (day < 1 || day > DaysIn(month, year)) return BadTime(text, "day out of range");
  if (hour > 23) return BadTime(text, "hour out of range");
  if (minute > 59) return BadTime(text, "minute out of range");
  if (second > 59) return BadTime(text, "second out of range");
  s.remove_prefix(19);

  // Fraction: any number of digits, of which the first nine count.
  int32_t nanos = 0;
  if (!s.empty() && s[0] == '.') {
    size_t n = 1;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 1) return BadTime(text, kForm);
    int32_t scale = 100000000;
    for (size_t i = 1; i < n && i <= 9; ++i, scale /= 10) nanos += (s[i] - '0') * scale;
    s.remove_prefix(n);
  }

  int32_t offset = 0;
  if (s.size() == 1 && (s[0] == 'Z' || s[0] == 'z')) {
    offset = 0;
  } else if (s.size() == 6 && (s[0] == '+' || s[0] == '-') && s[3] == ':') {
    const int oh = Digits(s.substr(1, 2));
    const int om = Digits(s.substr(4, 2));
    if (oh < 0 || om < 0) return BadTime(text, kForm);
    if (oh > 23 || om > 59) return BadTime(text, "time zone offset out of range");
    offset = (oh * 60 + om) * 60;
    if (s[0] == '-') offset = -offset;
  } else {
    return BadTime(text, kForm);
  }

  const int64_t local = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Time{.unix_seconds = local - offset, .nanos = nanos, .offset_seconds = offset};
}

size_t FormatRFC3339To(char* out, const Time& t) {
  const Civil c = CivilAt(t.unix_seconds, t.offset_seconds);
  char* p = out;
  // Two digits of a value below 100.
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  // Digits of any value, at least `width` of them (as Pad writes them).
  auto padded = [&p](int64_t v, int width) {
    const std::string s = Pad(v, width);
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  if (c.year >= 0 && c.year <= 9999) {
    two(static_cast<int>(c.year / 100));
    two(static_cast<int>(c.year % 100));
  } else {
    padded(c.year, 4);
  }
  *p++ = '-';
  two(c.month);
  *p++ = '-';
  two(c.day);
  *p++ = 'T';
  two(c.hour);
  *p++ = ':';
  two(c.minute);
  *p++ = ':';
  two(c.second);
  if (t.nanos > 0 && t.nanos <= 999999999) {
    *p++ = '.';
    int32_t v = t.nanos;
    int digits = 9;
    while (v % 10 == 0) {
      v /= 10;
      --digits;
    }
    for (int i = digits - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    p += digits;
  } else if (t.nanos != 0) {
    std::string frac = Pad(t.nanos, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    *p++ = '.';
    std::memcpy(p, frac.data(), frac.size());
    p += frac.size();
  }
  if (t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    const int32_t minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
    *p++ = t.offset_seconds < 0 ? '-' : '+';
    if (minutes / 60 < 100) {
      two(minutes / 60);
    } else {
      padded(minutes / 60, 2);
    }
    *p++ = ':';
    two(minutes % 60);
  }
  return static_cast<size_t>(p - out);
}

std::string FormatRFC3339(const Time& t) {
  char text[kRFC3339Room];
  return std::string(text, FormatRFC3339To(text, t));
}

namespace {

// Each form is written into one string as it goes: a table of many rows
// shows one in every row.

// "02 Jan " of a wall clock.
void AppendDayMonth(std::string& out, const Civil& c) {
  AppendPadded(out, c.day, 2);
  out += ' ';
  out += kMonthNames[c.month - 1];
  out += ' ';
}

// "15:04", or "15:04:05" with the seconds.
void AppendClock(std::string& out, const Civil& c, bool seconds) {
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  if (seconds) {
    out += ':';
    AppendPadded(out, c.second, 2);
  }
}

}  // namespace

std::string FormatRFC822Local(const Time& t) {
  const Civil c = CivilLocal(t);
  std::string out;
  out.reserve(16 + c.zone.size());
  AppendDayMonth(out, c);
  AppendPadded(out, c.year % 100, 2);
  out += ' ';
  AppendClock(out, c, false);
  out += ' ';
  out += c.zone;
  return out;
}

std::string FormatRFC1123Local(const Time& t) {
  const Civil c = CivilLocal(t);
  std::string out;
  out.reserve(26 + c.zone.size());
  out += kDayNames[c.weekday];
  out += ", ";
  AppendDayMonth(out, c);
  AppendPadded(out, c.year, 4);
  out += ' ';
  AppendClock(out, c, true);
  out += ' ';
  out += c.zone;
  return out;
}

std::string FormatDateTimeLocal(const Time& t) {
  const Civil c = CivilLocal(t);
  std::string out;
  out.reserve(16);
  AppendPadded(out, c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += ' ';
  AppendClock(out, c, false);
  return out;
}

}  // namespace support
