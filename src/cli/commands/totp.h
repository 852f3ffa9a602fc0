// The second factor of an account: turning it on and off.
//
//   tarvolin totp setup
//   tarvolin totp off
#pragma once

#include <string>
#include <string_view>

#include "cli/invocation.h"

namespace cli {

// totp setup|on|enable
support::Result<void> totpSetup(Invocation& in);
// totp off|disable
support::Result<void> totpOff(Invocation& in);
// totp with a missing or unknown word.
support::Result<void> totp(Invocation& in);

// The secret with a space before every fourth character: "ABCD EFGH IJ".
std::string group(std::string_view secret);

}  // namespace cli
