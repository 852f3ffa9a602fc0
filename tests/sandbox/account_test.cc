// Sign-in, the session, organisations and the second factor, with the real
// client against the sandbox.
#include <regex>

#include "fixture.h"
#include "sandbox/api.h"
#include "sandbox/totp.h"

namespace sandbox {
namespace {

class Account : public SandboxTest {};

// Follows the error when a sign-in or a token is refused. Errors from commands run with a good
// token, such as a wrong code in totp setup, come without it.
constexpr char kHint[] = "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n";

TEST_F(Account, SignInOrganisationsAndSignOut) {
  // The two lines of standard input answer the two prompts. Piped input is not echoed, so the
  // prompts run together on one line of the expected output.
  EXPECT_EQ(Ok({"login", "--api-url", URL()}, std::string(kDana) + "\n" + kDanaPassword + "\n"),
            "Email: Password: Logged in as dana@sandbox.test.\nDefault organization: acme\n");
  EXPECT_EQ(Ok({"whoami"}),
            "dana@sandbox.test (Dana Demo)\n\n"
            "ORGANIZATION     PLAN   ROLE\n"
            "acme (default)   team   owner\n"
            "dana             free   owner\n");
  EXPECT_EQ(Ok({"org", "list"}),
            "SLUG   NAME                   PLAN   ROLE\n"
            "acme   Acme Inc.              team   owner\n"
            "dana   Dana Demo (personal)   free   owner\n");
  // The new default is what the next command works on: apps is given no organisation and reports
  // on dana.
  EXPECT_EQ(Ok({"org", "use", "dana"}), "Default organization is now dana.\n");
  EXPECT_EQ(Ok({"apps"}), "No apps in dana. Create one: tarvolin app create <slug>\n");

  // A token the server revoked is refused, and the client says how to go on.
  std::string token = Token();
  EXPECT_EQ(Ok({"logout"}), "Logged out.\n");
  // Puts back the token copied before the logout. The client then has a token to send, so the
  // refusal shows that logging out ended it at the server and did not just delete the local copy.
  testlib::WriteFile(config_, R"({"api_url":")" + URL() + R"(","token":")" + token + R"(","org":"acme"})");
  Fails({"apps"}, "error: the token is not valid: it has expired or was revoked\n" + std::string(kHint));
  // With a URL but no token the error is a different one, though the hint is the same.
  testlib::WriteFile(config_, R"({"api_url":")" + URL() + R"("})");
  Fails({"whoami"}, "error: this request carries no token; sign in first\n" + std::string(kHint));
}

TEST_F(Account, WrongPasswordStoresNothing) {
  testlib::RunResult r = Run({"login", "--api-url", URL()}, std::string(kDana) + "\nguess\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: wrong e-mail or password\n" + std::string(kHint));
  // No sign-in came before in this test, so the file could exist only if the failed login had
  // written it.
  EXPECT_FALSE(testlib::FileExists(config_));
}

TEST_F(Account, SecondFactorFromSetupToSignInAndOff) {
  SignIn();
  // A wrong code leaves the factor off, and the secret stays the same for
  // the next try.
  testlib::RunResult first = Run({"totp", "setup"}, "000000\n");
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "error: that code is not right; codes change every 30 seconds\n");
  std::smatch m;
  // The secret is printed in groups parted by spaces, in the base32 alphabet A-Z and 2-7. The
  // first group of the match takes it with its spaces, the second takes the whole URI.
  static const std::regex kSecret("  secret:  ([A-Z2-7 ]+)\n  uri:     (otpauth://totp/[^\n]+)\n");
  ASSERT_TRUE(std::regex_search(first.out, m, kSecret)) << first.out;
  std::string secret = std::regex_replace(m[1].str(), std::regex(" "), "");
  // 32 base32 characters of 5 bits each make 160 bits, that is a 20-byte key.
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_NE(m[2].str().find("secret=" + secret), std::string::npos);

