// Where secrets go, through the real binary against a fake API: a sign-in
// with a password and a second factor (typed at a terminal), turning the
// second factor on, setting a secret, adding VPN devices and attaching a
// host, printing the token. None of the secrets shows up in any output or
// error, nor in any request's target, beyond the one display a secret is
// meant to have.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

constexpr char kPassword[] = "correct-Horse-93kq";
constexpr char kToken[] = "tok_live_5f1c9a7e2b";
constexpr char kTOTPSecret[] = "JBSWY3DPEHPK3PXPQRSTUVWXYZ234567";
constexpr char kTOTPGrouped[] = "JBSW Y3DP EHPK 3PXP QRST UVWX YZ23 4567";
constexpr char kRecovery[] = "rc-8d7f-1a2b";
constexpr char kSecretValue[] = "postgres://app:s3cr3t-Pa55@db/app";
constexpr char kVPNKey[] = "eUdwZ0tleVByaXZhdGVWUE4xMjM0NTY3ODkwYWJjZA==";
constexpr char kEnrolToken[] = "tvn_enr_7Hq2ZsX9pLw";

class Secrets : public testlib::CLITest {
 protected:
  // Runs the binary with the signed-in configuration the sign-in wrote and
  // keeps what it showed under `name`.
  testlib::RunResult Step(const std::string& name, const std::vector<std::string>& args,
                          const std::string& input = "") {
    testlib::RunResult r = testlib::Run(args, {.config = config_, .stdin_data = input});
    shown_[name + " (stdout)"] = r.out;
    shown_[name + " (stderr)"] = r.err;
    return r;
  }

  // How often `secret` shows in each output: `allowed` names the outputs
  // where it may, and how many times; everywhere else it never does.
  void ExpectShown(const std::string& secret, const std::map<std::string, size_t>& allowed) const {
    SCOPED_TRACE(secret);
    for (const auto& [name, text] : shown_) {
      size_t count = 0;
      for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) ++count;
      EXPECT_EQ(count, allowed.contains(name) ? allowed.at(name) : 0) << name << ":\n" << text;
    }
    for (const auto& [name, times] : allowed) EXPECT_TRUE(shown_.contains(name)) << name;
    for (const testlib::Recorded& req : api_.Requests()) EXPECT_EQ(req.target.find(secret), std::string::npos);
  }

  std::map<std::string, std::string> shown_;
  testlib::TempDir work_;
};

