// The token in the Credential Manager (TARVOLIN_CREDENTIALS=keyring) with
// the real tarvolin.exe under Wine, whose Credential Manager keeps its
// entries in the prefix's registry: sign-in, a command and sign-out; an
// entry removed behind the client's back; the environment's token; two
// installations and two accounts; a new sign-in over an old one. Every
// entry a test makes is removed when it ends, and the fake APIs' ports
// name this run's entries apart from any an earlier run left.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_api.h"
#include "support/win32.h"
#include "testlib/keyring_cases.h"
#include "testlib/run.h"

namespace {

using testlib::Env;
using testlib::kToKeyring;
using testlib::RunOptions;
using testlib::RunResult;

constexpr char kEmptyApps[] = R"({"items":[]})";

// The credential the system holds under the label, as its own calls see
// it: the user name and the secret, or nothing.
struct Held {
  std::string user, secret;
};
std::optional<Held> systemRead(const std::string& label) {
  CREDENTIALW* found = nullptr;
  if (!CredReadW(support::win32::Widen(label).c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
  // The secret is a counted run of bytes that need not end in a zero, hence the explicit size.
  // Both strings are copied out before CredFree releases the block they lie in.
  Held held{support::win32::Narrow(found->UserName),
            std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize)};
  CredFree(found);
  return held;
}

// Each test gets its own FakeAPI, folder and configuration file, but the system's credential
// entries outlive the process, so an entry a test may make has to go through Label for TearDown to
// delete it.
class WindowsKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.On("POST", "/v1/auth/login", [](const testwin::Recorded& req, testwin::Answer& a) {
      const bool lee = req.body.find("lee@example.com") != std::string::npos;
      a.headers = {{"Content-Type", "application/json"}};
      a.body = lee ? testlib::SignInAnswer("tok-lee", "lee@example.com")
                   : testlib::SignInAnswer("tok-1", "ada@example.com");
    });
    api_.OnJSON("POST", "/v1/auth/logout", 204, "");
    api_.OnJSON("GET", "/v1/orgs/first/apps", 200, kEmptyApps);
  }
  void TearDown() override {
    // The result is ignored: a sign-out or a replacing sign-in may have removed the entry already.
    for (const std::string& label : labels_) CredDeleteW(support::win32::Widen(label).c_str(), CRED_TYPE_GENERIC, 0);
  }

  // The label of an entry this test may make; removed when the test ends.
  std::string Label(const std::string& email, const std::string& url) {
    // The tests pass the URL without the final slash that Login adds on the command line; the
    // client has to arrive at this same text.
    labels_.push_back("tarvolin: " + email + " at " + url);
    return labels_.back();
  }
  RunResult On(const std::vector<std::string>& args, const Env& env = {}, const std::string& input = "",
               const std::string& config = "") {
    return testlib::Run(args, {.config = config.empty() ? config_ : config, .stdin_data = input, .env = env});
  }
  RunResult Login(const Env& env, const std::string& email = "ada@example.com", const std::string& config = "") {
    return On({"login", "--api-url", api_.URL() + "/"}, env, email + "\r\npw\r\n", config);
  }
  std::string Config() { return testlib::ReadFile(config_); }

  testwin::FakeAPI api_;
  testlib::TempDir dir_;
  // Built from dir_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  std::string config_ = dir_.File("config.json");
  std::vector<std::string> labels_;
};