  std::string code = TOTPCode(secret, support::Now().unix_seconds).value();
  std::string out = Ok({"totp", "setup"}, code + "\n");
  EXPECT_NE(out.find(m[1].str()), std::string::npos) << "the same secret again";
  static const std::regex kOn(
      "Code from your app: \nTwo-factor is on.\n\n"
      "Recovery codes — save these now. They are not shown again,\n"
      "each works once, and they are the only way back in if you\n"
      "lose your authenticator. Do not keep them on the same device.\n\n"
      "(  [0-9a-f]{4}-[0-9a-f]{4}\n){8}$");
  EXPECT_TRUE(std::regex_search(out, kOn)) << out;
  // Each recovery line is 12 characters: two spaces, a code of 9 and a newline. The last code
  // therefore starts 10 from the end, and the one before it 12 earlier, at 22. Two are kept
  // because signing in spends one and turning the factor off needs another.
  std::string recovery = out.substr(out.size() - 10, 9), other_recovery = out.substr(out.size() - 22, 9);

  // Signing in now takes a code, each once: the one that confirmed the
  // factor is spent, the next one works (the clock may be a step ahead).
  std::string login = std::string(kDana) + "\n" + kDanaPassword + "\n";
  testlib::RunResult replayed = Run({"login"}, login + code + "\n");
  EXPECT_EQ(replayed.status, 1);
  EXPECT_EQ(replayed.err, "error: that code has been used already; wait for the next one\n" + std::string(kHint));
  // 30 seconds on is the next time step, which saves the test from waiting for the clock to reach
  // it.
  std::string next = TOTPCode(secret, support::Now().unix_seconds + 30).value();
  EXPECT_EQ(Ok({"login"}, login + next + "\n"),
            "Email: Password: This account has a second factor.\nAuthenticator or recovery code: "
            "Logged in as dana@sandbox.test.\nDefault organization: acme\n");
  // A recovery code works once.
  EXPECT_EQ(Run({"login"}, login + recovery + "\n").status, 0);
  testlib::RunResult again = Run({"login"}, login + recovery + "\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: that code is not right; codes change every 30 seconds\n" + std::string(kHint));

  // Turning the factor off takes the password and a second factor as well. The first recovery code
  // is spent by now, hence the other one.
  EXPECT_EQ(Ok({"totp", "off"}, std::string(kDanaPassword) + "\n" + other_recovery + "\n"),
            "Password: Authenticator or recovery code: Two-factor is off.\n");
  // Two lines of input are enough again: the prompt for a code is gone.
  EXPECT_EQ(Ok({"login"}, login), "Email: Password: Logged in as dana@sandbox.test.\nDefault organization: acme\n");
}

TEST_F(Account, AnInstallationThatRequiresTheFactorKeepsItOn) {
  SignIn(kSam);
  EXPECT_EQ(Ok({"whoami"}),
            "sam@sandbox.test (Sam Secure)\n\n"
            "ORGANIZATION     PLAN   ROLE\n"
            "acme (default)   team   member\n"
            "sam              free   owner\n");
  testlib::RunResult r = Run({"totp", "off"}, std::string(kSamPassword) + "\n" + CodeFor(kSam) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: this installation requires a second factor on sam@sandbox.test\n\n"
            "This installation requires a second factor on this account, so it cannot be turned off here\n");
  // Setup is refused because the factor is still on, so the failed attempt above changed nothing.
  Fails({"totp", "setup"}, "error: the second factor is already on; turn it off first\n");
}

TEST_F(Account, OpeningToOtherMachinesEndsWhatTheDemoPasswordsBegan) {
  SignIn();
  httplib::Headers auth = {{"Authorization", "Bearer " + Token()}};
  // Begun over HTTP because the client's totp setup asks for the code in the same run, and this
  // enrolment has to stay unconfirmed across the restart below.
  auto begun = HTTP().Post("/v1/me/totp", auth, "", "");
  ASSERT_TRUE(begun && begun->status == 200) << (begun ? begun->body : "");
  std::smatch m;
  // The raw string needs its own delimiter: the pattern holds a parenthesis followed by a quote,
  // which would end a plain one.
  ASSERT_TRUE(std::regex_search(begun->body, m, std::regex(R"re("secret":"([A-Z2-7]+)")re"))) << begun->body;
  std::string pending = m[1].str();

  // The same state, now served to other machines: the demo passwords are
  // replaced, and what was begun with them ends.
  Start({.allow_remote = true});
  Fails({"whoami"}, "error: the token is not valid: it has expired or was revoked\n" + std::string(kHint));

  // Relies on dana being the first of the accounts, since the login below pairs this password with
  // her address.
  std::string fresh = server_->Accounts().front().Password;
  EXPECT_EQ(Ok({"login"}, std::string(kDana) + "\n" + fresh + "\n"),
            "Email: Password: Logged in as dana@sandbox.test.\nDefault organization: acme\n");
  // The enrolment begun before waits no more: its code confirms nothing.
  auto confirmed = HTTP().Post("/v1/me/totp/confirm", {{"Authorization", "Bearer " + Token()}},
                               R"({"code":")" + TOTPCode(pending, support::Now().unix_seconds).value() + "\"}",
                               "application/json");
  ASSERT_TRUE(confirmed);
  // The code is right for the pending secret and the token is new, so the conflict can only come
  // from the enrolment having ended.
  EXPECT_EQ(confirmed->status, 409) << confirmed->body;
}

