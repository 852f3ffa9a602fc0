/*
 * Converts through localtime_r; an instant that time_t cannot hold fails, as 2040 does where it
 * has 32 bits.
 */
#include "support/time.h"

namespace support {

bool LocalTime(int64_t unix_seconds, std::tm& out, std::string& zone) {
  const time_t secs = static_cast<time_t>(unix_seconds);
  if (static_cast<int64_t>(secs) != unix_seconds || localtime_r(&secs, &out) == nullptr) return false;
  zone = out.tm_zone != nullptr ? out.tm_zone : "";
  return true;
}

}  // namespace support
