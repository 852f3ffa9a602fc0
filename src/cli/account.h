// Who the client acts as: sign-in, sign-out, the current account, the
// organisations and the second factor. The only commands that write the
// configuration file.
#pragma once

#include "cli/flags.h"
#include "client/config.h"
#include "support/context.h"
#include "support/error.h"

namespace cli {

support::Result<void> login(const support::Context& ctx, client::Config& cfg, const Words& words);
support::Result<void> logout(const support::Context& ctx, client::Config& cfg);
support::Result<void> whoami(const support::Context& ctx, client::Config& cfg);
support::Result<void> org(const support::Context& ctx, client::Config& cfg, const Words& words,
                          const globalFlags& flags);
support::Result<void> totp(const support::Context& ctx, client::Config& cfg, const Words& words);

// The secret with a space before every fourth character: "ABCD EFGH IJ".
std::string group(std::string_view secret);

}  // namespace cli
