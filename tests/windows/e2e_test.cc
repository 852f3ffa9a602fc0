// The real tarvolin.exe under Windows, against a fake API on loopback:
// exact standard output and error (UTF-8 bytes, no CR LF), exit status, the
// requests sent, and the configuration under %AppData%.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/completion.h"
#include "fake_api.h"
#include "testlib/run.h"

namespace {

using testlib::RunOptions;
using testlib::RunResult;

// Each test registers canned answers on the loopback server, starts the program as a child
// process, then compares its output, its exit status and the requests the server recorded. The
// fixture is built anew for each test, so the request log and the folder start empty, but within
// one test the requests add up and counts are running totals. The signed-in helper rewrites the
// configuration before each run, while the as-is helper passes the file in whatever state it is,
// even absent. Tests that need other variables, input or signals go to testlib::Run directly and
// choose for themselves whether to sign in.
class WindowsE2E : public ::testing::Test {
 protected:
  // Writes a configuration signed in to the fake API as "acme"; returns its path.
  std::string SignIn() {
    // Overwrites the file on each call, so a token or organization that an earlier run stored is
    // lost. The URL is spliced into the JSON unescaped, which works as long as it holds no quote
    // or backslash.
    testlib::WriteFile(config_, R"({"api_url":")" + api_.URL() + R"(","token":"t0k","org":"acme"})");
    return config_;
  }
  // Inside the fixture this name hides testlib::Run, which is why the tests spell out the
  // namespace when they need other options. Signing in first means this helper cannot show what a
  // previous run left in the configuration.
  RunResult Run(const std::vector<std::string>& args) { return testlib::Run(args, {.config = SignIn()}); }
  // Leaves the configuration alone, for tests where it must be missing, broken, or pointing at
  // another server.
  RunResult RunAsIs(const std::vector<std::string>& args, const std::string& input = "") {
    return testlib::Run(args, {.config = config_, .stdin_data = input});
  }
  // Succeeded with exactly `out`, nothing on standard error, and one request
  // more than `before`; returns it.
  testwin::Recorded ExpectOneRequest(const RunResult& r, const std::string& out, size_t before = 0) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out);
    auto reqs = api_.Requests();
    // The log covers the whole test, so a second run in the same test has to pass the number of
    // requests already made: after one listing, `before` is 1 and the total must be 2.
    EXPECT_EQ(reqs.size(), before + 1);
    // EXPECT_EQ does not stop the function, so a wrong count still gets here. An empty record is
    // returned then, since back() on an empty vector would be undefined; the caller's own checks
    // fail on it instead.
    return reqs.size() == before + 1 ? reqs.back() : testwin::Recorded{};
  }
  // Fits only the plain exit status 1. Runs with detailed exit codes end with other numbers and
  // are checked by hand.
  static void ExpectFailure(const RunResult& r, const std::string& err) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }

  testwin::FakeAPI api_;
  testlib::TempDir dir_;
  // Its initializer calls dir_, so dir_ must stay declared above it: members are initialized in
  // the order of declaration.
  std::string config_ = dir_.File("config.json");
};

