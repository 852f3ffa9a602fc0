// The token in the system's keyring (TARVOLIN_CREDENTIALS=keyring), through
// the real binary against a fake API, with a session bus and a keyring
// daemon of the test's own (testlib::KeyringBench): sign-in, a command and
// sign-out; failures that stop every command before it sends anything;
// the environment's settings; several installations and accounts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"
#include "testlib/keyring_bench.h"
#include "testlib/keyring_cases.h"

namespace {

using testlib::Env;
using testlib::kToKeyring;
using testlib::RunOptions;
using testlib::RunResult;

constexpr char kEmptyApps[] = R"({"items":[]})";

// The run stopped with one error line that starts and ends so (the middle
// is GLib's own wording) and printed nothing else.
void expectFailureLine(const RunResult& r, const std::string& starts, const std::string& ends) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(starts)) << r.err;
  EXPECT_TRUE(r.err.ends_with(ends)) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

class Keyring : public testlib::CLITest {
 protected:
  void SetUp() override {
    TARVOLIN_NEED_KEYRING_BENCH(bench_);
    api_.OnJSON("POST", "/v1/auth/login", 200, testlib::SignInAnswer("tok-1", "ada@example.com"));
    api_.OnJSON("POST", "/v1/auth/logout", 204, "");
    api_.OnJSON("GET", "/v1/orgs/first/apps", 200, kEmptyApps);
  }

  // A run on the bench with the configuration file `config` (config_ when
  // empty) and the variables added.
  RunResult On(const std::vector<std::string>& args, const Env& env = {}, const std::string& input = "",
               const std::string& config = "") {
    RunOptions o = bench_.Options();
    o.config = config.empty() ? config_ : config;
    o.stdin_data = input;
    for (const auto& [k, v] : env) o.env[k] = v;
    return testlib::Run(args, o);
  }
  // login --api-url URL/ with the e-mail typed, the token kept as `env` says.
  RunResult Login(const Env& env, const std::string& email = "ada@example.com") {
    return On({"login", "--api-url", api_.URL() + "/"}, env, email + "\npw\n");
  }
  std::string Config() { return testlib::ReadFile(config_); }
  size_t Entries(const std::string& url, const std::string& email) {
    return bench_.Search(url, email).unlocked.size();
  }

  testlib::KeyringBench bench_;
};

