// The POSIX TZ reader of the Windows client's local time (support::ParseTZ,
// and ZoneForTZ over it): any text ends in a rule, at once (a reading that
// does not advance shows as the fuzzer's timeout), whose offsets stay
// within the day and a clock hour or two past it that the reader allows,
// and whose changes can be placed in every year the client shows.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "support/time_zone.h"

namespace {

// At most 24:59:59 either way, the most that a standard offset reads as,
// and an hour more for a summer offset left to its default.
constexpr int32_t kMostOffset = 25 * 3600 + 59 * 60 + 59;

bool withinDay(int32_t offset) { return offset >= -kMostOffset && offset <= kMostOffset; }

// "+01", "-0530": a sign and two or four digits.
bool numericName(const std::string& name) {
  if (name.size() != 3 && name.size() != 5) return false;
  if (name[0] != '+' && name[0] != '-') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void checkRule(const support::ZoneRule& rule) {
  fuzz::Check(withinDay(rule.std_offset), "a standard offset past a day", rule.std_name);
  fuzz::Check(withinDay(rule.dst_offset), "a summer offset past a day", rule.dst_name);
  fuzz::Check(numericName(support::NumericZoneName(rule.std_offset)), "a numeric zone name of another form");
  // From 1901 to 2200, around each new year and midsummer: each instant has
  // one of the rule's two offsets.
  for (int64_t t = -2145916800; t < 7258118400; t += 15778800) {
    const support::ZoneTime z = support::ZoneAt(rule, t);
    const int32_t want = z.dst ? rule.dst_offset : rule.std_offset;
    fuzz::Check(z.offset == want, "an offset that is neither of the rule's");
    fuzz::Check(rule.has_dst || !z.dst, "summer time in a rule without one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::View(data, size);
  checkRule(support::ParseTZ(text));
  checkRule(support::ZoneForTZ(text));
  // The same text as the summer dates a rule without its own takes.
  checkRule(support::ParseTZ("CET-1CEST", text));
  return 0;
}
