// Byte encodings shared by every subsystem: standard base64 and lower-case
// hex.
//
//   std::string b64 = support::Base64Encode(der);       // "MCow..."
//   auto der = support::Base64Decode(b64);              // nullopt when malformed
//   std::string hex = support::HexEncode("\x01\xab");   // "01ab"
//   support::HexDigitValue('B');                        // 11
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// Standard base64 (RFC 4648 alphabet) with '=' padding.
std::string Base64Encode(std::string_view data);

// Decodes standard base64 with padding; line breaks ("\r", "\n") are skipped,
// as in PEM bodies. nullopt for any other character outside the alphabet,
// data after padding, or a length that is not whole quanta.
std::optional<std::string> Base64Decode(std::string_view text);

// Two lower-case hex digits per byte.
std::string HexEncode(std::string_view data);

// The value of one hex digit of either case ('7' is 7, 'b' and 'B' are 11);
// -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace support
