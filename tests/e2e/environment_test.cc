// What the environment adds for teams and CI, through the real binary
// against a fake API: the token, URL and organisation for one run, profiles,
// the request trace, the detailed exit statuses, and URLs shown without
// their passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"
#include "testlib/fail_calls.h"

namespace {

using namespace std::chrono_literals;
using testlib::RunOptions;
using testlib::RunResult;

constexpr char kEmptyApps[] = R"({"items":[]})";

class Environment : public testlib::CLITest {
 protected:
  // Runs signed in (stored token kToken, default organisation acme) with
  // the given variables added.
  RunResult RunWith(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env,
                    const std::string& input = "") {
    RunOptions opts = Signed("acme", input);
    opts.env = std::move(env);
    return testlib::Run(args, opts);
  }
};

// Each variable set, empty and unset: the run uses the environment's value
// when it has one, and the file never changes.
TEST_F(Environment, TokenURLAndOrganisationForOneRun) {
  testlib::FakeServer other;
  other.OnJSON("GET", "/v1/orgs/beta/apps", 200, kEmptyApps);
  other.OnJSON("GET", "/v1/orgs/acme/apps", 200, kEmptyApps);
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, kEmptyApps);
  api_.OnJSON("GET", "/v1/orgs/beta/apps", 200, kEmptyApps);
  api_.OnJSON("GET", "/v1/orgs/gamma/apps", 200, kEmptyApps);
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> extra;  // words after "apps"
    bool other_server;
    std::string token;
    std::string org;
  };
  const Case kCases[] = {
      {"none set", {}, {}, false, "t0k", "acme"},
      {"token and URL",
       {{"TARVOLIN_TOKEN", "env-tok"}, {"TARVOLIN_API_URL", other.URL() + "/"}},
       {},
       true,
       "env-tok",
       "acme"},
      {"token empty", {{"TARVOLIN_TOKEN", ""}}, {}, false, "t0k", "acme"},
      {"the file's own URL", {{"TARVOLIN_API_URL", api_.URL() + "//"}}, {}, false, "t0k", "acme"},
      {"URL empty", {{"TARVOLIN_API_URL", ""}}, {}, false, "t0k", "acme"},
      {"organisation", {{"TARVOLIN_ORG", "beta"}}, {}, false, "t0k", "beta"},
      {"organisation empty", {{"TARVOLIN_ORG", ""}}, {}, false, "t0k", "acme"},
      {"--org wins", {{"TARVOLIN_ORG", "beta"}}, {"--org", "gamma"}, false, "t0k", "gamma"},
      {"all three",
       {{"TARVOLIN_TOKEN", "env-tok"}, {"TARVOLIN_API_URL", other.URL()}, {"TARVOLIN_ORG", "beta"}},
       {},
       true,
       "env-tok",
       "beta"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string stored = testlib::ReadFile(SignIn());
    std::vector<std::string> args = {"apps"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    testlib::FakeServer& server = c.other_server ? other : api_;
    const size_t before = server.Requests().size();
    RunResult r = RunWith(args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No apps in " + c.org + ". Create one: tarvolin app create <slug>\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(server.Requests().size(), before + 1);
    const testlib::Recorded sent = server.Requests().back();
    EXPECT_EQ(sent.target, "/v1/orgs/" + c.org + "/apps");
    EXPECT_EQ(sent.Header("Authorization"), "Bearer " + c.token);
    EXPECT_EQ(testlib::ReadFile(config_), stored);
  }
}

TEST_F(Environment, TokenAndURLNeedNoConfigurationAtAll) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, kEmptyApps);
  testlib::TempDir home;
  // No TARVOLIN_CONFIG, no HOME, no XDG_CONFIG_HOME: no folder to find a file in.
  std::map<std::string, std::optional<std::string>> env = {
      {"TARVOLIN_CONFIG", std::nullopt}, {"HOME", std::nullopt},         {"XDG_CONFIG_HOME", std::nullopt},
      {"TARVOLIN_API_URL", api_.URL()},  {"TARVOLIN_TOKEN", "ci-token"}, {"TARVOLIN_ORG", "acme"}};
  RunResult r = testlib::Run({"apps"}, {.env = env});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No apps in acme. Create one: tarvolin app create <slug>\n");
  EXPECT_EQ(api_.Requests().at(0).Header("Authorization"), "Bearer ci-token");

  // Without the token the folder is needed, as before.
  env["TARVOLIN_TOKEN"] = std::nullopt;
  r = testlib::Run({"apps"}, {.env = env});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: locating the user configuration directory: ")) << r.err;
}

