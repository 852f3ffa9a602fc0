/*
 * Converts between the text forms of a UUID and its 16 bytes. Parse lets the length pick the form
 * and strips any wrapping, then one loop decodes the digits. String writes the bytes back with
 * hyphens, so wrapping and letter case do not survive a round trip.
 */
#include "wire/uuid.h"

#include "support/encoding.h"

namespace wire {

support::Result<UUID> UUID::Parse(std::string_view text) {
  std::string_view s = text;
  bool hyphenated = true;
  switch (s.size()) {
    case 36: break;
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
    case 32: hyphenated = false; break;
    default: return support::Error("invalid UUID length: " + std::to_string(text.size()));
  }

  UUID id;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    // pos counts the hyphens already passed, and each group holds whole bytes, so a hyphen can
    // only fall due between bytes.
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (s[pos] != '-') return support::Error("invalid UUID format");
      ++pos;
    }
    int hi = support::HexDigitValue(s[pos]);
    int lo = support::HexDigitValue(s[pos + 1]);
    if (hi < 0 || lo < 0) return support::Error("invalid UUID format");
    id.bytes_[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return id;
}

std::string UUID::String() const {
  std::string out = support::HexEncode({reinterpret_cast<const char*>(bytes_.data()), bytes_.size()});
  // Offsets are positions in the finished text and must ascend: 13 is 12 digits plus the hyphen
  // inserted at 8.
  for (size_t at : {8, 13, 18, 23}) out.insert(at, 1, '-');
  return out;
}

bool UUID::IsZero() const {
  for (uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace wire
