/*
 * Turns a cron expression into one set of bits per field, then finds the next run by walking the
 * calendar against those bits. ParseCron expands a shorthand, splits the text into five words and
 * has each read by the rule at the same position. NextRun works in the zone's local time, leaping
 * over whole months, days and hours that cannot match, and converts to an instant only once a
 * minute fits. Nothing is kept between calls: the Cron and the zone from LoadZone are all that
 * NextRun needs.
 */
#include "sandbox/cron.h"

#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include <cctz/civil_time.h>

#include "support/text.h"

namespace sandbox {

using support::Errorf;
using support::Result;

namespace {

// Names must be lower case here, as ParseCron lowers the text before comparing. The expansions go
// through the same parsing as typed expressions.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kShorthands = {{
    {"@yearly", "0 0 1 1 *"},
    {"@annually", "0 0 1 1 *"},
    {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"},
    {"@daily", "0 0 * * *"},
    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
}};

constexpr std::string_view kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// One field's name, bounds and the names its values may be written as.
struct FieldRule {
  const char* name;
  int lo, hi;
  // Names are compared with lowered text, so the tables hold lower case. For months lo is 1, so
  // "mar" at index 2 gives 3.
  const std::string_view* names;  // names[i] stands for lo + i
  int name_count;
};

// The order is that of the words in an expression: ParseCron uses one index for both.
constexpr FieldRule kFieldRules[] = {
    {"minute", 0, 59, nullptr, 0},     {"hour", 0, 23, nullptr, 0},         {"day of month", 1, 31, nullptr, 0},
    {"month", 1, 12, kMonthNames, 12}, {"day of week", 0, 7, kDayNames, 7},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Tries a number first and accepts it only if it takes up the whole text; "5x", an empty text or a
// number too large for an int goes on to the names and ends as "not a number".
Result<int> value(std::string_view text, const FieldRule& rule) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (n < rule.lo || n > rule.hi) return Errorf("%s: %d is not between %d and %d", rule.name, n, rule.lo, rule.hi);
    return n;
  }
  std::string l = lower(text);
  for (int i = 0; i < rule.name_count; i++) {
    if (rule.names[i] == l) return rule.lo + i;
  }
  return Errorf("%s: %s is not a number", rule.name, support::Quote(text).c_str());
}

// Sets the bits of one field ("1-5", "*/15", "mon,wed,fri") in `bits`,
// indexed by value.
Result<void> field(std::string_view text, const FieldRule& rule, std::vector<bool>& bits) {
  if (text.empty()) return Errorf("%s: empty", rule.name);
  size_t start = 0;
  // The "<=" lets a trailing comma be seen: after "1," start equals the size, the item is empty
  // and the field is refused. With "<" the comma would pass unnoticed.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.empty()) return Errorf("%s: an empty item in %s", rule.name, support::Quote(text).c_str());

    std::string_view range = item;
    int step = 1;
    if (size_t slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      std::string_view s = item.substr(slash + 1);
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), step);
      // A step of 0 would keep the loop below from ever moving on.
      if (ec != std::errc() || end != s.data() + s.size() || step < 1) {
        return Errorf("%s: the step %s is not a whole number above 0", rule.name, support::Quote(s).c_str());
      }
    }
    int lo = rule.lo, hi = rule.hi;
    if (range == "*") {
      // the whole field
    } else if (size_t dash = range.find('-'); dash != std::string_view::npos) {
      lo = TRY(value(range.substr(0, dash), rule));
      hi = TRY(value(range.substr(dash + 1), rule));
      // Names follow the same rule: "sat-sun" is 6 to 0 and is refused, while "sat-7" is accepted.
      if (lo > hi) return Errorf("%s: the range %s runs backwards", rule.name, support::Quote(range).c_str());
    } else {
      lo = TRY(value(range, rule));
      // In the minute field "5" sets one bit, and "5/10" sets 5, 15, 25, 35, 45 and 55.
      if (item.find('/') == std::string_view::npos) hi = lo;  // "5" alone; "5/10" runs to the end
    }
    // Bits are only ever set, so the items of a list add up and overlaps do no harm. The caller
    // must size `bits` to rule.hi + 1.
    for (int v = lo; v <= hi; v += step) bits[static_cast<size_t>(v)] = true;

    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

// Copies as far as the shorter side goes. The weekday field has 8 values for 7 bits, so its value
// 7 is dropped here and must have been folded into 0 before.
template <size_t N>
void copyBits(const std::vector<bool>& from, std::bitset<N>& to) {
  for (size_t i = 0; i < N && i < from.size(); i++) to[i] = from[i];
}

bool dayMatches(const Cron& c, const cctz::civil_day& d) {
  int wd = 0;
  // cctz's weekdays start at Monday while the bits start at Sunday, so the value is mapped by name
  // and not cast.
  switch (cctz::get_weekday(d)) {
    case cctz::weekday::sunday: wd = 0; break;
    case cctz::weekday::monday: wd = 1; break;
    case cctz::weekday::tuesday: wd = 2; break;
    case cctz::weekday::wednesday: wd = 3; break;
    case cctz::weekday::thursday: wd = 4; break;
    case cctz::weekday::friday: wd = 5; break;
    case cctz::weekday::saturday: wd = 6; break;
  }
  bool day = c.days[static_cast<size_t>(d.day())];
  bool weekday = c.weekdays[static_cast<size_t>(wd)];
  if (!c.any_day && !c.any_weekday) return day || weekday;
  return day && weekday;
}