TEST_F(WindowsE2E, HelpNamesTheConfigurationUnderAppData) {
  testlib::TempDir appdata;
  // The nullopt takes TARVOLIN_CONFIG out of the child's environment; with a path in it the
  // program would not fall back to %AppData%, and the last line of the help would name another
  // file.
  auto r = testlib::Run({"help"}, {.env = {{"TARVOLIN_CONFIG", std::nullopt}, {"APPDATA", appdata.path()}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(
      r.out.starts_with("tarvolin — deploy and run apps on a Tarvolin installation.\n\n"
                        "  tarvolin login --api-url URL       authenticate and store a token\n"))
      << r.out;
  // Only the beginning and the end of the help are pinned, so commands listed in between can
  // change without touching this test. The path in the last line is the one worked out for this
  // run, not a fixed text.
  EXPECT_TRUE(r.out.ends_with("The API URL and token live in " + appdata.path() + "\\tarvolin\\config.json.\n"))
      << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "line breaks go out as they are";
  // Without any words the program prints the same help to standard output. Only the text is
  // compared here, not the exit status.
  EXPECT_EQ(testlib::Run({}, {.env = {{"TARVOLIN_CONFIG", std::nullopt}, {"APPDATA", appdata.path()}}}).out, r.out);
}

// version and completion need no configuration; the PowerShell script is
// the generator's text byte for byte, LF line breaks and all.
TEST_F(WindowsE2E, VersionAndCompletionScripts) {
  // The file is malformed rather than absent, because a command that did load it might pass over a
  // missing file without a word.
  testlib::WriteFile(config_, "{not json");
  auto r = RunAsIs({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // regex_match has to cover the whole output, so an extra line or a CR would fail it. A text that
  // passes: "tarvolin 1.2.3 (0123456789ab, windows-x86_64)" and one line feed.
  EXPECT_TRUE(
      std::regex_match(r.out, std::regex(R"(tarvolin \d+\.\d+\.\d+ \(([0-9a-f]{12}|unknown), windows-x86_64\)\n)")))
      << r.out;
  for (std::string_view shell : cli::kCompletionShells) {
    SCOPED_TRACE(shell);
    r = RunAsIs({"completion", std::string(shell)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The expected text comes from the generator linked into this test, so a changed script needs
    // no edit here. What is checked is that the bytes arrive unaltered, not that the script is
    // right.
    EXPECT_EQ(r.out, cli::CompletionScript(shell));
  }
  ExpectFailure(RunAsIs({"completion", "cmd"}), "error: usage: tarvolin completion bash|zsh|fish|powershell\n");
  EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(WindowsE2E, AppsTableAndJSONListing) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[
    {"slug":"web","hostname":"web.acme.example","observed_state":"running","desired_state":"running","settled":true,"replicas":2},
    {"slug":"café","hostname":"café.acme.example","observed_state":"starting","desired_state":"running","settled":false,"replicas":1}],"count":2})");
  // Columns are padded by characters, not bytes: "café" is 4 characters in 5 bytes and gets 3
  // spaces, "web" gets 4, and both reach column 7. The app that is not settled shows its observed
  // and desired states with an arrow; the settled one shows a single state.
  auto sent = ExpectOneRequest(Run({"apps"}),
                               "APP    STATE                HOSTNAME            REPLICAS\n"
                               "web    running              web.acme.example    2\n"
                               "café   starting → running   café.acme.example   1\n");
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/orgs/acme/apps");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer t0k");
  EXPECT_EQ(sent.Header("Accept"), "application/json");
  EXPECT_EQ(sent.body, "");

  api_.OnJSON("GET", "/v1/orgs", 200,
              R"({"items":[{"slug":"acme","name":"Acme <Inc>","plan":"team","role":"owner","is_personal":false,
                 "suspended":false,"extra":1}],"count":1})");
  sent = ExpectOneRequest(Run({"org", "--json"}),
                          "[\n  {\n    \"slug\": \"acme\",\n    \"name\": \"Acme \\u003cInc\\u003e\",\n"
                          "    \"plan\": \"team\",\n    \"role\": \"owner\",\n    \"is_personal\": false,\n"
                          "    \"suspended\": false\n  }\n]\n",
                          1);
  EXPECT_EQ(sent.target, "/v1/orgs");
}

TEST_F(WindowsE2E, LoginWithPipedAnswersStoresTheToken) {
  api_.OnJSON("POST", "/v1/auth/login", 200, R"({"token":"tok-1","expires_at":"2026-12-31T00:00:00Z",
    "user":{"id":"u1","email":"ada@example.com","display_name":"Ada"},"orgs":[{"slug":"first"}]})");
  // Answers from a Windows pipe may end their lines with CR LF.
  auto r = RunAsIs({"login", "--api-url", api_.URL()}, "ada@example.com\r\n  hunter2  \r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Both prompts and the first message share a line because the answers come from a pipe, and no
  // typed Enter breaks the line.
  EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
  // An assertion that stops the test, as the next lines index the first request.
  ASSERT_EQ(api_.Requests().size(), 1u);
  EXPECT_EQ(api_.Requests()[0].target, "/v1/auth/login");
  // The spaces around the password are trimmed along with the CR, so "  hunter2  " is sent as
  // "hunter2".
  EXPECT_EQ(api_.Requests()[0].body, R"({"email":"ada@example.com","password":"hunter2"})");
  EXPECT_EQ(testlib::ReadFile(config_),
            "{\n  \"api_url\": \"" + api_.URL() + "\",\n  \"token\": \"tok-1\",\n  \"org\": \"first\"\n}\n");
  // The listing must hold the configuration alone: a temporary file left beside it would fail
  // here.
  EXPECT_EQ(testlib::ListDir(dir_.path()), std::set<std::string>{"config.json"});

  // Without TARVOLIN_CONFIG the file goes to %AppData%\tarvolin, made on the way.
  testlib::TempDir appdata;
  r = testlib::Run({"login", "--api-url", api_.URL()},
                   {.stdin_data = "ada@example.com\npw\n",
                    .env = {{"TARVOLIN_CONFIG", std::nullopt}, {"APPDATA", appdata.path()}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testlib::ReadFile(appdata.path() + "\\tarvolin\\config.json").find("\"token\": \"tok-1\""),
            std::string::npos);
}

// profiles\CON.json is the console here, NUL.json nothing at all: login
// would hand the token to a device. Such a name is refused before anything.
TEST_F(WindowsE2E, AProfileNamedAfterADeviceIsRefused) {
  testlib::TempDir appdata;
  // The spellings show that case does not matter and that an extension does not help: "nul" and
  // "Com3" are refused like "CON", and so is "lpt1.x".
  for (const char* name : {"CON", "nul", "Com3", "lpt1.x"}) {
    SCOPED_TRACE(name);
    auto r = testlib::Run(
        {"login", "--api-url", api_.URL()},
        {.stdin_data = "ada@example.com\npw\n",
         .env = {{"TARVOLIN_CONFIG", std::nullopt}, {"APPDATA", appdata.path()}, {"TARVOLIN_PROFILE", name}}});
    ExpectFailure(r, std::string("error: TARVOLIN_PROFILE: \"") + name +
                         "\" is not a profile name; use letters, digits, '-', '_' and '.', not starting with '.', "
                         "and no name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)\n");
  }
  EXPECT_TRUE(api_.Requests().empty());
  // Not even the tarvolin folder may have been made, so the name has to be checked before the path
  // is prepared.
  EXPECT_TRUE(testlib::ListDir(appdata.path()).empty());
}

TEST_F(WindowsE2E, APasswordPromptOnATerminalThatCannotHideInputWarnsFirst) {
  api_.OnJSON("POST", "/v1/auth/login", 200, R"({"token":"tok-1","expires_at":"2026-12-31T00:00:00Z",
    "user":{"id":"u1","email":"ada@example.com","display_name":"Ada"},"orgs":[{"slug":"first"}]})");
  const std::string warning =
      "warning: this terminal cannot hide what you type; to keep it hidden, run tarvolin in Windows Terminal or "
      "through winpty (winpty tarvolin ...)\n";
  struct Case {
    const char* pipe;  // "" for an anonymous one, as a script's
    bool warned;
  };
  // Cygwin and MSYS terminals give a program a named pipe instead of a console, and the name is
  // what tells them apart from a script's pipe. The two warned rows have the prefix, a hexadecimal
  // id, a pty number and "from-master". The others each miss something: a name at all, the right
  // ending, the id, or the whole pattern.
  static constexpr Case kCases[] = {
      {"msys-1888ae32e00d56aa-pty0-from-master", true},
      {"cygwin-e022582115c10879-pty12-from-master", true},
      {"", false},
      {"msys-1888ae32e00d56aa-pty0-from-elsewhere", false},
      {"msys-pty0-from-master", false},
      {"tarvolin-answers", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pipe);
    auto r = testlib::Run({"login", "--api-url", api_.URL()},
                          {.config = config_, .stdin_data = "ada@example.com\npw\n", .stdin_pipe_name = c.pipe});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Email: Password: Logged in as ada@example.com.\nDefault organization: first\n");
    // The warning goes to standard error and does not stop the login, so status and standard
    // output are the same in every row.
    EXPECT_EQ(r.err, c.warned ? warning : "");
  }
}

TEST_F(WindowsE2E, FailuresReportTheirReasonAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* body;
    std::string err;
  };
  // The 401 adds a hint line to the server's message; the 404 prints the message alone.
  const Case cases[] = {
      {"revoked token",
       {"apps"},
       401,
       R"({"error":{"code":"unauthorized","message":"token revoked"}})",
       "error: token revoked\n"
       "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n"},
      {"no such app",
       {"app", "show", "nope"},
       404,
       R"({"error":{"code":"not_found","message":"no app nope"}})",
       "error: no app nope\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The route is chosen by the number of words: one word means the app listing, more mean the
    // app "nope". A new case with another path needs this line changed too.
    api_.OnJSON("GET", c.args.size() == 1 ? "/v1/orgs/acme/apps" : "/v1/orgs/acme/apps/nope", c.status, c.body);
    ExpectFailure(Run(c.args), c.err);
  }

  // An answer cut short of its stated length, as on Linux.
  api_.On("GET", "/v1/orgs/acme/apps", [](const testwin::Recorded&, testwin::Answer& a) {
    a.headers = {{"Content-Length", "1000"}, {"Content-Type", "application/json"}};
    // These are 33 bytes of the 1000 announced, which gives the 967 remaining in the expected
    // error. Changing the text or the length changes that number.
    a.stream = [](const auto& write) { write(R"({"items":[{"slug":"web","name":"w)"); };
    a.cut = true;
  });
  ExpectFailure(Run({"apps"}),
                "error: decoding the response from GET /v1/orgs/acme/apps: transfer closed with 967 bytes remaining "
                "to read\n");

  // Points the program at a loopback port where no server is expected. The run has to be the as-is
  // one, since signing in would put the fake API's address back.
  testlib::WriteFile(config_, R"({"api_url":"http://127.0.0.1:1","token":"t","org":"acme"})");
  ExpectFailure(RunAsIs({"apps"}), "error: calling GET /v1/orgs/acme/apps: could not connect to the server\n");
}

// TARVOLIN_RETRY, `__complete` and its cache under %LocalAppData%, and
// TARVOLIN_WAIT_TIMEOUT, as on Linux.
TEST_F(WindowsE2E, RetriesCompletionAndWaitLimit) {
  auto served = std::make_shared<int>(0);
  api_.On("GET", "/v1/orgs/acme/apps", [served](const testwin::Recorded&, testwin::Answer& a) {
    // The first request gets the 503 and later ones the list. The counter is on the heap because
    // the handler's call operator is const and could not change a captured int. A Retry-After of 0
    // is what makes the note say "now", and TARVOLIN_RETRY=1 gives "1 of 1".
    if ((*served)++ == 0) {
      a.status = 503;
      a.headers = {{"Retry-After", "0"}, {"Content-Type", "application/json"}};
      a.body = "{}";
      return;
    }
    a.headers = {{"Content-Type", "application/json"}};
    a.body = R"({"items":[{"slug":"web","observed_state":"running","desired_state":"running","settled":true},
                          {"slug":"worker","observed_state":"running","desired_state":"running","settled":true}]})";
  });
  auto r = testlib::Run({"apps"}, {.config = SignIn(), .env = {{"TARVOLIN_RETRY", "1"}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "note: GET /v1/orgs/acme/apps answered 503 Service Unavailable; trying again now (1 of 1)\n");
  // The answer leaves out hostname and replicas, which print as an empty cell and 0.
  EXPECT_EQ(
      r.out,
      "APP      STATE     HOSTNAME   REPLICAS\nweb      running              0\nworker   running              0\n");

  testlib::TempDir local;
  r = testlib::Run({"__complete", "logs", "w"}, {.config = config_, .env = {{"LOCALAPPDATA", local.path()}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "web\nworker\n");
  EXPECT_EQ(testlib::ListDir(local.path() + "\\tarvolin").size(), 1u);
  // Two requests came from the retried listing and one from this completion. The completion below
  // belongs to another command and still adds none, so the cached names are shared between
  // commands.
  EXPECT_EQ(api_.Requests().size(), 3u);
  r = testlib::Run({"__complete", "app", "show", "wo"}, {.config = config_, .env = {{"LOCALAPPDATA", local.path()}}});
  EXPECT_EQ(r.out, "worker\n");
  EXPECT_EQ(api_.Requests().size(), 3u) << "the second answer comes from the cache";

  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/tasks", 201,
              R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"queued"})");
  // The task never leaves "running", so only the 300 ms limit can end the command. The id is shown
  // shortened to its first 12 characters and an ellipsis.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef", 200,
              R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"running"})");
  r = testlib::Run({"run", "web", "rake"}, {.config = config_, .env = {{"TARVOLIN_WAIT_TIMEOUT", "300ms"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Running rake on web (tsk_01234567…)\n  running\n"
            "\nStopped watching. The command is still running: tarvolin tasks web\n"
            "error: the wait ran out of time (TARVOLIN_WAIT_TIMEOUT=300ms)\n");
}

// env import reads a file by its UTF-8 name and standard input as the
// bytes sent: a Ctrl-Z (0x1a) in a pipe is a byte like another, and CR LF
// line breaks and a byte order mark, as Notepad writes them, read as on
// Linux.
TEST_F(WindowsE2E, EnvImportFromAFileAndFromStandardInput) {
  for (const char* name : {"A", "B", "C"}) {
    api_.OnJSON("PUT", std::string("/v1/orgs/acme/apps/web/env/") + name, 204, "");
  }
  testlib::TempDir folder;
  const std::string path = folder.path() + "\\caf\xc3\xa9 settings.env";
  // The byte order mark stands before a comment line, so it must be skipped for that line to be
  // read as one. The quoted value spans two lines, and its CR LF reaches the request as a single
  // \n.
  testlib::WriteFile(path, "\xef\xbb\xbf# web\r\nA=one\r\nB=\"two\r\nlines\"\r\n");
  auto r = testlib::Run({"env", "import", "web", path}, {.config = SignIn()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set 2 values on web.\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(api_.Requests().size(), 2u);
  EXPECT_EQ(api_.Requests().at(0).target, "/v1/orgs/acme/apps/web/env/A");
  EXPECT_EQ(api_.Requests().at(0).body, R"({"value":"one","is_secret":false})");
  EXPECT_EQ(api_.Requests().at(1).body, R"({"value":"two\nlines","is_secret":false})");

  // A hex escape takes in every hex digit that follows, and "y" is not one, so this is the byte
  // 0x1a and then "y". A letter from a to f in its place would change the byte.
  r = testlib::Run({"env", "import", "web", "-", "--secret"},
                   {.config = config_, .stdin_data = "C=x\x1ay\r\n# end\r\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set 1 value on web.\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(api_.Requests().size(), 3u);
  EXPECT_EQ(api_.Requests().at(2).body, R"({"value":"x\u001ay","is_secret":true})");

  r = testlib::Run({"env", "import", "web", "-"}, {.config = config_, .stdin_data = "C=1\r\nC=2\r\n"});
  ExpectFailure(r, "error: standard input: line 2: C is given again (first on line 1)\n");
  EXPECT_EQ(api_.Requests().size(), 3u);
}

// A task found again: its report, its output byte for byte, and the watch of
// one that has ended.
TEST_F(WindowsE2E, TaskShowOutputAndWatch) {
  const std::string task = "/v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef";
  api_.OnJSON("GET", task, 200,
              R"({"id":"tsk_0123456789abcdef","kind":"one-off","command":["rake"],"status":"failed","exit_code":3,)"
              R"("error":"exit status 3","has_output":true,"started_at":"2024-03-01T13:05:00Z"})");
  api_.OnJSON("GET", task + "/logs", 200, "line 1\nline 2\r\n", {{"Content-Type", "text/plain"}});
  // The start time is 13:05 UTC and is expected as 14:05 CET, so this text depends on the child
  // running in that time zone. A missing finish time prints as a dash.
  ExpectOneRequest(Run({"task", "show", "web", "tsk_0123456789abcdef"}),
                   "tsk_0123456789abcdef\n  status    failed\n  exit      3\n  kind      one-off\n"
                   "  command   rake\n  started   Fri, 01 Mar 2024 14:05:00 CET\n  finished  \xe2\x80\x94\n"
                   "  error     exit status 3\n");
  // The output mixes a bare LF with a CR LF on purpose: neither may be converted on the way out.
  auto r = Run({"task", "output", "web", "tsk_0123456789abcdef"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "line 1\nline 2\r\n");
  r = Run({"watch", "task", "web", "tsk_0123456789abcdef"});
  // The program's status is 1 although the task itself exited with 3; the task's own code appears
  // only in the message.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "line 1\nline 2\r\n");
  EXPECT_EQ(r.err, "  failed\nerror: exit status 3\n");
}

// A server whose keep-alive runs out as each next request arrives closes
// every kept connection at that request. The watch's polls and the
// output are GETs: each goes once more, on a new connection, and the watch
// ends as it would have.
TEST_F(WindowsE2E, AWatchOutlivesKeptConnectionsTheServerCloses) {
  auto answered = std::make_shared<std::pair<std::mutex, std::set<int>>>();
  auto firstOnly = [answered](testwin::Answer body) {
    return [answered, body](const testwin::Recorded& req, testwin::Answer& a) {
      std::lock_guard lock(answered->first);
      // The set is shared by the three routes, so what counts is the connection, not the path: the
      // first request on a connection is answered, and any later one finds it closed. The lock
      // guards the set should handlers run at the same time.
      if (!answered->second.insert(req.connection).second) {
        a.close_after = "";
        return;
      }
      a = body;
    };
  };
  const std::string task = "/v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef";
  api_.On("POST", "/v1/orgs/acme/apps/web/tasks",
          firstOnly({.status = 201,
                     .headers = {{"Content-Type", "application/json"}},
                     .body = R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"queued"})"}));
  api_.On("GET", task,
          firstOnly(
              {.headers = {{"Content-Type", "application/json"}},
               .body = R"({"id":"tsk_0123456789abcdef","status":"succeeded","exit_code":0,"has_output":true})"}));
  api_.On("GET", task + "/logs", firstOnly({.headers = {{"Content-Type", "text/plain"}}, .body = "slept\n"}));
  auto r = Run({"run", "web", "--", "sleep", "8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Running sleep 8 on web (tsk_01234567…)\n  succeeded\n");
  EXPECT_EQ(r.out, "slept\n");
  std::vector<std::string> calls;
  for (const auto& req : api_.Requests()) calls.push_back(std::to_string(req.connection) + " " + req.method);
  // Connection 0 answers the POST and closes on the first poll; connection 1 answers the repeated
  // poll and closes on the output request; connection 2 answers that one. The POST is the first
  // request on its connection, so it is never sent twice.
  EXPECT_EQ(calls, (std::vector<std::string>{"0 POST", "0 GET", "1 GET", "1 GET", "2 GET"}));
}

// TARVOLIN_ERROR_FORMAT=json, as on Linux.
TEST_F(WindowsE2E, ErrorsAsJSON) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/nope", 404, R"({"error":{"code":"not_found","message":"no app nope"}})");
  auto r = testlib::Run({"app", "show", "nope"},
                        {.config = SignIn(),
                         .env = {{"TARVOLIN_ERROR_FORMAT", "json"}, {"TARVOLIN_EXIT_CODES", "detailed"}}});
  // The detailed codes turn this 404 into status 4, and the JSON repeats the same number as
  // exit_status.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, R"({"error":{"message":"no app nope","status":404,"code":"not_found","exit_status":4}})"
                   "\n");
}

// Ctrl-C on a watch and on the log stream: success as before, and 130
// under TARVOLIN_EXIT_CODES=detailed, with the same lines. (Wine sends
// neither Ctrl-Break nor the console's closing, which the program takes
// as 130 and 143.)
TEST_F(WindowsE2E, CtrlCEndsWatchesWith130WhenDetailed) {
  const std::string task = "/v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef";
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/tasks", 201,
              R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"queued"})");
  api_.OnJSON("GET", task, 200, R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"running"})");
  auto gone = std::make_shared<std::atomic<bool>>(false);  // the log's reader has ended
  api_.On("GET", "/v1/orgs/acme/apps/web/logs", [gone](const testwin::Recorded&, testwin::Answer& a) {
    // A stated length, so that the first line can be read at once (under
    // Wine the bytes of a chunk reach the program only once the next chunk
    // begins).
    a.headers = {{"Content-Type", "text/plain"}, {"Content-Length", "1000"}};
    a.cut = true;
    a.stream = [gone](const auto& write) {
      write("line 1\n");
      // Holds the response open so that the interrupt arrives while the log is still streaming. It
      // lasts at most 100 times 50 ms, about 5 seconds, and ends sooner once the test reports the
      // reader gone.
      for (int i = 0; i < 100 && !gone->load(); ++i) Sleep(50);
    };
  });
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"run", "web", "rake"},
       "  running\n",
       "",
       "Running rake on web (tsk_01234567…)\n  running\n"
       "\nStopped watching. The command is still running: tarvolin tasks web\n"},
      {{"logs", "web"}, "line 1\n", "line 1\n", ""},
  };
  for (const Case& c : cases) {
    for (const char* exit_codes : {"", "detailed"}) {
      SCOPED_TRACE(c.args[0] + " " + exit_codes);
      // Must be reset before each run: left true by the previous round, it would end the stream
      // right after its first line, before the interrupt.
      gone->store(false);
      // Ctrl-C is sent once the awaited text has appeared, which is on standard error for the task
      // and on standard output for the log.
      auto r =
          testlib::Run(c.args,
                       {.config = SignIn(), .env = {{"TARVOLIN_EXIT_CODES", exit_codes}}, .ctrl_c_after = c.shown});
      gone->store(true);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, *exit_codes != '\0' ? 130 : 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST_F(WindowsE2E, AttachNodeRefusesBeforeTouchingAnything) {
  // The first list spells out its type because the loop's element type is deduced from it; the
  // second, a bare braced list, could not supply it. One call lacks every option and the other has
  // a full set, yet both get the same error, so the platform is checked before the options.
  for (auto words : {std::vector<std::string>{"attach-node"},
                     {"attach-node", "--token", "x", "--api", api_.URL(), "--address", "10.0.0.1", "--cpu", "1",
                      "--memory", "1", "--state-dir", dir_.File("state")}}) {
    ExpectFailure(RunAsIs(words), "error: attach-node runs on Linux hosts only\n");
  }
  EXPECT_TRUE(api_.Requests().empty());
  // The folder is empty only because the as-is helper writes no configuration; signing in would
  // leave config.json here and fail the check. The state folder named in the second call must not
  // appear either.
  EXPECT_TRUE(testlib::ListDir(dir_.path()).empty());
}

}  // namespace
