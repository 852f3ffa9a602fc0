// Time-based one-time codes (RFC 6238 over HMAC-SHA1, 30-second steps) and
// the base32 form their secrets travel in.
//
//   std::string secret = TRY(sandbox::NewTOTPSecret());      // "JBSWY3DP..."
//   std::string code = TRY(sandbox::TOTPCode(secret, support::Now().unix_seconds));
//   std::optional<int64_t> step = sandbox::TOTPStep(secret, "123456", now);  // one step either way
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace sandbox {

// RFC 4648 base32 without padding ("JBSWY3DPEHPK3PXP").
std::string Base32Encode(std::string_view data);
// Reads base32 in either letter case; spaces and "=" padding are skipped.
// nullopt for any other character.
std::optional<std::string> Base32Decode(std::string_view text);

// The code for the 30-second step that holds `unix_seconds`, `digits` long
// with leading zeros. Fails when the secret is not base32.
support::Result<std::string> TOTPCode(std::string_view secret, int64_t unix_seconds, int digits = 6);

// The 30-second step (counted from 1970) whose code `code` is (white space
// around it ignored): the step at `unix_seconds` or the one before or after
// it, so a clock a little off still signs in. nullopt when it is none of
// them. A verifier takes each step once: a code seen is not taken again.
std::optional<int64_t> TOTPStep(std::string_view secret, std::string_view code, int64_t unix_seconds);

// 20 random bytes in base32: 32 characters.
support::Result<std::string> NewTOTPSecret();

}  // namespace sandbox
