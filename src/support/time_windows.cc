#include "support/time.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace support {

namespace {

// The zone names of a POSIX-form TZ ("CET-1CEST", "<+03>-3"): the standard
// one, and the summer one when there is one.
void zoneNames(std::string_view tz, std::string& standard, std::string& summer) {
  auto name = [&tz]() {
    std::string out;
    if (tz.starts_with('<')) {
      size_t close = tz.find('>');
      out = std::string(tz.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      tz.remove_prefix(close == std::string_view::npos ? tz.size() : close + 1);
      return out;
    }
    while (!tz.empty() && std::isalpha(static_cast<unsigned char>(tz.front()))) {
      out.push_back(tz.front());
      tz.remove_prefix(1);
    }
    return out;
  };
  standard = name();
  while (!tz.empty() && (std::isdigit(static_cast<unsigned char>(tz.front())) || tz.front() == '+' ||
                         tz.front() == '-' || tz.front() == ':')) {
    tz.remove_prefix(1);
  }
  summer = name();
}

}  // namespace

// TZ, when set, is read by the C runtime in its POSIX form ("CET-1CEST");
// the names come from it as written. Without it the zone is the system's,
// named by Windows ("W. Europe Standard Time").
bool LocalTime(int64_t unix_seconds, std::tm& out, std::string& zone) {
  static std::once_flag once;
  static std::string standard, summer;
  std::call_once(once, [] {
    _tzset();
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0') {
      zoneNames(tz, standard, summer);
    } else {
      standard = _tzname[0];
      summer = _tzname[1];
    }
  });
  const __time64_t secs = unix_seconds;
  if (_localtime64_s(&out, &secs) != 0) return false;
  zone = out.tm_isdst > 0 ? summer : standard;
  return true;
}

}  // namespace support