using Seconds = std::chrono::time_point<std::chrono::system_clock, cctz::seconds>;

}  // namespace

Result<Cron> ParseCron(std::string_view text) {
  std::string trimmed = support::TrimSpace(text);
  // A view into `trimmed` or into the shorthand table; the words below point into the same text,
  // so `trimmed` must outlive them.
  std::string_view expr = trimmed;
  if (!expr.empty() && expr[0] == '@') {
    std::string l = lower(expr);
    bool found = false;
    for (const auto& [name, expansion] : kShorthands) {
      if (name == l) {
        expr = expansion;
        found = true;
      }
    }
    if (!found) {
      return Errorf("%s is not a shorthand this installation knows: use @yearly, @monthly, @weekly, @daily or @hourly",
                    support::Quote(trimmed).c_str());
    }
  }

  std::vector<std::string_view> words;
  for (size_t i = 0; i < expr.size();) {
    while (i < expr.size() && (expr[i] == ' ' || expr[i] == '\t')) i++;
    size_t j = i;
    while (j < expr.size() && expr[j] != ' ' && expr[j] != '\t') j++;
    if (j > i) words.push_back(expr.substr(i, j - i));
    i = j;
  }
  if (words.size() != 5) {
    return Errorf(
        "a timetable has five fields (minute hour day month weekday), such as \"0 2 * * *\", "
        "or is a shorthand such as @daily; got %s",
        support::Quote(trimmed).c_str());
  }

  Cron c;
  std::vector<bool> bits;
  auto read = [&](size_t i) -> Result<void> {
    // Clears what the last field left and sizes the bits for this one, so each read must be
    // followed by its copy before the next.
    bits.assign(static_cast<size_t>(kFieldRules[i].hi) + 1, false);
    return field(words[i], kFieldRules[i], bits);
  };
  TRY(read(0));
  copyBits(bits, c.minutes);
  TRY(read(1));
  copyBits(bits, c.hours);
  TRY(read(2));
  copyBits(bits, c.days);
  TRY(read(3));
  copyBits(bits, c.months);
  TRY(read(4));
  if (bits[7]) bits[0] = true;  // 7 is Sunday too
  copyBits(bits, c.weekdays);
  c.any_day = words[2][0] == '*';
  c.any_weekday = words[4][0] == '*';
  return c;
}

Result<cctz::time_zone> LoadZone(std::string_view name) {
  cctz::time_zone zone;
  if (name.empty()) return cctz::utc_time_zone();
  // Names are paths below the zoneinfo folder: never let one climb out of it,
  // nor name the machine's own zone.
  bool safe = name[0] != '/' && name.find("..") == std::string_view::npos && name != "localtime";
  if (!safe || !cctz::load_time_zone(std::string(name), &zone)) {
    return Errorf("unknown time zone %s", support::Quote(name).c_str());
  }
  return zone;
}

std::optional<support::Time> NextRun(const Cron& cron, const cctz::time_zone& zone, support::Time after) {
  const Seconds after_tp{cctz::seconds(after.unix_seconds)};
  // Drops the seconds and moves on one minute: from 10:30:00 or 10:30:45 the search starts at
  // 10:31.
  cctz::civil_minute m = cctz::civil_minute(cctz::convert(after_tp, zone)) + 1;
  // A timetable that names a day the calendar has comes round within eight
  // years (February 29th skips 2100); one that does not never does.
  const cctz::year_t last_year = m.year() + 8;
  while (m.year() <= last_year) {
    // Each leap lands on the first minute of the next month, day or hour, then starts over from
    // the month, because it may have crossed into one that does not match.
    if (!cron.months[static_cast<size_t>(m.month())]) {
      m = cctz::civil_minute(cctz::civil_month(m) + 1);
      continue;
    }
    if (!dayMatches(cron, cctz::civil_day(m))) {
      m = cctz::civil_minute(cctz::civil_day(m) + 1);
      continue;
    }
    if (!cron.hours[static_cast<size_t>(m.hour())]) {
      m = cctz::civil_minute(cctz::civil_hour(m) + 1);
      continue;
    }
    if (!cron.minutes[static_cast<size_t>(m.minute())]) {
      m += 1;
      continue;
    }
    cctz::time_zone::civil_lookup at = zone.lookup(cctz::civil_second(m));
    // If clocks go from 02:00 to 03:00, a 02:30 run happens at 03:00. For a repeated time, `pre`
    // is the earlier instant; for an ordinary one it is the only one.
    Seconds t = at.kind == cctz::time_zone::civil_lookup::SKIPPED ? at.trans : at.pre;
    // When `after` lies in the second pass of a repeated hour, a later local minute can still map
    // to the first pass, which is already over. Such a minute is passed by.
    if (t > after_tp) {
      return support::Time{.unix_seconds = t.time_since_epoch().count(),
                           .nanos = 0,
                           .offset_seconds = zone.lookup(t).offset};
    }
    m += 1;
  }
  return std::nullopt;
}

}  // namespace sandbox