TEST_F(WindowsKeyring, SignsInRunsCommandsAndSignsOut) {
  const std::string label = Label("ada@example.com", api_.URL());
  RunResult r = Login(kToKeyring, "Ada@Example.com");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
  EXPECT_EQ(r.err, "");
  const std::string signed_in = Config();
  EXPECT_EQ(signed_in, testlib::KeyringFile(api_.URL() + "/", "first", "ada@example.com"));
  EXPECT_EQ(signed_in.find("tok-1"), std::string::npos);
  std::optional<Held> held = systemRead(label);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->user, "ada@example.com");
  EXPECT_EQ(held->secret, "tok-1");

  // Unset or set to "file", the variable does not change where a command looks for a saved token:
  // tok-1 is not in the configuration file, so it can only come from the entry.
  for (const Env& env : {Env{}, Env{{"TARVOLIN_CREDENTIALS", "file"}}}) {
    r = On({"apps"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No apps in first. Create one: tarvolin app create <slug>\n");
    EXPECT_EQ(api_.Requests().back().Header("Authorization"), "Bearer tok-1");
  }
  // Printing the token must need no request: the count stays the same, and nothing is written to
  // stderr even with API debugging on.
  const size_t before = api_.Requests().size();
  r = On({"token"}, {{"TARVOLIN_DEBUG", "api"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tok-1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(api_.Requests().size(), before);

  r = On({"logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  // The request still carries the token, though the entry is gone afterwards, so the client has to
  // read it before deleting it. The API's URL and the organization stay in the file.
  EXPECT_EQ(api_.Requests().back().target, "/v1/auth/logout");
  EXPECT_EQ(api_.Requests().back().Header("Authorization"), "Bearer tok-1");
  EXPECT_FALSE(systemRead(label));
  EXPECT_EQ(Config(), "{\n  \"api_url\": \"" + api_.URL() + "/\",\n  \"org\": \"first\"\n}\n");
}

// Every command that needs the token stops before it sends anything, and
// the environment's token with its URL needs no entry at all.
TEST_F(WindowsKeyring, AnEntryRemovedBehindTheClientsBackStopsEveryCommandFirst) {
  const std::string label = Label("ada@example.com", api_.URL());
  ASSERT_EQ(Login(kToKeyring).status, 0);
  const std::string signed_in = Config();
  // Deleted directly, so the configuration stays as the sign-in left it. An ASSERT, since the
  // checks below mean nothing while the entry remains.
  ASSERT_TRUE(CredDeleteW(support::win32::Widen(label).c_str(), CRED_TYPE_GENERIC, 0));
  const size_t before = api_.Requests().size();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apps"}, {"whoami"}, {"token"}, {"logout"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = On(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, testlib::NoEntryError(label));
  }
  EXPECT_EQ(api_.Requests().size(), before);
  EXPECT_EQ(Config(), signed_in);

  // A separate server, so a request sent to the stored URL instead of the environment's would miss
  // it and fail the count.
  testwin::FakeAPI other;
  other.OnJSON("GET", "/v1/orgs/first/apps", 200, kEmptyApps);
  RunResult r = On({"apps"}, {{"TARVOLIN_TOKEN", "env-tok"}, {"TARVOLIN_API_URL", other.URL()}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), "Bearer env-tok");
}

TEST_F(WindowsKeyring, TwoInstallationsAndTwoAccountsSideBySide) {
  testwin::FakeAPI other;
  other.OnJSON("POST", "/v1/auth/login", 200, testlib::SignInAnswer("tok-two", "ada@example.com"));
  other.OnJSON("GET", "/v1/orgs/first/apps", 200, kEmptyApps);
  struct Account {
    std::string config, url, email, token, label;
  };
  // The first two share an API and differ in email, the first and third share an email and differ
  // in API, so a label that left out either part would make two accounts share an entry.
  const Account kAccounts[] = {
      {dir_.File("one-ada.json"), api_.URL(), "ada@example.com", "tok-1", Label("ada@example.com", api_.URL())},
      {dir_.File("one-lee.json"), api_.URL(), "lee@example.com", "tok-lee", Label("lee@example.com", api_.URL())},
      {dir_.File("two-ada.json"), other.URL(), "ada@example.com", "tok-two", Label("ada@example.com", other.URL())},
  };
  for (const Account& a : kAccounts) {
    SCOPED_TRACE(a.config);
    RunResult r = On({"login", "--api-url", a.url}, kToKeyring, a.email + "\npw\n", a.config);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testlib::ReadFile(a.config).find(a.token), std::string::npos);
    EXPECT_EQ(systemRead(a.label)->secret, a.token);
  }
  // Read back only after all three sign-ins, so a later one that overwrote an earlier entry shows
  // here.
  for (const Account& a : kAccounts) {
    SCOPED_TRACE(a.config);
    EXPECT_EQ(On({"token"}, {}, "", a.config).out, a.token + "\n");
  }
  RunResult r = On({"logout"}, {}, "", kAccounts[1].config);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(api_.Requests().back().Header("Authorization"), "Bearer tok-lee");
  EXPECT_FALSE(systemRead(kAccounts[1].label));
  for (const Account& a : {kAccounts[0], kAccounts[2]}) {
    SCOPED_TRACE(a.config);
    EXPECT_EQ(On({"token"}, {}, "", a.config).out, a.token + "\n");
  }
}

TEST_F(WindowsKeyring, ANewSignInRemovesTheEntryOfTheOneItReplaces) {
  // Both labels are registered before the first sign-in, so TearDown removes the entries even if
  // an assertion ends the test early.
  const std::string ada = Label("ada@example.com", api_.URL()), lee = Label("lee@example.com", api_.URL());
  ASSERT_EQ(Login(kToKeyring).status, 0);
  // Both sign-ins write the same config_, so the second replaces the first, whose entry would
  // otherwise stay behind with no configuration using it.
  ASSERT_EQ(Login(kToKeyring, "lee@example.com").status, 0);
  EXPECT_FALSE(systemRead(ada));
  EXPECT_EQ(systemRead(lee)->secret, "tok-lee");

  // Without the variable the sign-in stores its token in the file; the keyring choice of the
  // previous sign-in does not carry over, and its entry must go as well.
  RunResult r = Login({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(systemRead(lee));
  EXPECT_FALSE(systemRead(ada));
  EXPECT_EQ(Config(),
            "{\n  \"api_url\": \"" + api_.URL() + "/\",\n  \"token\": \"tok-1\",\n  \"org\": \"first\"\n}\n");
}

}  // namespace
