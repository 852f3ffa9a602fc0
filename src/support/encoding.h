// Byte encodings shared by every subsystem: standard base64 and lower-case
// hex.
//
//   std::string b64 = support::Base64Encode(der);       // "MCow..."
//   auto der = support::Base64Decode(b64);              // nullopt when malformed
//   std::string hex = support::HexEncode("\x01\xab");   // "01ab"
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

}  // namespace support