TEST_F(Keyring, SignsInRunsCommandsAndSignsOut) {
  // Typed in another case: the key is the account's e-mail as the server
  // has it, and the URL as the client sends to it.
  RunResult r = Login(kToKeyring, "Ada@Example.com");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
  EXPECT_EQ(r.err, "");
  const std::string signed_in = Config();
  EXPECT_EQ(signed_in, testlib::KeyringFile(api_.URL() + "/", "first", "ada@example.com"));
  EXPECT_EQ(signed_in.find("tok-1"), std::string::npos);
  EXPECT_EQ(signed_in.find("token"), std::string::npos);

  testlib::KeyringItems items = bench_.Search(api_.URL(), "ada@example.com");
  ASSERT_EQ(items.unlocked.size(), 1u);
  EXPECT_EQ(bench_.Property(items.unlocked[0], "Label"), "(<'tarvolin: ada@example.com at " + api_.URL() + "'>,)\n");

  // Every later command reads the keyring, whatever the variable says now;
  // the trace shows nothing of the token.
  for (const Env& env : {Env{}, Env{{"TARVOLIN_CREDENTIALS", "file"}}, kToKeyring}) {
    const size_t before = api_.Requests().size();
    r = On({"apps"}, env);
    auto sent = ExpectOneRequest(r, "No apps in first. Create one: tarvolin app create <slug>\n", before);
    EXPECT_EQ(sent.Header("Authorization"), "Bearer tok-1");
  }
  r = On({"apps"}, {{"TARVOLIN_DEBUG", "api"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("api: GET " + api_.URL() + "/v1/orgs/first/apps: 200"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("tok-1"), std::string::npos) << r.err;
  const size_t before = api_.Requests().size();
  for (const Env& env : {Env{}, Env{{"TARVOLIN_DEBUG", "api"}}}) {
    r = On({"token"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tok-1\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(api_.Requests().size(), before);
  EXPECT_EQ(Config(), signed_in);

  // The default organisation changes in the file; the token stays out of it.
  r = On({"org", "use", "acme"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Config(), testlib::KeyringFile(api_.URL() + "/", "acme", "ada@example.com"));

  r = On({"logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(api_.Requests().back().target, "/v1/auth/logout");
  EXPECT_EQ(api_.Requests().back().Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(Entries(api_.URL(), "ada@example.com"), 0u);
  // As a logout leaves a file whose token was in it.
  EXPECT_EQ(Config(), "{\n  \"api_url\": \"" + api_.URL() + "/\",\n  \"org\": \"acme\"\n}\n");
  ExpectFailure(On({"logout"}), "error: not logged in\n");
  ExpectFailure(On({"token"}), "error: not logged in; run 'tarvolin login'\n");
}

// No D-Bus session, an entry removed behind the client's back, a locked
// keyring, no keyring on the bus: each stops every command that needs the
// token before it sends anything, with an error that says which and what to
// do, and the file stays as it was.
TEST_F(Keyring, AKeyringThatDoesNotGiveTheTokenStopsEveryCommandFirst) {
  ASSERT_EQ(Login(kToKeyring).status, 0);
  const std::string signed_in = Config();
  const std::string label = "tarvolin: ada@example.com at " + api_.URL();
  const std::string kToFile =
      "run 'tarvolin login' again with TARVOLIN_CREDENTIALS unset to keep the token in the file\n";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Env env;
    std::string starts, ends;
  };
  const Case kCases[] = {
      {"no D-Bus session",
       [] {},
       {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
       "error: reading the token from the keyring: no D-Bus session bus: ",
       "; run the command where the keyring answers, or " + kToFile},
      {"an entry removed behind the client's back",
       [&] {
         testlib::KeyringItems items = bench_.Search(api_.URL(), "ada@example.com");
         ASSERT_EQ(items.unlocked.size(), 1u);
         bench_.Call(items.unlocked[0], "org.freedesktop.Secret.Item.Delete", {});
       },
       {},
       testlib::NoEntryError(label),
       ""},
      {"a locked keyring",
       [&] {
         ASSERT_EQ(Login(kToKeyring).status, 0);
         bench_.LockLogin();
       },
       {},
       "error: reading the token from the keyring: the keyring is locked and cannot be unlocked without a "
       "prompt; unlock the keyring and try again, or " +
           kToFile,
       ""},
      {"no keyring on the bus",
       [&] { bench_.StopKeyring(); },
       {},
       "error: reading the token from the keyring: no Secret Service on the D-Bus session bus: ",
       "; run the command where the keyring answers, or " + kToFile},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const size_t before = api_.Requests().size();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apps"}, {"whoami"}, {"token"}, {"logout"}, {"run", "web", "--", "true"}}) {
      SCOPED_TRACE(args[0]);
      RunResult r = On(args, c.env, "");
      expectFailureLine(r, c.starts, c.ends.empty() ? c.starts : c.ends);
    }
    EXPECT_EQ(api_.Requests().size(), before) << "a request was sent";
    EXPECT_EQ(Config(), signed_in);
  }
}

// TARVOLIN_TOKEN with its URL, TARVOLIN_API_URL alone and TARVOLIN_ORG
// act as they do with a token in the file.
TEST_F(Keyring, TheEnvironmentsTokenURLAndOrganisationWorkAsWithTheFile) {
  ASSERT_EQ(Login(kToKeyring).status, 0);
  testlib::FakeServer other;
  other.OnJSON("GET", "/v1/orgs/first/apps", 200, kEmptyApps);
  api_.OnJSON("GET", "/v1/orgs/beta/apps", 200, kEmptyApps);

  // The environment's token needs no keyring at all.
  const Env no_bus_env_token = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                {"TARVOLIN_TOKEN", "env-tok"},
                                {"TARVOLIN_API_URL", other.URL()}};
  RunResult r = On({"apps"}, no_bus_env_token);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), "Bearer env-tok");
  r = On({"token"}, no_bus_env_token);
  EXPECT_EQ(r.out, "env-tok\n");

  // The file's own URL, written otherwise, takes the keyring's token; another
  // URL alone is refused before the keyring is asked.
  const size_t before = api_.Requests().size();
  r = On({"apps"}, {{"TARVOLIN_API_URL", api_.URL() + "//"}, {"TARVOLIN_ORG", "beta"}});
  auto sent = ExpectOneRequest(r, "No apps in beta. Create one: tarvolin app create <slug>\n", before);
  EXPECT_EQ(sent.Header("Authorization"), "Bearer tok-1");
  ExpectFailure(On({"apps"}, {{"TARVOLIN_API_URL", other.URL()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}),
                "error: TARVOLIN_API_URL is set without TARVOLIN_TOKEN, and the stored token is for \"" + api_.URL() +
                    "/\" (not \"" + other.URL() + "\"): set TARVOLIN_TOKEN too, or unset TARVOLIN_API_URL\n");
  ExpectFailure(On({"token"}, {{"TARVOLIN_TOKEN", "env-tok"}}),
                "error: TARVOLIN_TOKEN is set without TARVOLIN_API_URL; a token from the environment goes only to "
                "the URL set with it: set TARVOLIN_API_URL too, or unset TARVOLIN_TOKEN\n");
  EXPECT_EQ(other.Requests().size(), 1u);
}

// Profiles for two installations and two accounts on one of them: each
// file names its own entry, and one's logout leaves the others'.
TEST_F(Keyring, TwoInstallationsAndTwoAccountsSideBySide) {
  testlib::FakeServer other;
  api_.On("POST", "/v1/auth/login", [](const httplib::Request& req, httplib::Response& res) {
    const bool lee = req.body.find("lee@example.com") != std::string::npos;
    res.set_content(lee ? testlib::SignInAnswer("tok-lee", "lee@example.com")
                        : testlib::SignInAnswer("tok-ada", "ada@example.com"),
                    "application/json");
  });
  other.OnJSON("POST", "/v1/auth/login", 200, testlib::SignInAnswer("tok-two", "ada@example.com"));
  other.OnJSON("GET", "/v1/orgs/first/apps", 200, kEmptyApps);
  struct Profile {
    std::string name, url, email, token;
  };
  const Profile kProfiles[] = {
      {"one-ada", api_.URL(), "ada@example.com", "tok-ada"},
      {"one-lee", api_.URL(), "lee@example.com", "tok-lee"},
      {"two-ada", other.URL(), "ada@example.com", "tok-two"},
  };
  auto in = [](const Profile& p, Env env) {
    env["TARVOLIN_CONFIG"] = std::nullopt;
    env["TARVOLIN_PROFILE"] = p.name;
    return env;
  };
  for (const Profile& p : kProfiles) {
    SCOPED_TRACE(p.name);
    RunResult r = On({"login", "--api-url", p.url}, in(p, kToKeyring), p.email + "\npw\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string file = bench_.Path("home/.config/tarvolin/profiles/" + p.name + ".json");
    EXPECT_EQ(testlib::ReadFile(file).find(p.token), std::string::npos);
    EXPECT_EQ(Entries(p.url, p.email), 1u);
  }
  for (const Profile& p : kProfiles) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(On({"token"}, in(p, {})).out, p.token + "\n");
    testlib::FakeServer& server = p.url == api_.URL() ? api_ : other;
    ASSERT_EQ(On({"apps"}, in(p, {})).status, 0);
    EXPECT_EQ(server.Requests().back().Header("Authorization"), "Bearer " + p.token);
  }

  RunResult r = On({"logout"}, in(kProfiles[1], {}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(api_.Requests().back().Header("Authorization"), "Bearer tok-lee");
  EXPECT_EQ(Entries(api_.URL(), "lee@example.com"), 0u);
  for (const Profile& p : {kProfiles[0], kProfiles[2]}) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(Entries(p.url, p.email), 1u);
    EXPECT_EQ(On({"token"}, in(p, {})).out, p.token + "\n");
  }
}

// A new sign-in over one whose token was in the keyring removes that entry,
// whether the new token goes to the keyring (another account) or to the
// file; one the keyring does not let go is named, and the sign-in stands.
TEST_F(Keyring, ANewSignInRemovesTheEntryOfTheOneItReplaces) {
  api_.On("POST", "/v1/auth/login", [](const httplib::Request& req, httplib::Response& res) {
    const bool lee = req.body.find("lee@example.com") != std::string::npos;
    res.set_content(lee ? testlib::SignInAnswer("tok-lee", "lee@example.com")
                        : testlib::SignInAnswer("tok-ada", "ada@example.com"),
                    "application/json");
  });
  ASSERT_EQ(Login(kToKeyring).status, 0);
  // Again as the same account: the entry is replaced, not removed.
  ASSERT_EQ(Login(kToKeyring).status, 0);
  EXPECT_EQ(Entries(api_.URL(), "ada@example.com"), 1u);

  RunResult r = Login(kToKeyring, "lee@example.com");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Entries(api_.URL(), "ada@example.com"), 0u);
  EXPECT_EQ(Entries(api_.URL(), "lee@example.com"), 1u);
  EXPECT_NE(Config().find("\"email\": \"lee@example.com\""), std::string::npos);

  r = Login({}, "ada@example.com");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Entries(api_.URL(), "lee@example.com"), 0u);
  EXPECT_EQ(Entries(api_.URL(), "ada@example.com"), 0u);
  EXPECT_EQ(Config(),
            "{\n  \"api_url\": \"" + api_.URL() + "/\",\n  \"token\": \"tok-ada\",\n  \"org\": \"first\"\n}\n");

  // Back to the keyring, then to the file where no keyring answers.
  ASSERT_EQ(Login(kToKeyring).status, 0);
  r = Login({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
  EXPECT_TRUE(r.err.starts_with("note: the keyring entry \"tarvolin: ada@example.com at " + api_.URL() +
                                "\" of the earlier sign-in is left: no D-Bus session bus: "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("; remove it with the keyring's own tools\n")) << r.err;
  EXPECT_EQ(Entries(api_.URL(), "ada@example.com"), 1u);
  EXPECT_NE(Config().find("\"token\": \"tok-ada\""), std::string::npos);
}

// A sign-in for the keyring never falls back to the file: without a keyring
// it stops before asking anything; a keyring that does not take the token
// leaves the file as it was and the new session revoked.
TEST_F(Keyring, ASignInForTheKeyringFailsClosed) {
  RunResult r = Login({{"TARVOLIN_CREDENTIALS", "keyring"}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  expectFailureLine(r, "error: keeping the token in the keyring: no D-Bus session bus: ",
                    "; unset TARVOLIN_CREDENTIALS to keep the token in the file\n");
  ExpectFailure(Login({{"TARVOLIN_CREDENTIALS", "Keyring"}}),
                "error: TARVOLIN_CREDENTIALS must be file or keyring, not \"Keyring\"\n");
  EXPECT_TRUE(api_.Requests().empty());
  EXPECT_FALSE(testlib::FileExists(config_));

  const std::string before = testlib::ReadFile(SignIn());
  bench_.LockLogin();
  r = Login(kToKeyring);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Email: Password: ");
  EXPECT_EQ(r.err,
            "error: keeping the token in the keyring: the keyring is locked and cannot be unlocked without a prompt; "
            "the sign-in was undone: unlock the keyring and log in again, or unset TARVOLIN_CREDENTIALS to keep the "
            "token in the file\n");
  ASSERT_EQ(api_.Requests().size(), 2u);
  EXPECT_EQ(api_.Requests()[1].target, "/v1/auth/logout");
  EXPECT_EQ(api_.Requests()[1].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(Config(), before);
}

}  // namespace
