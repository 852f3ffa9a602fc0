#pragma once

#include <cstdlib>
#include <string>

namespace support {

// The environment variable's value, or "" when it is unset: an empty value
// and an unset one mean the same to every variable this program reads.
inline std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace support
