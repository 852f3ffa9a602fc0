// The table of IANA zones and their current rules, made at build time from
// the system's zoneinfo by scripts/gen-time-zones.py.
#include <algorithm>

#include "support/time_zone.h"

namespace support {

namespace {

struct NamedZone {
  std::string_view name;
  std::string_view rule;
};

#include "support/zone_rules.inc"

}  // namespace

std::optional<std::string_view> IANAZoneRule(std::string_view name) {
  auto it = std::lower_bound(std::begin(kZoneRules), std::end(kZoneRules), name,
                             [](const NamedZone& z, std::string_view n) { return z.name < n; });
  if (it == std::end(kZoneRules) || it->name != name) return std::nullopt;
  return it->rule;
}

ZoneRule ZoneForTZ(std::string_view tz) {
  if (tz.starts_with(':')) tz.remove_prefix(1);
  if (auto rule = IANAZoneRule(tz)) return ParseTZ(*rule, kDefaultChangeRules);
  return ParseTZ(tz, kDefaultChangeRules);
}

}  // namespace support
