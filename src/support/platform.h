// The few calls of the shared code whose answer comes from the system in a
// way of its own: platform_posix.cc and platform_windows.cc hold them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace support {

// The wall clock at `unix_seconds` in the process's local zone (TZ, else the
// system's), with the zone's abbreviation ("CET"). False when the instant
// cannot be converted.
bool LocalTime(int64_t unix_seconds, std::tm& out, std::string& zone);

}  // namespace support
