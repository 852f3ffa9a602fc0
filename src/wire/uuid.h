// UUIDs as the control plane sends them.
//
//   auto id = TRY(wire::UUID::Parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
//   id.String();   // "6f9619ff-8b86-d011-b42d-00c04fc964ff"
//   id.IsZero();   // false
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace wire {

class UUID {
 public:
  // The all-zero identifier.
  UUID() = default;

  // Reads the hyphenated 36-character form, and also the same wrapped in
  // braces, prefixed with "urn:uuid:", or written as 32 bare hex digits.
  // Hex digits may be upper or lower case.
  static support::Result<UUID> Parse(std::string_view text);

  // The canonical form: 36 characters, lower-case hex in 8-4-4-4-12 groups.
  std::string String() const;
  bool IsZero() const;
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }
  bool operator==(const UUID&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace wire

// In JSON a UUID is a string in the form that Parse reads and String writes.
template <>
struct support::json::StringForm<wire::UUID> {
  static constexpr const char* kName = "UUID";
  static std::string Format(const wire::UUID& v) { return v.String(); }
  static support::Result<void> Parse(std::string_view text, wire::UUID& out) {
    out = TRY(wire::UUID::Parse(text));
    return {};
  }
};
