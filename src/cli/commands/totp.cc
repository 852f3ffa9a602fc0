// The second factor: turning it on is a two-step exchange (the server issues
// a secret, and only a correct code from the authenticator makes it active);
// turning it off needs the password and a current code.
#include <string>

#include "cli/commands/totp.h"
#include "cli/output.h"
#include "cli/prompt.h"
#include "client/client.h"
#include "support/text.h"

namespace cli {

using support::Error;
using support::Result;

std::string group(std::string_view secret) {
  // Trimming comes first because leading whitespace would shift the groups.
  std::string text = support::TrimSpace(secret);
  std::string out;
  std::string_view rest = text;
  size_t offset = 0;
  while (!rest.empty()) {
    support::Rune r = support::DecodeRune(rest);
    // The space goes in before a character, not after one, so none trails: ABCDEFGHIJ gets them at
    // offsets 4 and 8, while ABCDEFGH ends as "ABCD EFGH".
    if (offset > 0 && offset % 4 == 0) out.push_back(' ');
    if (r.valid) {
      out.append(rest.substr(0, r.width));
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that starts no character
    }
    // The loop ends only if the width is at least 1, for an invalid byte too.
    offset += r.width;
    rest.remove_prefix(r.width);
  }
  return out;
}

Result<void> totpSetup(Invocation& in) {
  wire::TOTPEnrolment enrolment = TRY(in.api().BeginTOTP(in.ctx));
  say("Add this to your authenticator app:\n"
      "\n"
      "  secret:  " +
      group(enrolment.Secret) +
      "\n"
      "  uri:     " +
      enrolment.URI +
      "\n"
      "\n"
      "Nothing is enforced until you enter a code below, so a\n"
      "mistake here costs nothing.\n"
      "\n");
  // The secret has to be on screen before this prompt, as the code is computed from it. A failed
  // prompt returns before ConfirmTOTP, and a refused code returns before the success line.
  std::string code = TRY(prompt("Code from your app: "));
  wire::TOTPConfirmed confirmed = TRY(in.api().ConfirmTOTP(in.ctx, code));
  say("\nTwo-factor is on.\n");
  // Without codes in the reply the warning is left out too, so it never heads an empty list.
  if (!confirmed.RecoveryCodes.empty()) {
    std::string block =
        "\n"
        "Recovery codes — save these now. They are not shown again,\n"
        "each works once, and they are the only way back in if you\n"
        "lose your authenticator. Do not keep them on the same device.\n"
        "\n";
    for (const auto& c : confirmed.RecoveryCodes) block += "  " + c + "\n";
    say(block);
  }
  return {};
}

Result<void> totpOff(Invocation& in) {
  std::string password = TRY(promptSecret("Password: "));
  std::string code = TRY(prompt("Authenticator or recovery code: "));
  // The result is kept rather than passed to TRY, so that a 403 can have its explanation added;
  // other errors go back unchanged.
  auto off = in.api().DisableTOTP(in.ctx, password, code);
  if (off) {
    say("Two-factor is off.\n");
    return {};
  }
  if (client::HasStatus(off.error(), 403)) {
    return support::WrapAs(off.error().Message() +
                               "\n\nThis installation requires a second factor on this account, so it cannot be "
                               "turned off here",
                           off.error());
  }
  return off.error();
}

Result<void> totp(Invocation& in) {
  // This test must precede the read of words[0] below.
  if (in.words.empty()) return support::UsageError("usage: tarvolin totp setup | off");
  return support::UsageError("unknown totp command " + support::Quote(in.words[0]) + "; try setup or off");
}

}  // namespace cli
