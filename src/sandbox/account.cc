// Sign-in, sign-out, the current account and its second factor.
#include <algorithm>

#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "sandbox/totp.h"
#include "support/text.h"

namespace sandbox {
namespace {

// 30 days, or 2,592,000,000 ms. That is too large for a 32-bit int, so the product starts from an
// int64_t.
constexpr int64_t kSessionMillis = int64_t{30} * 24 * 3600 * 1000;

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameEmail(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

constexpr char kWrongCode[] = "that code is not right; codes change every 30 seconds";

// Takes a second-factor code for the account: a current code of its factor
// (of the one waiting to be confirmed, with `pending`), each step once, or
// else one of its unused recovery codes, which is used up by this. Refused
// with `wrong_status` when it is none of them, and with 429 while the
// account pauses after too many wrong codes, whatever the code.
Result<void> takeCode(Call& c, Account& a, const std::string& code, bool pending, int wrong_status) {
  const std::string& id = a.User.ID;
  if (int64_t pause = c.attempts.Pause(id, c.now); pause > 0) {
    return Fail(429, "too_many_attempts",
                support::Sprintf("too many wrong codes for %s; try again in %lld seconds", a.User.Email.c_str(),
                                 static_cast<long long>((pause + 999) / 1000)));
  }
  const std::string& secret = pending ? a.PendingTOTPSecret : a.TOTPSecret;
  std::optional<int64_t> step = TOTPStep(secret, code, c.now.unix_seconds);
  int64_t last = pending ? 0 : a.TOTPLastStep;
  if (step && *step > last) {
    a.TOTPLastStep = *step;
    c.attempts.Note(id, true, c.now);
    return {};
  }
  for (auto it = a.RecoveryCodes.begin(); !pending && it != a.RecoveryCodes.end(); ++it) {
    if (SameSecret(*it, code)) {
      a.RecoveryCodes.erase(it);
      c.attempts.Note(id, true, c.now);
      return {};
    }
  }
  c.attempts.Note(id, false, c.now);
  if (step) return Fail(wrong_status, "invalid_code", "that code has been used already; wait for the next one");
  return Fail(wrong_status, "invalid_code", kWrongCode);
}

}  // namespace

Result<Reply> loginWithCode(Call& c) {
  auto body = TRY(c.Body<wire::LoginParams>());
  Checks checks;
  checks.Require(!body.Email.empty(), "email");
  checks.Require(!body.Password.empty(), "password");
  TRY(checks.Done());

  Account* account = nullptr;
  for (Account& a : c.state.Accounts) {
    if (sameEmail(a.User.Email, body.Email) && SameSecret(a.Password, body.Password)) account = &a;
  }
  if (account == nullptr) return Fail(401, "invalid_credentials", "wrong e-mail or password");
  if (account->TOTPEnabled) {
    std::string code = body.Code.value_or("");
    if (code.empty()) {
      return Fail(401, "totp_required", "this account has a second factor: send a code from the authenticator app");
    }
    TRY(takeCode(c, *account, code, false, 401));
  }

  Session s{.Token = "tvs_" + TRY(RandomHex(20)),
            .UserID = account->User.ID,
            .ExpiresAt = Later(c.now, kSessionMillis)};
  c.state.Sessions.push_back(s);
  // Each account keeps its newest sign-ins (sessions are in the order they
  // began): a CI job that signs in on every run revokes the oldest rather
  // than growing the state without end.
  size_t kept = 0;
  for (size_t i = c.state.Sessions.size(); i-- > 0;) {
    if (c.state.Sessions[i].UserID != account->User.ID || ++kept <= kSessionsPerAccount) continue;
    c.state.Sessions.erase(c.state.Sessions.begin() + static_cast<ptrdiff_t>(i));
  }
  return Answer(wire::Credentials{
      .Token = s.Token, .ExpiresAt = s.ExpiresAt, .User = account->User, .Orgs = OrgsOf(c.state, *account)});
}

Result<Reply> logout(Call& c) {
  std::string token = c.req.authorization.substr(std::string_view("Bearer ").size());
  std::erase_if(c.state.Sessions, [&](const Session& s) { return SameSecret(s.Token, token); });
  return NoContent();
}

Result<Reply> beginTOTP(Call& c) {
  if (c.user->TOTPEnabled) return Conflict("the second factor is already on; turn it off first");
  // The same secret until it is confirmed, so an authenticator that took it
  // on a first try still works on the next.
  if (c.user->PendingTOTPSecret.empty()) c.user->PendingTOTPSecret = TRY(NewTOTPSecret());
  // Only the pending secret exists at this point. TOTPEnabled stays false, so loginWithCode asks
  // for no code until confirmTOTP has succeeded.
  const std::string& secret = c.user->PendingTOTPSecret;
  std::string uri = "otpauth://totp/Tarvolin%20sandbox:" + c.user->User.Email + "?secret=" + secret +
                    "&issuer=Tarvolin%20sandbox&algorithm=SHA1&digits=6&period=30";
  return Answer(wire::TOTPEnrolment{.Secret = secret, .URI = uri});
}

Result<Reply> confirmTOTP(Call& c) {
  auto body = TRY(c.Body<wire::ConfirmTOTPParams>());
  Checks checks;
  checks.Require(!body.Code.value_or("").empty(), "code");
  TRY(checks.Done());
  Account& a = *c.user;
  if (a.PendingTOTPSecret.empty()) {
    return Conflict("no second factor waits to be confirmed; start with: tarvolin totp setup");
  }
  TRY(takeCode(c, a, *body.Code, true, 422));
  List<std::string> codes;
  for (int i = 0; i < 8; i++) {
    std::string hex = TRY(RandomHex(4));
    codes.push_back(hex.substr(0, 4) + "-" + hex.substr(4));
  }
  a.TOTPSecret = a.PendingTOTPSecret;
  a.PendingTOTPSecret.clear();
  a.TOTPEnabled = true;
  a.RecoveryCodes = codes;
  return Answer(wire::TOTPConfirmed{.Enabled = true, .RecoveryCodes = codes});
}

Result<Reply> disableTOTP(Call& c) {
  auto body = TRY(c.Body<wire::DisableTOTPParams>());
  Checks checks;
  checks.Require(body.Password.has_value(), "password");
  checks.Require(body.Code.has_value(), "code");
  TRY(checks.Done());
  Account& a = *c.user;
  if (!a.TOTPEnabled) return Conflict("the second factor is not on");
  if (a.TOTPRequired) {
    return Fail(403, "totp_required_by_policy", "this installation requires a second factor on " + a.User.Email);
  }
  if (!SameSecret(*body.Password, a.Password)) return Fail(422, "invalid_credentials", "wrong password");
  TRY(takeCode(c, a, *body.Code, false, 422));
  a.TOTPEnabled = false;
  a.TOTPSecret.clear();
  a.RecoveryCodes.clear();
  a.TOTPLastStep = 0;
  return NoContent();
}

Result<Reply> me(Call& c) { return Answer(wire::MeResponse{.User = c.user->User, .Orgs = OrgsOf(c.state, *c.user)}); }

Result<Reply> listOrgs(Call& c) { return Listing(OrgsOf(c.state, *c.user)); }

int64_t CodeAttempts::Pause(const std::string& user_id, support::Time now) const {
  auto it = counts_.find(user_id);
  return it == counts_.end() ? 0 : std::max<int64_t>(0, MillisBetween(now, it->second.until));
}

void CodeAttempts::Note(const std::string& user_id, bool right, support::Time now) {
  if (right) {
    counts_.erase(user_id);
    return;
  }
  Count& n = counts_[user_id];
  if (++n.wrong < kFree) return;
  int64_t pause = kFirstPauseMillis;
  for (int i = kFree; i < n.wrong && pause < kLongestPauseMillis; i++) pause *= 2;
  n.until = Later(now, std::min(pause, kLongestPauseMillis));
}

}  // namespace sandbox
