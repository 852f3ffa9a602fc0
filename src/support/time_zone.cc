#include "support/time_zone.h"

namespace support {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A zone name: three letters or more, or "<...>" holding three or more
// letters, digits and signs.
bool parseName(std::string_view& s, std::string& name) {
  size_t n = 0;
  while (n < s.size() && isAlpha(s[n])) ++n;
  if (n >= 3) {
    name = std::string(s.substr(0, n));
    s.remove_prefix(n);
    return true;
  }
  if (s.empty() || s[0] != '<') return false;
  n = 1;
  while (n < s.size() && (isAlpha(s[n]) || isDigit(s[n]) || s[n] == '+' || s[n] == '-')) ++n;
  if (n >= s.size() || s[n] != '>' || n - 1 < 3) return false;
  name = std::string(s.substr(1, n - 1));
  s.remove_prefix(n + 1);
  return true;
}

// The decimal digits at the start of `s`, all of them taken, as strtoul
// reads them: a value past the largest one stays at the largest. False when
// `s` starts with no digit.
bool readNumber(std::string_view& s, uint64_t& v) {
  size_t n = 0;
  v = 0;
  for (; n < s.size() && isDigit(s[n]); ++n) {
    const auto digit = static_cast<uint64_t>(s[n] - '0');
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  s.remove_prefix(n);
  return n > 0;
}

// A number as sscanf's %hu keeps it: the low 16 bits of what strtoul read.
unsigned long asShort(uint64_t v) { return static_cast<unsigned long>(v & 0xffff); }

// Up to three numbers "h[:m[:s]]" (as sscanf's %hu reads them); the count read.
int parseClock(std::string_view& s, unsigned long (&parts)[3]) {
  int count = 0;
  std::string_view rest = s;
  for (; count < 3; ++count) {
    if (count > 0) {
      if (rest.empty() || rest[0] != ':') break;
      rest.remove_prefix(1);
    }
    uint64_t v = 0;
    if (!readNumber(rest, v)) break;
    parts[count] = asShort(v);
    s = rest;  // only what was read whole counts
  }
  return count;
}

// An offset "[+-]h[:m[:s]]", west of UTC when unsigned or '+'. A missing
// standard offset fails; a missing summer offset is an hour past standard.
bool parseOffset(std::string_view& s, bool summer, int32_t standard, int32_t& offset) {
  if (!summer && (s.empty() || (s[0] != '+' && s[0] != '-' && !isDigit(s[0])))) return false;
  int32_t sign = -1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? 1 : -1;
    s.remove_prefix(1);
  }
  unsigned long parts[3] = {0, 0, 0};
  if (parseClock(s, parts) == 0) {
    if (!summer) {
      offset = 0;
      return false;
    }
    offset = standard + 3600;
    return true;
  }
  auto clamp = [](unsigned long v, unsigned long most) { return static_cast<int32_t>(v < most ? v : most); };
  offset = sign * (clamp(parts[0], 24) * 3600 + clamp(parts[1], 59) * 60 + clamp(parts[2], 59));
  return true;
}

// One change date ",Jn", ",n" or ",Mm.w.d" with an optional "/time". As in
// the C library, what was read before a failure stays (so an unreadable
// change is midnight of January 1), except a month that is no month.
bool parseChange(std::string_view& s, bool first, ZoneRule::Change& c) {
  using Kind = ZoneRule::Change::Kind;
  if (!s.empty() && s[0] == ',') s.remove_prefix(1);
  // A month, week and day as sscanf's %hu reads them.
  auto number = [&s](unsigned long& v) {
    uint64_t read = 0;
    const bool ok = readNumber(s, read);
    v = asShort(read);
    return ok;
  };
  if (!s.empty() && (s[0] == 'J' || isDigit(s[0]))) {
    c.kind = s[0] == 'J' ? Kind::kJulian1 : Kind::kJulian0;
    if (c.kind == Kind::kJulian1) s.remove_prefix(1);
    uint64_t d;  // as strtoul reads it
    if (!readNumber(s, d) || d > 365 || (c.kind == Kind::kJulian1 && d == 0)) return false;
    c.day = static_cast<int>(d);
  } else if (!s.empty() && s[0] == 'M') {
    s.remove_prefix(1);
    unsigned long m, w, d;
    if (!number(m) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!number(w) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!number(d) || m < 1 || m > 12) return false;
    c.kind = Kind::kMonthWeekDay;
    c.month = static_cast<int>(m);
    c.week = static_cast<int>(w > 5 ? 5 : w);
    c.day = static_cast<int>(d);
    if (w < 1 || w > 5 || d > 6) return false;
  } else if (s.empty()) {
    // The United States' dates, as the C library's last resort.
    c = {.kind = Kind::kMonthWeekDay, .day = 0, .month = first ? 3 : 11, .week = first ? 2 : 1, .time = 0};
  } else {
    return false;
  }
  if (!s.empty() && s[0] != '/' && s[0] != ',') return false;
  if (s.empty() || s[0] != '/') {
    c.time = 2 * 3600;
    return true;
  }
  s.remove_prefix(1);
  if (s.empty()) return false;
  const bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  unsigned long parts[3] = {2, 0, 0};
  parseClock(s, parts);
  auto part = [](unsigned long v) { return static_cast<int32_t>(v); };
  c.time = (negative ? -1 : 1) * (part(parts[0]) * 3600 + part(parts[1]) * 60 + part(parts[2]));
  return true;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of January 1 of `year`.
int64_t daysToYear(int64_t year) {
  const int64_t y = year - 1;
  return (year - 1970) * 365 + (floorDiv(y, 4) - 492) - (floorDiv(y, 100) - 19) + (floorDiv(y, 400) - 4);
}

// The year, in UTC, of an instant.
int64_t yearOf(int64_t unix_seconds) {
  const int64_t days = floorDiv(unix_seconds, kSecondsPerDay);
  int64_t year = 1970 + floorDiv(days * 400, 146097);
  while (daysToYear(year) > days) --year;
  while (daysToYear(year + 1) <= days) ++year;
  return year;
}

// The instant of a change in `year`, on a wall clock `offset` east of UTC.
int64_t changeAt(const ZoneRule::Change& c, int64_t year, int32_t offset) {
  using Kind = ZoneRule::Change::Kind;
  static constexpr int kMonthStart[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                             {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
  const int leap = isLeap(year) ? 1 : 0;
  int64_t day = daysToYear(year);
  switch (c.kind) {
    case Kind::kJulian1: day += c.day - 1 + (c.day >= 60 && leap ? 1 : 0); break;
    case Kind::kJulian0: day += c.day; break;
    case Kind::kMonthWeekDay: {
      day += kMonthStart[leap][c.month - 1];
      const int first = static_cast<int>(((day % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
      int d = (c.day - first + 7) % 7;
      const int length = kMonthStart[leap][c.month] - kMonthStart[leap][c.month - 1];
      for (int w = 1; w < c.week && d + 7 < length; ++w) d += 7;
      day += d;
      break;
    }
  }
  return day * kSecondsPerDay + c.time - offset;
}

}  // namespace

ZoneRule ParseTZ(std::string_view s, std::string_view default_changes) {
  ZoneRule r;
  if (!parseName(s, r.std_name) || !parseOffset(s, false, 0, r.std_offset) || s.empty()) {
    r.dst_name = r.std_name;
    r.dst_offset = r.std_offset;
    return r;
  }
  // Whatever follows the standard time is read as a summer time, and its
  // changes count even when they cannot be read (the library's way).
  r.has_dst = true;
  if (parseName(s, r.dst_name)) {
    parseOffset(s, true, r.std_offset, r.dst_offset);
    if (s.empty() || s == ",") s = default_changes;
  }
  if (parseChange(s, true, r.start)) parseChange(s, false, r.end);
  return r;
}

ZoneTime ZoneAt(const ZoneRule& rule, int64_t unix_seconds) {
  if (!rule.has_dst) return {.offset = rule.std_offset, .dst = false};
  const int64_t year = yearOf(unix_seconds);
  const int64_t start = changeAt(rule.start, year, rule.std_offset);
  const int64_t end = changeAt(rule.end, year, rule.dst_offset);
  // South of the equator summer runs across the new year.
  const bool dst = start > end ? (unix_seconds < end || unix_seconds >= start)
                               : (unix_seconds >= start && unix_seconds < end);
  return {.offset = dst ? rule.dst_offset : rule.std_offset, .dst = dst};
}

std::string NumericZoneName(int32_t offset) {
  const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  std::string out = offset < 0 ? "-" : "+";
  auto two = [&out](int v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
  };
  two(minutes / 60);
  if (minutes % 60 != 0) two(minutes % 60);
  return out;
}

}  // namespace support
