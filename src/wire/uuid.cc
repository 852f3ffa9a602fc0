#include "wire/uuid.h"

namespace wire {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

support::Result<UUID> UUID::Parse(std::string_view text) {
  std::string_view s = text;
  bool hyphenated = true;
  switch (s.size()) {
    case 36:
      break;
    case 36 + 9:  // urn:uuid:xxxxxxxx-...
      for (size_t i = 0; i < 9; ++i) {
        char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != "urn:uuid:"[i]) {
          return support::Error("invalid urn prefix");
        }
      }
      s.remove_prefix(9);
      break;
    case 36 + 2:  // {xxxxxxxx-...}
      if (s.front() != '{' || s.back() != '}') return support::Error("invalid UUID format");
      s = s.substr(1, 36);
      break;
    case 32:
      hyphenated = false;
      break;
    default:
      return support::Error("invalid UUID length: " + std::to_string(text.size()));
  }

  UUID id;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (s[pos] != '-') return support::Error("invalid UUID format");
      ++pos;
    }
    int hi = hexValue(s[pos]);
    int lo = hexValue(s[pos + 1]);
    if (hi < 0 || lo < 0) return support::Error("invalid UUID format");
    id.bytes_[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return id;
}

std::string UUID::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xf];
  }
  return out;
}

bool UUID::IsZero() const {
  for (uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace wire