TEST_F(Account, WrongCodesPauseTheAccount) {
  auto login = [&](const std::string& code) {
    auto r = HTTP().Post("/v1/auth/login",
                         std::string(R"({"email":")") + kSam + R"(","password":")" + kSamPassword + R"(","code":")" +
                             code + "\"}",
                         "application/json");
    // A request that got no answer yields a default response, whose status equals none of those
    // expected, so the check fails without reading an empty result.
    return r ? *r : httplib::Response{};
  };
  // The fixed guess could happen to be the current code, so the other one is taken then: if the
  // right code is 000000, the wrong one becomes 111111.
  const std::string wrong = CodeFor(kSam) == "000000" ? "111111" : "000000";

  // A right code ends a run of wrong ones.
  for (int i = 1; i < CodeAttempts::kFree; i++) EXPECT_EQ(login(wrong).status, 401) << i;
  // One wrong code short of the limit, the right one is still taken, and it must set the count
  // back to zero. Otherwise the loop below would meet the pause on its second round and not see
  // 401 throughout.
  EXPECT_EQ(login(CodeFor(kSam)).status, 200);

  // Enough wrong ones in a row, and the account takes no code for a while,
  // not even the right one.
  for (int i = 1; i <= CodeAttempts::kFree; i++) {
    httplib::Response r = login(wrong);
    EXPECT_EQ(r.status, 401) << i;
    EXPECT_EQ(r.body, R"({"error":{"code":"invalid_code","message":"that code is not right; codes change every 30 )"
                      R"(seconds"}})");
  }
  std::string secret;
  for (const DemoAccount& a : server_->Accounts()) secret = a.Email == kSam ? a.TOTPSecret : secret;
  // A code one step ahead of the clock is normally accepted, as the second-factor test shows, so
  // the 429 is due to the pause and not to the code.
  httplib::Response paused = login(TOTPCode(secret, support::Now().unix_seconds + 30).value());
  EXPECT_EQ(paused.status, 429);
  // The seconds left depend on the clock, so any number is accepted there while the rest of the
  // body must match exactly.
  EXPECT_TRUE(std::regex_match(paused.body, std::regex(R"(\{"error":\{"code":"too_many_attempts","message":"too many )"
                                                       R"(wrong codes for sam@sandbox\.test; try again in \d+ )"
                                                       R"(seconds"\}\})")))
      << paused.body;
}

}  // namespace
}  // namespace sandbox