// A token goes only to its own installation: TARVOLIN_TOKEN only with
// TARVOLIN_API_URL, and TARVOLIN_API_URL alone only where the stored token
// belongs. Otherwise every command that would send a token stops before it
// asks or sends anything, completion included.
TEST_F(Environment, ATokenGoesOnlyToItsOwnInstallation) {
  testlib::FakeServer other;
  const std::string kTokenAlone =
      "error: TARVOLIN_TOKEN is set without TARVOLIN_API_URL; a token from the environment goes only to the URL "
      "set with it: set TARVOLIN_API_URL too, or unset TARVOLIN_TOKEN\n";
  const std::string kURLAlone =
      "error: TARVOLIN_API_URL is set without TARVOLIN_TOKEN, and the stored token is for \"" + api_.URL() +
      "\" (not \"" + other.URL() + "\"): set TARVOLIN_TOKEN too, or unset TARVOLIN_API_URL\n";
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  const Case kCases[] = {
      {"token alone", {{"TARVOLIN_TOKEN", "staging-tok"}}, kTokenAlone},
      {"token alone, detailed statuses",
       {{"TARVOLIN_TOKEN", "staging-tok"}, {"TARVOLIN_EXIT_CODES", "detailed"}},
       kTokenAlone},
      {"another URL alone", {{"TARVOLIN_API_URL", other.URL()}}, kURLAlone},
  };
  const std::vector<std::vector<std::string>> kCommands = {
      {"apps"}, {"whoami"}, {"run", "web", "--", "true"}, {"totp", "off"}, {"logs", "web"}, {"token"}};
  for (const Case& c : kCases) {
    for (const auto& args : kCommands) {
      SCOPED_TRACE(std::string(c.name) + ": " + args[0]);
      ExpectFailure(RunWith(args, c.env, "pw\n123456\n"), c.err);  // no prompt on standard output either
    }
    SCOPED_TRACE(c.name);
    RunResult r = RunWith({"__complete", "logs", ""}, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(api_.Requests().empty());
  EXPECT_TRUE(other.Requests().empty());

  // Another URL with a file that holds no token sends none.
  other.OnJSON("GET", "/v1/orgs/acme/apps", 200, kEmptyApps);
  testlib::WriteFile(config_, R"({"api_url":")" + api_.URL() + R"(","org":"acme"})");
  RunResult r = testlib::Run({"apps"}, {.config = config_, .env = {{"TARVOLIN_API_URL", other.URL()}}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
  EXPECT_TRUE(api_.Requests().empty());
}

// login, logout and org use work on the file; with TARVOLIN_TOKEN (and its
// URL) set they say that the variable goes on overriding it. A token set
// without its URL stops none of them, and overrides nothing.
TEST_F(Environment, AccountCommandsWorkOnTheFileAndSaySo) {
  constexpr char kNote[] = "note: TARVOLIN_TOKEN is set; other commands use it instead of the stored token\n";
  testlib::FakeServer other;
  const std::map<std::string, std::optional<std::string>> env = {{"TARVOLIN_TOKEN", "env-tok"},
                                                                 {"TARVOLIN_API_URL", other.URL()},
                                                                 {"TARVOLIN_ORG", "beta"}};
  api_.OnJSON("POST", "/v1/auth/login", 200,
              R"({"token":"tok-new","user":{"id":"u1","email":"ada@example.com"},"orgs":[{"slug":"first"}]})");
  api_.OnJSON("POST", "/v1/auth/logout", 204, "");

  RunResult r = RunWith({"org", "use", "second"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Default organization is now second.\n");
  EXPECT_EQ(r.err, kNote);
  EXPECT_EQ(testlib::ReadFile(config_),
            "{\n  \"api_url\": \"" + api_.URL() + "\",\n  \"token\": \"t0k\",\n  \"org\": \"second\"\n}\n");

  r = RunWith({"login", "--api-url", api_.URL()}, env, "ada@example.com\npw\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kNote);
  EXPECT_EQ(testlib::ReadFile(config_),
            "{\n  \"api_url\": \"" + api_.URL() + "\",\n  \"token\": \"tok-new\",\n  \"org\": \"acme\"\n}\n");
  EXPECT_FALSE(api_.Requests().back().HasHeader("Authorization"));

  // logout revokes the stored session, not the variable's.
  testlib::WriteFile(config_, R"({"api_url":")" + api_.URL() + R"(","token":"stored-tok"})");
  r = testlib::Run({"logout"}, {.config = config_, .env = env});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kNote);
  EXPECT_EQ(api_.Requests().back().Header("Authorization"), "Bearer stored-tok");
  EXPECT_EQ(testlib::ReadFile(config_), "{\n  \"api_url\": \"" + api_.URL() + "\"\n}\n");

  const std::map<std::string, std::optional<std::string>> token_alone = {{"TARVOLIN_TOKEN", "env-tok"}};
  r = RunWith({"org", "use", "third"}, token_alone);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  testlib::WriteFile(config_, R"({"api_url":")" + api_.URL() + R"(","token":"stored-tok"})");
  r = testlib::Run({"logout"}, {.config = config_, .env = token_alone});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(api_.Requests().back().Header("Authorization"), "Bearer stored-tok");
  EXPECT_TRUE(other.Requests().empty());
}

// login without --api-url signs in at the file's URL and keeps it there:
// the environment's URL and token are for the run, never for the file.
TEST_F(Environment, LoginNeverStoresTheEnvironmentsURL) {
  testlib::FakeServer other;
  const std::string kLogin =
      R"({"token":"tok-new","user":{"id":"u1","email":"ada@example.com"},"orgs":[{"slug":"first"}]})";
  api_.OnJSON("POST", "/v1/auth/login", 200, kLogin);
  other.OnJSON("POST", "/v1/auth/login", 200, kLogin);
  RunResult r =
      RunWith({"login"}, {{"TARVOLIN_API_URL", other.URL()}, {"TARVOLIN_TOKEN", "env-tok"}}, "ada@example.com\npw\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testlib::ReadFile(config_),
            "{\n  \"api_url\": \"" + api_.URL() + "\",\n  \"token\": \"tok-new\",\n  \"org\": \"acme\"\n}\n");
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"POST /v1/auth/login"});
  EXPECT_TRUE(other.Requests().empty());
}

// The hint names TARVOLIN_TOKEN when the refused request carried it, and
// only then: a sign-in refused while it is set sent no token at all.
TEST_F(Environment, RefusedTokenHintNamesWhereItCameFrom) {
  constexpr char kLoginHint[] = "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n";
  api_.OnJSON("GET", "/v1/me", 401, R"({"error":{"code":"unauthorized","message":"token expired"}})");
  api_.OnJSON("POST", "/v1/auth/login", 401, R"({"error":{"code":"unauthorized","message":"wrong password"}})");
  const std::map<std::string, std::optional<std::string>> env = {{"TARVOLIN_TOKEN", "env-tok"},
                                                                 {"TARVOLIN_API_URL", api_.URL()}};
  ExpectFailure(Run({"whoami"}), std::string("error: token expired\n") + kLoginHint);
  ExpectFailure(RunWith({"whoami"}, env),
                "error: token expired\nhint: the server refused the token in TARVOLIN_TOKEN — it is expired or "
                "revoked\n");
  RunResult r = RunWith({"login", "--api-url", api_.URL()}, env, "ada@example.com\npw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(std::string("error: wrong password\n") + kLoginHint)) << r.err;
}

// ---- the settings ----

// help reads every variable of the table of settings once, at start; a
// command that goes on to send requests (with the trace and retries), to
// complete a word or to attach a host reads the same, once each, and
// nothing further down reads one again.
TEST_F(Environment, EachSettingIsReadOnceAtStart) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, kEmptyApps);
  api_.OnJSON("POST", "/v1/nodes/enroll", 500, R"({"error":{"code":"x","message":"down"}})");
  testlib::TempDir state;
  auto reads = [&](const std::vector<std::string>& args) {
    const std::string log = dir_.File("reads.log");
    std::remove(log.c_str());
    RunOptions opts = Signed();
    opts.env = {{"TARVOLIN_DEBUG", "api"}, {"TARVOLIN_RETRY", "1"}, {"TARVOLIN_WAIT_TIMEOUT", "1m"}};
    testlib::LogSettingsReads(opts, log);
    testlib::Run(args, opts);
    return testlib::FileExists(log) ? testlib::ReadFile(log) : "";
  };
  const std::string at_start = reads({"help"});
  std::set<std::string> names;
  for (size_t at = 0, end; (end = at_start.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_TRUE(names.insert(at_start.substr(at, end - at)).second) << "read twice: " << at_start;
  }
  EXPECT_TRUE(names.contains("TARVOLIN_DEBUG") && names.contains("TARVOLIN_TOKEN")) << at_start;
  const std::vector<std::vector<std::string>> kCommands = {
      {"apps"},
      {"__complete", "logs", ""},
      {"attach-node", "--token", "t", "--api", api_.URL(), "--name", "n", "--address", "10.0.0.1", "--cpu", "1",
       "--memory", "1", "--state-dir", state.path()},
  };
  for (const auto& args : kCommands) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(reads(args), at_start);
  }
  EXPECT_EQ(api_.Requests().size(), 3u);  // apps, the completion's apps, the enrolment
}

// ---- profiles ----

TEST_F(Environment, ProfileNamesTheFile) {
  testlib::TempDir xdg;
  const std::string folder = xdg.path() + "/tarvolin";
  struct Case {
    const char* name;
    std::optional<std::string> profile;
    std::optional<std::string> config;  // TARVOLIN_CONFIG
    std::string path;                   // "" when the profile is refused
  };
  const std::string explicit_path = xdg.File("explicit.json");
  // What the folders hold, to show that a refused name writes nothing.
  auto snapshot = [&] {
    std::string out;
    for (const std::string& d : {xdg.path(), folder, folder + "/profiles"}) {
      for (const std::string& name : testlib::ListDir(d)) out += d + "/" + name + "\n";
    }
    return out + (testlib::FileExists(explicit_path) ? testlib::ReadFile(explicit_path) : "");
  };
  const Case kCases[] = {
      {"unset", std::nullopt, std::nullopt, folder + "/config.json"},
      {"empty", "", std::nullopt, folder + "/config.json"},
      {"a name", "staging", std::nullopt, folder + "/profiles/staging.json"},
      {"every allowed character", "Prod_2.eu-west", std::nullopt, folder + "/profiles/Prod_2.eu-west.json"},
      {"TARVOLIN_CONFIG wins", "staging", explicit_path, explicit_path},
      {"a path", "../config", std::nullopt, ""},
      {"a separator", "a/b", std::nullopt, ""},
      {"a leading dot", ".hidden", std::nullopt, ""},
      {"a blank", "a b", std::nullopt, ""},
      {"refused even when TARVOLIN_CONFIG wins", "a\\b", explicit_path, ""},
      // Windows' device names, refused on every system.
      {"the console", "CON", std::nullopt, ""},
      {"a device in lower case", "nul", std::nullopt, ""},
      {"a port", "Com1", std::nullopt, ""},
      {"a printer port", "lpt9", std::nullopt, ""},
      {"a device before an extension", "aux.work", std::nullopt, ""},
      {"a device when TARVOLIN_CONFIG wins", "PRN", explicit_path, ""},
      {"a name that starts like one", "console", std::nullopt, folder + "/profiles/console.json"},
      {"no port 0 or 10", "com10", std::nullopt, folder + "/profiles/com10.json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_CONFIG_HOME", xdg.path()},
                                                                   {"TARVOLIN_PROFILE", c.profile},
                                                                   {"TARVOLIN_CONFIG", c.config}};
    // The help text's last line names the file in use.
    RunResult help = testlib::Run({"help"}, {.env = env});
    EXPECT_EQ(help.status, 0);
    const std::string last = help.out.substr(help.out.rfind('\n', help.out.size() - 2) + 1);
    EXPECT_EQ(last, "The API URL and token live in " + c.path + ".\n");

    const std::string before = snapshot();
    RunResult r = testlib::Run({"org", "use", "acme"}, {.env = env});
    if (c.path.empty()) {
      EXPECT_EQ(r.status, 1);
      const std::string why =
          " is not a profile name; use letters, digits, '-', '_' and '.', not starting with '.', and no name Windows "
          "keeps for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)\n";
      EXPECT_EQ(r.err, "error: TARVOLIN_PROFILE: " +
                           std::string(c.profile->find('\\') != std::string::npos ? "\"a\\\\b\""
                                                                                  : "\"" + *c.profile + "\"") +
                           why);
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testlib::ReadFile(c.path), "{\n  \"api_url\": \"\",\n  \"org\": \"acme\"\n}\n");
    EXPECT_EQ(testlib::FileMode(c.path), 0600u);
  }
}

// ---- extra roots ----

TEST_F(Environment, ABadCAFileStopsTheCommandBeforeItAsksOrSends) {
  testlib::TempDir dir;
  testlib::WriteFile(dir.File("empty.pem"), "");
  for (const std::string& file : {dir.File("missing.pem"), dir.File("empty.pem")}) {
    SCOPED_TRACE(file);
    RunResult r = RunWith({"login", "--api-url", api_.URL()}, {{"TARVOLIN_CA_FILE", file}}, "a@b.c\npw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // no prompt
    EXPECT_TRUE(r.err.starts_with("error: TARVOLIN_CA_FILE: ")) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  }
  EXPECT_TRUE(api_.Requests().empty());

  // An empty value names no file: the system's roots alone, as unset.
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, kEmptyApps);
  ExpectOneRequest(RunWith({"apps"}, {{"TARVOLIN_CA_FILE", ""}}),
                   "No apps in acme. Create one: tarvolin app create <slug>\n");
}

// What the variables name must be a regular file: a FIFO held open() until
// a writer came, through every signal; /dev/zero grew until the program
// died. Neither is opened for reading, and the answer comes at once.
TEST_F(Environment, AFileNamedByAVariableMustBeARegularOne) {
  testlib::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* variable;
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {"TARVOLIN_CONFIG", fifo, "error: reading " + fifo + ": open " + fifo + ": a named pipe, not a regular file\n"},
      {"TARVOLIN_CONFIG", "/dev/zero", "error: reading /dev/zero: open /dev/zero: a device, not a regular file\n"},
      {"TARVOLIN_CA_FILE", fifo, "error: TARVOLIN_CA_FILE: open " + fifo + ": a named pipe, not a regular file\n"},
      {"TARVOLIN_CA_FILE", "/dev/zero", "error: TARVOLIN_CA_FILE: open /dev/zero: a device, not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.path);
    RunOptions opts = Signed();
    opts.env = {{c.variable, c.path}};
    opts.timeout = std::chrono::seconds(5);
    RunResult r = testlib::Run({"apps"}, opts);
    EXPECT_FALSE(r.timed_out);
    ExpectFailure(r, c.err);
  }
  EXPECT_TRUE(api_.Requests().empty());
}

// A file of roots is read up to 4 MiB; with the system's bundle libcurl
// takes 8 MB at most, and a larger whole is an error, not roots left out.
TEST_F(Environment, RootsPastWhatCanBeHeldAreAnErrorThatSaysSo) {
  testlib::TempDir dir;
  const std::string system = testlib::ReadFile("/etc/ssl/certs/ca-certificates.crt");
  const std::string one = system.substr(0, system.find("-----END CERTIFICATE-----") + 26);
  const std::string big = dir.File("big.pem");
  std::string text;
  while (text.size() <= (4u << 20)) text += one;
  testlib::WriteFile(big, text);
  ExpectFailure(RunWith({"apps"}, {{"TARVOLIN_CA_FILE", big}}), "error: TARVOLIN_CA_FILE: read " + big + ": " +
                                                                    std::to_string(text.size()) +
                                                                    " bytes, more than the 4194304 it may hold\n");

  // A system bundle of 8 MB with one root more.
  const std::string bundle = dir.File("bundle.pem");
  while (text.size() <= 8000000) text += one;
  testlib::WriteFile(bundle, text);
  testlib::WriteFile(dir.File("one.pem"), one);
  RunResult r = RunWith({"apps"}, {{"TARVOLIN_CA_FILE", dir.File("one.pem")},
                                   {"SSL_CERT_FILE", bundle},
                                   {"TARVOLIN_API_URL", "https://127.0.0.1:1"},
                                   {"TARVOLIN_TOKEN", "t"}});
  ExpectFailure(r, "error: calling GET /v1/orgs/acme/apps: TARVOLIN_CA_FILE: the roots of " + dir.File("one.pem") +
                       " with the system's bundle come to " + std::to_string(text.size() + 1 + one.size()) +
                       " bytes, which libcurl refuses: A libcurl function was given a bad argument\n");
  EXPECT_TRUE(api_.Requests().empty());
}

// ---- the trace ----

// The trace lines with the time taken made fixed.
std::string TraceLines(const std::string& err) {
  return std::regex_replace(err, std::regex(" in [0-9]+ ms"), " in N ms");
}

TEST_F(Environment, TraceShowsEachExchangeWithoutSecrets) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 200,
              R"({"repo_url":"https://deploy:ghp_R3p0T0k3n@git.example.com/acme/web.git","branch":"main",)"
              R"("webhook_url":"https://hooks.example/w1"})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/gone/source", 500, R"({"error":{"code":"x","message":"broken"}})");
  // The API URL carries a user and password of its own.
  const std::string with_password = "http://ci:pa55word@" + api_.URL().substr(7);
  const std::map<std::string, std::optional<std::string>> env = {{"TARVOLIN_DEBUG", "api"},
                                                                 {"TARVOLIN_TOKEN", "tok_live_5ecret"},
                                                                 {"TARVOLIN_API_URL", with_password}};
  const std::string shown = "http://ci:xxxxx@" + api_.URL().substr(7);

  RunResult r = RunWith({"source", "web"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TraceLines(r.err), "api: GET " + shown + "/v1/orgs/acme/apps/web/source\n" +  //
                                   "api: GET " + shown + "/v1/orgs/acme/apps/web/source: 200 in N ms, 129 " +
                                   "bytes received\n");
  r = RunWith({"source", "gone"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(TraceLines(r.err), "api: GET " + shown + "/v1/orgs/acme/apps/gone/source\n" +  //
                                   "api: GET " + shown + "/v1/orgs/acme/apps/gone/source: 500 in N ms, 41 " +
                                   "bytes received\nerror: broken\n");
  // No answer at all: the line says so, with the failure.
  r = RunWith({"source", "web"},
              {{"TARVOLIN_DEBUG", "api"}, {"TARVOLIN_API_URL", "http://u:pw@127.0.0.1:1"}, {"TARVOLIN_TOKEN", "t"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("api: GET http://u:xxxxx@127.0.0.1:1/v1/orgs/acme/apps/web/source\n"
                        "api: GET http://u:xxxxx@127.0.0.1:1/v1/orgs/acme/apps/web/source: no answer in "))
      << r.err;
  for (const RunResult* run : {&r}) {
    for (const char* secret : {"tok_live_5ecret", "pa55word", "ghp_R3p0T0k3n", "Bearer", "pw@"}) {
      EXPECT_EQ(run->err.find(secret), std::string::npos) << secret << " in " << run->err;
    }
  }
  // An unknown value is refused before anything is sent.
  const size_t before = api_.Requests().size();
  ExpectFailure(RunWith({"source", "web"}, {{"TARVOLIN_DEBUG", "all"}}),
                "error: TARVOLIN_DEBUG: unknown value \"all\"; the one known value is api\n");
  EXPECT_EQ(api_.Requests().size(), before);
}

// The count of bytes received is the whole body's, however many pieces it
// came in.
TEST_F(Environment, TraceCountsEveryPieceOfABody) {
  api_.On("GET", "/v1/orgs/acme/apps/web/logs", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {"first line\n", "second\n", "and the third\n"}, 30ms);
  });
  RunResult r = RunWith({"logs", "web"}, {{"TARVOLIN_DEBUG", "api"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "first line\nsecond\nand the third\n");
  const std::string call = "api: GET " + api_.URL() + "/v1/orgs/acme/apps/web/logs";
  EXPECT_EQ(TraceLines(r.err), call + "\n" + call + ": 200 in N ms, 32 bytes received\n");
}

// ---- URLs shown without passwords ----

TEST_F(Environment, RepositoryAndProxyURLsLoseTheirPasswords) {
  const std::string source =
      R"({"repo_url":"https://deploy:ghp_R3p0T0k3n@git.example.com/acme/web.git","branch":"main",)"
      R"("auto_deploy":false,"webhook_url":"https://hooks.example/w1"})";
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 200, source);
  RunResult r = Run({"source", "web"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("web\n  repository   https://deploy:xxxxx@git.example.com/acme/web.git\n")) << r.out;
  // --json is data: exactly what the server sent.
  r = Run({"source", "web", "--json"});
  EXPECT_NE(r.out.find("https://deploy:ghp_R3p0T0k3n@git.example.com/acme/web.git"), std::string::npos) << r.out;

  // The HTTP library's own message about a malformed proxy URL, in the
  // error line and in the trace's.
  for (const char* debug : {"", "api"}) {
    SCOPED_TRACE(debug);
    r = RunWith({"apps"}, {{"HTTP_PROXY", "http://alice:pa55word@proxy.corp:port"},
                           {"TARVOLIN_API_URL", "http://api.invalid"},
                           {"TARVOLIN_TOKEN", "t"},
                           {"TARVOLIN_DEBUG", debug}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("pa55word"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("alice:xxxxx@"), std::string::npos) << r.err;
    if (*debug != '\0') {
      EXPECT_TRUE(r.err.starts_with("api: GET http://api.invalid/v1/orgs/acme/apps\n")) << r.err;
    }
  }
  // A password that holds what would end a URL in a sentence: the message
  // quotes the proxy whole, and all of the password goes, from the trace's
  // line too.
  for (const char* proxy : {"http://alice:PX#PASS7@proxy.corp:port", "http://alice:PX/PASS7@proxy.corp:port",
                            "http://alice:PX?PASS7@proxy.corp:port", "http://alice:PX PASS7@proxy.corp:port"}) {
    r = RunWith({"apps"}, {{"HTTP_PROXY", proxy},
                           {"TARVOLIN_API_URL", "http://api.invalid"},
                           {"TARVOLIN_TOKEN", "t"},
                           {"TARVOLIN_DEBUG", "api"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("PASS7"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("alice:xxxxx@"), std::string::npos) << r.err;
  }
}

// ---- exit statuses ----

TEST_F(Environment, DetailedExitStatuses) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/unauthorized", 401, R"({"error":{"code":"u","message":"no"}})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/missing", 404, R"({"error":{"code":"n","message":"no such app"}})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/limited", 429, R"({"error":{"code":"r","message":"slow down"}})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/down", 503, R"({"error":{"code":"d","message":"down"}})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/broken", 500, R"({"error":{"code":"b","message":"broken"}})");
  api_.On("DELETE", "/v1/orgs/acme/apps/held", [](const httplib::Request&, httplib::Response& res) {
    res.status = 202;
    res.set_header("X-Tarvolin-Approval", "apr-1");
    res.set_content(R"({"approval":{"summary":"delete held"}})", "application/json");
  });
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 200,
              R"({"repo_url":"https://github.com/acme/web","branch":"main","webhook_url":"https://h/w"})");
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/builds", 201, R"({"id":"b1","status":"queued"})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/builds", 200, R"({"items":[{"id":"b1","status":"failed"}]})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int detailed;
  };
  const Case kCases[] = {
      {"usage: unknown command", {"frobnicate"}, 2},
      {"usage: missing word", {"app", "show"}, 2},
      {"usage: unknown flag", {"scaling", "web", "--bogus"}, 2},
      {"not signed in", {"app", "show", "unauthorized"}, 3},
      {"not found", {"app", "show", "missing"}, 4},
      {"held for approval", {"app", "delete", "held"}, 5},
      {"rate-limited", {"app", "show", "limited"}, 6},
      {"unavailable", {"app", "show", "down"}, 6},
      {"watched build failed", {"build", "web", "--wait"}, 7},
      {"anything else", {"app", "show", "broken"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult plain = Run(c.args);
    RunResult detailed = RunWith(c.args, {{"TARVOLIN_EXIT_CODES", "detailed"}});
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(detailed.status, c.detailed) << detailed.err;
    EXPECT_EQ(detailed.err, plain.err);
    EXPECT_EQ(RunWith(c.args, {{"TARVOLIN_EXIT_CODES", "other"}}).status, 1);
  }
  // No server at all.
  RunResult r = RunWith({"apps"}, {{"TARVOLIN_EXIT_CODES", "detailed"},
                                   {"TARVOLIN_API_URL", "http://127.0.0.1:1"},
                                   {"TARVOLIN_TOKEN", "t"}});
  EXPECT_EQ(r.status, 6) << r.err;
}

}  // namespace