TEST_F(Secrets, NoSecretShowsBeyondItsOneDisplay) {
  // Sign-in: the password is refused once, then asked for a second factor.
  api_.On("POST", "/v1/auth/login", [](const httplib::Request& req, httplib::Response& res) {
    const bool right = req.body.find(std::string("\"password\":\"") + kPassword + "\"") != std::string::npos;
    const bool code = req.body.find("\"code\":\"424242\"") != std::string::npos;
    res.status = !right ? 401 : code ? 200 : 401;
    res.set_content(!right ? R"({"error":{"code":"invalid_credentials","message":"wrong email or password"}})"
                    : code ? std::string(R"({"token":")") + kToken +
                                 R"(","user":{"email":"ada@example.com"},"orgs":[{"slug":"acme"}]})"
                           : R"({"error":{"code":"totp_required","message":"a second factor is required"}})",
                    "application/json");
  });
  const std::vector<std::string> login = {"login", "--api-url", api_.URL()};
  Step("wrong password", login, std::string("ada@example.com\nnot-") + kPassword + "\n");
  testlib::RunResult r = testlib::RunInTerminal(login,
                                                {{"Email: ", "ada@example.com\n"},
                                                 {"Password: ", std::string(kPassword) + "\n"},
                                                 {"recovery code: ", "424242\n"}},
                                                {.config = config_});
  ASSERT_EQ(r.status, 0) << r.out;
  shown_["login at a terminal"] = r.out;  // echo included: the password is not echoed
  ASSERT_NE(testlib::ReadFile(config_).find(kToken), std::string::npos);

  // The second factor: its secret and recovery codes are shown once.
  api_.OnJSON("POST", "/v1/me/totp", 200,
              std::string(R"({"secret":")") + kTOTPSecret + R"(","uri":"otpauth://totp/tarvolin:ada?secret=)" +
                  kTOTPSecret + R"(&issuer=tarvolin"})");
  api_.OnJSON("POST", "/v1/me/totp/confirm", 200,
              std::string(R"({"enabled":true,"recovery_codes":[")") + kRecovery + R"("]})");
  ASSERT_EQ(Step("totp setup", {"totp", "setup"}, "123456\n").status, 0);

  // A secret value, set and refused.
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/env/DATABASE_URL", 204, "");
  ASSERT_EQ(Step("env set", {"env", "set", "web", "DATABASE_URL", kSecretValue, "--secret"}).status, 0);
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/gone/env/DATABASE_URL", 404,
              R"({"error":{"code":"not_found","message":"no app called gone"}})");
  ASSERT_EQ(Step("env set refused", {"env", "set", "gone", "DATABASE_URL", kSecretValue, "--secret"}).status, 1);

  // VPN devices: the key goes to the file, or is shown once.
  api_.OnJSON("POST", "/v1/orgs/acme/vpn/devices", 201,
              std::string(R"({"device":{"id":"d1","name":"laptop","address":"10.8.0.2"},)") +
                  R"("config":"[Interface]\nPrivateKey = )" + kVPNKey + R"(\nAddress = 10.8.0.2/32\n"})");
  const std::string conf = work_.File("laptop.conf");
  ASSERT_EQ(Step("vpn add to a file", {"vpn", "add", "laptop", "--out", conf}).status, 0);
  ASSERT_NE(testlib::ReadFile(conf).find(kVPNKey), std::string::npos);
  ASSERT_EQ(Step("vpn add to stdout", {"vpn", "add", "laptop", "--out", "-"}).status, 0);
  ASSERT_EQ(Step("vpn add, file taken", {"vpn", "add", "laptop", "--out", conf}).status, 1);

  // A host: the enrolment token is used, never shown; the keys stay in files.
  api_.OnJSON("POST", "/v1/nodes/enroll", 201,
              R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","node_name":"web-1",)"
              R"("org_id":"11111111-2222-3333-4444-555555555555"})");
  const std::string state = work_.File("node");
  const std::vector<std::string> attach = {"attach-node", "--token",     kEnrolToken, "--api", api_.URL(),
                                           "--address",   "10.0.0.11",   "--cpu",     "1000",  "--memory",
                                           "1024",        "--state-dir", state};
  ASSERT_EQ(Step("attach-node", attach).status, 0);
  ASSERT_EQ(Step("attach-node again", attach).status, 0);
  api_.OnJSON("POST", "/v1/nodes/enroll", 401, R"({"error":{"code":"bad_token","message":"token already used"}})");
  ASSERT_EQ(Step("attach-node refused", attach).status, 1);

  // The token's one display is the command that prints it.
  ASSERT_EQ(Step("token", {"token"}).status, 0);

  // A revoked token: the hint, not the token.
  api_.OnJSON("GET", "/v1/me", 401, R"({"error":{"code":"unauthorized","message":"token revoked"}})");
  ASSERT_EQ(Step("whoami revoked", {"whoami"}).status, 1);

  ExpectShown(kPassword, {});
  ExpectShown(kToken, {{"token (stdout)", 1}});
  ExpectShown("424242", {{"login at a terminal", 1}});  // the code is typed with echo
  ExpectShown(kTOTPGrouped, {{"totp setup (stdout)", 1}});
  ExpectShown(kTOTPSecret, {{"totp setup (stdout)", 1}});  // in the otpauth URI
  ExpectShown(kRecovery, {{"totp setup (stdout)", 1}});
  ExpectShown(kSecretValue, {});
  ExpectShown(kVPNKey, {{"vpn add to stdout (stdout)", 1}, {"vpn add, file taken (stdout)", 1}});
  ExpectShown(kEnrolToken, {});
  for (const char* key : {"delivery.key", "identity.key"}) {
    // Each line of the key's base64 text.
    std::istringstream pem(testlib::ReadFile(state + "/" + key));
    size_t lines = 0;
    for (std::string line; std::getline(pem, line);) {
      if (line.starts_with("-----")) continue;
      ExpectShown(line, {});
      ++lines;
    }
    EXPECT_GT(lines, 0u) << key;
  }
}

}  // namespace

// A command that holds a URL with a password is cut to fit its column: the
// password goes before the cut, so that no part of it is left for want of
// the "@" that shows it is one.
TEST_F(Secrets, ACommandCutToItsColumnShowsNoPartOfAPassword) {
  constexpr char kLong[] = "LONGPASSWORD0123456789abcdefghij";
  const std::string url = std::string("https://admin:") + kLong + "@git.example.com/acme/web.git";
  const std::string command = R"(["git","clone",")" + url + R"(","/srv"])";
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string items;
  };
  const Case cases[] = {
      {{"tasks", "web"},
       "/v1/orgs/acme/apps/web/tasks",
       R"({"id":"t1","status":"running","command":)" + command + "}"},
      {{"schedule", "list", "web"},
       "/v1/orgs/acme/apps/web/schedules",
       R"({"name":"sync","cron":"0 2 * * *","command":)" + command + "}"},
      {{"ps", "web"}, "/v1/orgs/acme/apps/web/processes", R"({"name":"worker","command":)" + command + "}"},
      {{"containers", "web"},
       "/v1/orgs/acme/apps/web/containers",
       R"({"name":"fetch","role":"init","image":"https://admin:)" + std::string(kLong) +
           R"(@registry.example.com/x","command":)" + command + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    api_.OnJSON("GET", c.path, 200, R"({"items":[)" + c.items + "]}");
    testlib::RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("admin:xxxxx@"), std::string::npos) << r.out;
    // Not even its first few letters.
    EXPECT_EQ(r.out.find("LONGP"), std::string::npos) << r.out;
  }
}
