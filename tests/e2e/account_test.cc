// Sign-in, sign-out, the current account, organisations and the second
// factor, through the real binary against a fake API.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <map>
#include <optional>

#include "testlib/cli_fixture.h"

namespace {

using testlib::FakeServer;

using testlib::RunOptions;

// The answer to a successful sign-in. It lists several organisations so that a test can tell that
// the first becomes the default.
const char* kCreds = R"({"token":"tok-1","expires_at":"2026-12-31T00:00:00Z",
  "user":{"id":"u1","email":"ada@example.com","display_name":"Ada"},
  "orgs":[{"slug":"first"},{"slug":"second"},{"slug":"third"}]})";

// Each test drives the program through its arguments, its piped input and the config file, and
// judges it by exit status, output, the file left behind and the requests the fake API received.
class Account : public testlib::CLITest {
 protected:
  std::string Config() { return testlib::ReadFile(config_); }
  void WriteConfig(const std::string& json) { testlib::WriteFile(config_, json); }
  testlib::RunResult Tarvolin(const std::vector<std::string>& args, const std::string& input = "") {
    return RunAsIs(args, input);
  }
};

TEST_F(Account, LoginStoresTokenAndFirstOrganisation) {
  api_.OnJSON("POST", "/v1/auth/login", 200, kCreds);
  WriteConfig(R"({"token":"old-token"})");
  // Both spellings of the flag are accepted, and the last one given wins: the third form succeeds
  // although its first URL is not the fake server's.
  for (auto form :
       {std::vector<std::string>{"login", "--api-url=" + api_.URL() + "/"},
        std::vector<std::string>{"login", "--api-url", api_.URL() + "/"},
        std::vector<std::string>{"login", "--api-url", "http://127.0.0.1:1", "--api-url=" + api_.URL() + "/"}}) {
    // The blanks around the password are trimmed, as the request body below shows.
    auto r = Tarvolin(form, "ada@example.com\n  hunter2  \n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Piped input is not echoed, so the prompts and the next message run together on one line.
    EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
    EXPECT_EQ(r.err, "");
  }
  // The URL is stored as typed, with its closing slash, yet the request target below has no
  // doubled slash.
  EXPECT_EQ(Config(),
            "{\n  \"api_url\": \"" + api_.URL() + "/\",\n  \"token\": \"tok-1\",\n  \"org\": \"first\"\n}\n");
  // The first of the three requests matters here: it was sent while "old-token" was still in the
  // file.
  auto req = api_.Requests().at(0);
  EXPECT_EQ(req.target, "/v1/auth/login");
  EXPECT_EQ(req.body, R"({"email":"ada@example.com","password":"hunter2"})");
  EXPECT_FALSE(req.HasHeader("Authorization"));  // the stored token is never sent with a sign-in
}

// Plain http to another machine carries the password and the token in
// clear: one note says so before the prompts; nothing else changes.
TEST_F(Account, LoginOverPlainHTTPElsewhereSaysSoFirst) {
  const std::string note = " is plain http: the password and the token will cross the network unencrypted\n";
  // The fake API stands in for the other machine, as its proxy.
  api_.OnJSON("POST", "http://api.example.test/v1/auth/login", 200, kCreds);
  auto r =
      testlib::Run({"login", "--api-url", "http://api.example.test"},
                   {.config = config_, .stdin_data = "ada@example.com\npw\n", .env = {{"HTTP_PROXY", api_.URL()}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
  EXPECT_EQ(r.err, "note: http://api.example.test" + note);
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"POST http://api.example.test/v1/auth/login"});

  // Any letter case, a port, an address; a password in the URL is not shown.
  struct Case {
    std::string url;
    std::string note;  // "" for none
  };
  const std::string port = api_.URL().substr(api_.URL().rfind(':'));
  const Case cases[] = {
      {"HTTP://ci:pw@Api.Example.Test:8080/", "note: HTTP://ci:xxxxx@Api.Example.Test:8080/" + note},
      {"http://10.0.0.7" + port, "note: http://10.0.0.7" + port + note},
      {"http://[fe80::1]:8080", "note: http://[fe80::1]:8080" + note},
      // This machine, or encrypted: nothing.
      {api_.URL(), ""},
      {"http://localhost" + port, ""},
      {"http://LOCALHOST" + port + "/", ""},
      {"http://127.8.9.10" + port, ""},
      {"http://[::1]:1", ""},
      {"https://api.example.test", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    api_.OnJSON("POST", "/v1/auth/login", 200, kCreds);
    r = testlib::Run({"login", "--api-url", c.url},
                     {.config = config_,
                      .stdin_data = "ada@example.com\npw\n",
                      .env = {{"HTTP_PROXY", "127.0.0.1:1"}, {"HTTPS_PROXY", "127.0.0.1:1"}}});
    EXPECT_EQ(r.out.substr(0, 16), "Email: Password:") << r.out;
    EXPECT_TRUE(r.err.starts_with(c.note)) << r.err;
    if (c.note.empty()) {
      EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Account, LoginTakesALastAnswerWithoutALineBreak) {
  // Scripts often pipe answers with printf, whose last line has no line break.
  api_.OnJSON("POST", "/v1/auth/login", 200, kCreds);
  // The end of input closes the last answer just as a line break would, as long as some text was
  // read before it.
  auto r = Tarvolin({"login", "--api-url", api_.URL()}, "ada@example.com\npw");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
  ASSERT_EQ(api_.Requests().size(), 1u);
  EXPECT_EQ(api_.Requests()[0].body, R"({"email":"ada@example.com","password":"pw"})");

  // The same holds for the code of a second factor, the last answer there.
  api_.On("POST", "/v1/auth/login", [](const httplib::Request& req, httplib::Response& res) {
    // The first request carries no code and is refused with totp_required, which makes the program
    // ask for one and sign in again.
    bool with_code = req.body.find("\"code\":\"123456\"") != std::string::npos;
    res.status = with_code ? 200 : 401;
    res.set_content(with_code ? kCreds : R"({"error":{"code":"totp_required","message":"code needed"}})",
                    "application/json");
  });
  r = Tarvolin({"login", "--api-url", api_.URL()}, "ada@example.com\npw\n123456");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Email: Password: This account has a second factor.\nAuthenticator or recovery code: "
            "Logged in as ada@example.com.\nDefault organization: first\n");
}

TEST_F(Account, LoginKeepsAStoredDefaultAndTheStoredURL) {
  api_.OnJSON("POST", "/v1/auth/login", 200, kCreds);
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","org":"mine"})");
  // The trailing --api-url has no value and leaves the stored URL in force. The --org flag does
  // not change the stored default, and neither does the "first" from the server's answer.
  auto r = Tarvolin({"login", "--org", "ignored", "--api-url"}, "a@b.c\npw\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: mine\n");
}

TEST_F(Account, LoginWithoutURLFailsBeforeAsking) {
  auto r = Tarvolin({"login"}, "a@b.c\npw\n");
  EXPECT_EQ(r.status, 1);
  // Empty output shows that the URL is checked before the first prompt, so nobody types a password
  // in vain.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no API URL stored; pass --api-url https://api.example.com\n");

  // An empty --api-url= replaces the stored URL too, and the stored file stays as it was.
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"keep"})");
  std::string before = Config();
  // In the second form the empty value comes last and overrides the usable URL before it; there is
  // no falling back to either that one or the stored one.
  for (auto words : {std::vector<std::string>{"login", "--api-url="},
                     std::vector<std::string>{"login", "--api-url", api_.URL(), "--api-url="}}) {
    r = Tarvolin(words, "a@b.c\npw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: no API URL stored; pass --api-url https://api.example.com\n");
  }
  EXPECT_EQ(Config(), before);
  EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(Account, SecondFactorRoundDecidesAndFailuresStoreNothing) {
  int calls = 0;
  // The server's three answers: no code asks for the second factor, 123456 signs in, and any other
  // code is refused.
  api_.On("POST", "/v1/auth/login", [&](const httplib::Request& req, httplib::Response& res) {
    calls++;
    if (req.body.find("\"code\"") == std::string::npos) {
      res.status = 401;
      res.set_content(R"({"error":{"code":"totp_required","message":"a second factor is required"}})",
                      "application/json");
    } else if (req.body.find("\"code\":\"123456\"") != std::string::npos) {
      res.set_content(kCreds, "application/json");
    } else {
      res.status = 401;
      res.set_content(R"({"error":{"code":"bad_code","message":"that code is not right"}})", "application/json");
    }
  });
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"keep-me"})");
  std::string before = Config();

  auto r = Tarvolin({"login"}, "ada@example.com\npw\n 000000 \n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Email: Password: This account has a second factor.\nAuthenticator or recovery code: ");
  // The sign-in hint accompanies this refusal too, since it is a 401 like that of a stale token.
  EXPECT_EQ(r.err,
            "error: that code is not right\n"
            "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n");
  // A failed sign-in must leave the old token usable, so the file may change only after the server
  // has accepted the whole sign-in.
  EXPECT_EQ(Config(), before);
  // One request with the password alone and one with the code; a wrong code is not asked for
  // again.
  EXPECT_EQ(calls, 2);

  r = Tarvolin({"login"}, "ada@example.com\npw\n123456\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The second round sends the e-mail and password again together with the code, so no session has
  // to be kept between the two requests.
  EXPECT_EQ(api_.Requests().back().body, R"({"email":"ada@example.com","password":"pw","code":"123456"})");
  EXPECT_NE(Config().find("\"token\": \"tok-1\""), std::string::npos);
}

TEST_F(Account, PromptsNeedAnswers) {
  WriteConfig(R"({"api_url":")" + api_.URL() + R"("})");
  // Blank answers and an input that ends before any text get different errors: the first and third
  // runs supply only white space, while the second has no password line left to read. None of them
  // reaches the server.
  auto r = Tarvolin({"login"}, "   \n");
  EXPECT_EQ(r.err, "error: a value is required\n");
  r = Tarvolin({"login"}, "a@b.c\n");
  EXPECT_EQ(r.err, "error: reading input: EOF\n");
  r = Tarvolin({"login"}, "a@b.c\n \t\n");
  EXPECT_EQ(r.err, "error: a value is required\n");
  EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(Account, LogoutTwiceAndWhenTheTokenIsAlreadyRefused) {
  api_.OnJSON("POST", "/v1/auth/logout", 204, "");
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t","org":"acme"})");
  auto r = Tarvolin({"logout", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  // Only the token is removed. The URL and default organisation stay, so a later login needs no
  // flags.
  EXPECT_EQ(Config(), "{\n  \"api_url\": \"" + api_.URL() + "\",\n  \"org\": \"acme\"\n}\n");
  EXPECT_EQ(api_.Requests().at(0).Header("Authorization"), "Bearer t");
  EXPECT_EQ(api_.Requests().at(0).body, "");

  // Without a token the command fails locally, which is why the request count stays at one.
  r = Tarvolin({"logout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: not logged in\n");
  EXPECT_EQ(api_.Requests().size(), 1u);

  // A 401 means the token no longer works, which is what logging out was meant to achieve, so it
  // counts as success.
  api_.OnJSON("POST", "/v1/auth/logout", 401, R"({"error":{"code":"unauthorized","message":"token revoked"}})");
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t"})");
  r = Tarvolin({"logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
}

// token prints the token a command would send, and nothing else: no
// request, no trace line.
TEST_F(Account, TokenPrintsTheTokenInUse) {
  struct Case {
    const char* name;
    std::string file;  // "" for none
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string url = api_.URL();
  const Case kCases[] = {
      {"the file's", R"({"api_url":")" + url + R"(","token":"t/+=é"})", {}, {"token"}, 0, "t/+=é\n", ""},
      {"traced", R"({"api_url":")" + url + R"(","token":"t"})", {{"TARVOLIN_DEBUG", "api"}}, {"token"}, 0, "t\n", ""},
      {"the environment's",
       R"({"api_url":")" + url + R"(","token":"t"})",
       {{"TARVOLIN_TOKEN", "env-tok"}, {"TARVOLIN_API_URL", "https://ci.example.com"}},
       {"token", "--json"},
       0,
       "env-tok\n",
       ""},
      {"no file", "", {}, {"token"}, 1, "", "error: not logged in; run 'tarvolin login'\n"},
      {"signed out",
       R"({"api_url":")" + url + R"("})",
       {},
       {"token"},
       1,
       "",
       "error: not logged in; run 'tarvolin login'\n"},
      {"a word too many",
       R"({"api_url":")" + url + R"(","token":"t"})",
       {},
       {"token", "x"},
       1,
       "",
       "error: usage: tarvolin token\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(config_.c_str());
    if (!c.file.empty()) WriteConfig(c.file);
    RunOptions opts{.config = config_, .env = c.env};
    auto r = testlib::Run(c.args, opts);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(Account, LogoutClearsTheTokenEvenWhenTheServerIsUnreachable) {
  int port;
  {
    FakeServer gone;
    // The server is destroyed at the end of this block, which leaves a port number with nothing
    // listening behind it.
    port = gone.Port();
  }
  WriteConfig(R"({"api_url":"http://127.0.0.1:)" + std::to_string(port) + R"(","token":"t"})");
  auto r = Tarvolin({"logout"});
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 is a test for a prefix. The rest of the message is the
  // connection error, whose wording can vary.
  EXPECT_EQ(r.err.rfind("error: the local token was cleared, but the server was not reached: calling POST "
                        "/v1/auth/logout: ",
                        0),
            0u)
      << r.err;
  // The token is gone although the command reported failure, so a dead server cannot keep somebody
  // logged in locally.
  EXPECT_EQ(Config().find("token"), std::string::npos);
}

TEST_F(Account, WhoamiMarksTheStoredDefault) {
  api_.OnJSON("GET", "/v1/me", 200,
              R"({"user":{"email":"ada@example.com","display_name":"Ada Lovelace"},
                  "orgs":[{"slug":"acme","plan":"team","role":"owner"},{"slug":"personal-ada","plan":"free","role":"owner"}]})");
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t","org":"acme"})");
  // The mark follows the organisation in the file, not the one given with --org, and --json does
  // not change this report.
  auto r = Tarvolin({"whoami", "--org", "personal-ada", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A column is as wide as its longest cell plus three blanks: "acme (default)" has 14 characters,
  // so the second column starts after 17.
  EXPECT_EQ(r.out,
            "ada@example.com (Ada Lovelace)\n"
            "\n"
            "ORGANIZATION     PLAN   ROLE\n"
            "acme (default)   team   owner\n"
            "personal-ada     free   owner\n");
}

TEST_F(Account, OrgListsUsesAndPrintsJSON) {
  api_.OnJSON("GET", "/v1/orgs", 200,
              R"({"items":[{"slug":"acme","name":"Acme <Inc>","plan":"team","role":"owner","is_personal":false,
                 "suspended":false,"extra":1}],"count":1})");
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t"})");
  // An unknown word after org falls back to the listing instead of failing.
  for (auto words : {std::vector<std::string>{"org"}, {"org", "list"}, {"org", "foo"}}) {
    auto r = Tarvolin(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "SLUG   NAME         PLAN   ROLE\nacme   Acme <Inc>   team   owner\n");
  }
  // The table shows the name as it is, but JSON escapes < and >. The "extra" key is missing
  // because the output is built from the decoded record, not copied from the answer.
  auto r = Tarvolin({"org", "--json"});
  EXPECT_EQ(r.out,
            "[\n  {\n    \"slug\": \"acme\",\n    \"name\": \"Acme \\u003cInc\\u003e\",\n    \"plan\": \"team\",\n"
            "    \"role\": \"owner\",\n    \"is_personal\": false,\n    \"suspended\": false\n  }\n]\n");

  r = Tarvolin({"org", "use"});
  EXPECT_EQ(r.err, "error: usage: tarvolin org use SLUG\n");
  // The slug is stored without being checked against the listing, which holds only "acme", and
  // words after it are ignored.
  r = Tarvolin({"org", "use", "other", "ignored"});
  EXPECT_EQ(r.out, "Default organization is now other.\n");
  EXPECT_NE(Config().find("\"org\": \"other\""), std::string::npos);
}

// Long listings are written in pieces; the text must be the same as in one.
TEST_F(Account, OrgJSONKeepsNullAndLongListsWhole) {
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t"})");
  // A null list and an empty one must stay distinct through decoding and printing.
  api_.OnJSON("GET", "/v1/orgs", 200, R"({"items":null,"count":0})");
  EXPECT_EQ(Tarvolin({"org", "--json"}).out, "null\n");
  api_.OnJSON("GET", "/v1/orgs", 200, R"({"items":[]})");
  EXPECT_EQ(Tarvolin({"org", "--json"}).out, "[]\n");

  std::string items, expected = "[\n";
  // The answer and the expected output grow side by side, with the separator put before every
  // entry but the first so that none trails at the end.
  for (int i = 0; i < 4000; i++) {
    const std::string n = std::to_string(i);
    if (i > 0) {
      items += ",";
      expected += ",\n";
    }
    items.append(R"({"slug":"org-)").append(n).append(R"(","name":"Org <)").append(n).append(R"(>"})");
    expected.append("  {\n    \"slug\": \"org-").append(n).append("\",\n    \"name\": \"Org \\u003c").append(n);
    expected.append(
        "\\u003e\",\n    \"plan\": \"\",\n    \"role\": \"\",\n    \"is_personal\": false,\n"
        "    \"suspended\": false\n  }");
  }
  expected += "\n]\n";
  api_.OnJSON("GET", "/v1/orgs", 200, R"({"items":[)" + items + "]}");
  auto r = Tarvolin({"org", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Guards the test itself: 4000 entries of over 100 characters each go well past 262144 bytes,
  // enough for a listing that is written in pieces.
  EXPECT_GT(r.out.size(), 256u << 10);
  EXPECT_EQ(r.out, expected);
}

TEST_F(Account, OrgUseBeforeAnySignIn) {
  auto r = Tarvolin({"org", "use", "acme"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The file is created on demand. An empty api_url is written out, whereas the missing token is
  // left out.
  EXPECT_EQ(Config(), "{\n  \"api_url\": \"\",\n  \"org\": \"acme\"\n}\n");
  r = Tarvolin({"whoami"});
  // The empty URL stored above counts as no URL at all.
  EXPECT_EQ(r.err, "error: no API URL is configured; run: tarvolin login --api-url https://api.example.com\n");
}

TEST_F(Account, RefusedTokenGetsTheHintOnce) {
  api_.OnJSON("GET", "/v1/me", 401, R"({"error":{"code":"unauthorized","message":"sign in again"}})");
  WriteConfig(R"({"api_url":")" + api_.URL() + R"("})");
  auto r = Tarvolin({"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: sign in again\n"
            "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n");
  // With no token stored the request is still sent, just without the header; the hint comes from
  // the server's 401, not from a local check.
  EXPECT_FALSE(api_.Requests().at(0).HasHeader("Authorization"));
}

// A server's text reaches the terminal with its control characters escaped,
// in reports and in the error line alike.
TEST_F(Account, ServerTextCannotDriveTheTerminal) {
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t"})");
  api_.OnJSON("GET", "/v1/me", 500, R"({"error":{"code":"x","message":"bad \u001b[2J\u009b1m\u0007 day\nsecond"}})");
  auto r = Tarvolin({"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: bad \\x1b[2J\\u009b1m\\x07 day\nsecond\n");

  api_.OnJSON("GET", "/v1/me", 200,
              R"({"user":{"email":"a\u001b]0;owned\u0007@x","display_name":"A\tB"},"orgs":[]})");
  r = Tarvolin({"whoami"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A tab is kept as well. With no organisations the table still prints its header.
  EXPECT_EQ(r.out, "a\\x1b]0;owned\\x07@x (A\tB)\n\nORGANIZATION   PLAN   ROLE\n");
}

TEST_F(Account, TotpSetupShowsSecretAndCodesOnce) {
  api_.OnJSON("POST", "/v1/me/totp", 200,
              R"({"secret":"  JBSWY3DPEHPK3PXPJBSWY3DPEHPK3P \n","uri":"otpauth://totp/x"})");
  api_.OnJSON("POST", "/v1/me/totp/confirm", 200, R"({"enabled":true,"recovery_codes":["aaaa-1111","bbbb-2222"]})");
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t"})");
  // "enable" here and "on" further down start the same dialogue as "setup".
  auto r = Tarvolin({"totp", "enable"}, " 123456 \n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The secret is trimmed and split into groups of four for typing by hand: its 30 characters make
  // seven full groups and a last one of two.
  EXPECT_EQ(r.out,
            "Add this to your authenticator app:\n"
            "\n"
            "  secret:  JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3P\n"
            "  uri:     otpauth://totp/x\n"
            "\n"
            "Nothing is enforced until you enter a code below, so a\n"
            "mistake here costs nothing.\n"
            "\n"
            "Code from your app: \n"
            "Two-factor is on.\n"
            "\n"
            "Recovery codes — save these now. They are not shown again,\n"
            "each works once, and they are the only way back in if you\n"
            "lose your authenticator. Do not keep them on the same device.\n"
            "\n"
            "  aaaa-1111\n"
            "  bbbb-2222\n");
  auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The setup request has nothing to say but still sends an empty JSON object, unlike logout,
  // whose body is empty.
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].body, R"({"code":"123456"})");

  // When the answer carries no recovery codes, the whole passage about them is left out, not
  // printed with an empty list.
  api_.OnJSON("POST", "/v1/me/totp/confirm", 200, R"({"enabled":true})");
  r = Tarvolin({"totp", "on"}, "1\n");
  EXPECT_TRUE(r.out.ends_with("Code from your app: \nTwo-factor is on.\n")) << r.out;
}

TEST_F(Account, TotpWordsAndTheRefusalToTurnOff) {
  WriteConfig(R"({"api_url":")" + api_.URL() + R"(","token":"t"})");
  auto r = Tarvolin({"totp"});
  EXPECT_EQ(r.err, "error: usage: tarvolin totp setup | off\n");
  // The words are matched by letter case, so "Setup" is unknown; the message quotes it as typed.
  r = Tarvolin({"totp", "Setup"});
  EXPECT_EQ(r.err, "error: unknown totp command \"Setup\"; try setup or off\n");

  api_.OnJSON("DELETE", "/v1/me/totp", 403,
              R"({"error":{"code":"totp_enforced","message":"second factor is mandatory"}})");
  // The blank inside the password is kept, while those around the code are trimmed.
  r = Tarvolin({"totp", "disable"}, "my pass\n 654321 \n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Password: Authenticator or recovery code: ");
  // The server's own message comes first, followed by an explanation for this refusal, since
  // trying again with other answers would not help.
  EXPECT_EQ(r.err,
            "error: second factor is mandatory\n\n"
            "This installation requires a second factor on this account, so it cannot be turned off here\n");
  EXPECT_EQ(api_.Requests().back().body, R"({"password":"my pass","code":"654321"})");

  api_.OnJSON("DELETE", "/v1/me/totp", 204, "");
  r = Tarvolin({"totp", "off"}, "pw\n1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Password: Authenticator or recovery code: Two-factor is off.\n");
}

// Ctrl-C at a prompt ends the wait for input at once.
TEST_F(Account, InterruptAtAPromptEndsIt) {
  // Started as a live process because the test has to act while the program is still waiting for
  // input.
  testlib::Process p({"login", "--api-url", api_.URL()}, {.config = config_});
  // Waiting for the prompt makes sure the interrupt arrives during the read and not while the
  // program is starting up.
  ASSERT_TRUE(p.WaitForStdout("Email: ", std::chrono::seconds(10)));
  auto [r, took] = p.Interrupt(std::chrono::seconds(5), /*close_stdin=*/false);  // no end of input to hide behind
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: reading input: context canceled\n");
  // Nothing was answered, so neither a config file nor a request may exist.
  EXPECT_FALSE(testlib::FileExists(config_));
  EXPECT_TRUE(api_.Requests().empty());
}

// At a real terminal the password is read with echo off; the e-mail is echoed.
TEST_F(Account, PasswordIsNotEchoedAtATerminal) {
  api_.OnJSON("POST", "/v1/auth/login", 200, kCreds);
  // Each pair names the prompt to wait for and the text to type after it. The captured output
  // includes what the terminal echoes, which is how a password shown on screen would be caught.
  auto r = testlib::RunInTerminal({"login", "--api-url", api_.URL()},
                                  {{"Email: ", "ada@example.com\n"}, {"Password: ", "s3cret-pass\n"}},
                                  {.config = config_, .timeout = std::chrono::seconds(10)});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ada@example.com"), std::string::npos);
  EXPECT_EQ(r.out.find("s3cret-pass"), std::string::npos) << r.out;
  // The terminal turns each line break into \r\n. One must follow the prompt even though the
  // typing is hidden, so that the next message starts on its own line.
  EXPECT_NE(r.out.find("Password: \r\nLogged in as ada@example.com."), std::string::npos) << r.out;
  // Hiding the password must not alter it: the full text still reaches the server.
  EXPECT_EQ(api_.Requests().at(0).body, R"({"email":"ada@example.com","password":"s3cret-pass"})");
}

}  // namespace
