// The error report through the real binary against a fake API: with
// TARVOLIN_ERROR_FORMAT=json one JSON object on one line of standard error
// in place of the error line and its hint, with the same message and the
// facts of the error's chain; standard output, the progress lines and the
// requests as they are as text.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testlib/cli_fixture.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;
using testlib::RunOptions;
using testlib::RunResult;

using Env = std::map<std::string, std::optional<std::string>>;

class ErrorReport : public testlib::CLITest {
 protected:
  RunOptions With(Env env) {
    RunOptions opts = Signed();
    opts.env = std::move(env);
    return opts;
  }
  RunResult RunWith(const std::vector<std::string>& args, Env env) {
    return testlib::Run(args, With(std::move(env)));
  }
};

// `json` as the run without TARVOLIN_EXIT_CODES reports it: every status 1.
std::string Plain(std::string json) {
  size_t at = json.rfind("\"exit_status\":");
  return json.substr(0, at) + "\"exit_status\":1}}\n";
}

// One command per kind of error, each run three ways: as text, as JSON, and
// as JSON with the detailed statuses, whose status the object repeats.
TEST_F(ErrorReport, EachKindAsTextAndAsJSON) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/old", 401, R"({"error":{"code":"unauthorized","message":"token expired"}})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/nope", 404, R"({"error":{"code":"not_found","message":"no such app"}})");
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/env/9LIVES", 422,
              R"({"error":{"code":"validation_failed","message":"validation failed",)"
              R"("fields":{"name":"must start with a letter","value":"is longer than 4096 bytes"}}})");
  api_.OnJSON("DELETE", "/v1/orgs/acme/apps/web", 202, R"({"approval":{"summary":"delete app web"}})",
              {{"X-Tarvolin-Approval", "apr_7"}});
  // A server's text with a control sequence and a URL that holds a password,
  // in the message, a field and the approval's summary.
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/env/REPO", 422,
              R"({"error":{"code":"bad\u001b[0m","message":"cannot reach https://deploy:s3cret@git.example/a.git",)"
              R"("fields":{"value\u0007":"see https://u:pw@h.example/x"}}})");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string text;  // standard error as text
    std::string json;  // standard error as JSON, with the detailed status
    int detailed;
  };
  const Case kCases[] = {
      {"usage",
       {"app", "show"},
       {},
       "error: usage: tarvolin app show APP\n",
       R"({"error":{"message":"usage: tarvolin app show APP","exit_status":2}})"
       "\n",
       2},
      {"401",
       {"app", "show", "old"},
       {},
       "error: token expired\nhint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n",
       R"({"error":{"message":"token expired","status":401,"code":"unauthorized",)"
       R"("hint":"run 'tarvolin login' — the stored token is missing, expired, or revoked","exit_status":3}})"
       "\n",
       3},
      {"401 for TARVOLIN_TOKEN",
       {"app", "show", "old"},
       {{"TARVOLIN_API_URL", api_.URL()}, {"TARVOLIN_TOKEN", "env-tok"}},
       "error: token expired\nhint: the server refused the token in TARVOLIN_TOKEN — it is expired or revoked\n",
       R"({"error":{"message":"token expired","status":401,"code":"unauthorized",)"
       R"("hint":"the server refused the token in TARVOLIN_TOKEN — it is expired or revoked","exit_status":3}})"
       "\n",
       3},
      {"404",
       {"app", "show", "nope"},
       {},
       "error: no such app\n",
       R"({"error":{"message":"no such app","status":404,"code":"not_found","exit_status":4}})"
       "\n",
       4},
      {"validation with fields",
       {"env", "set", "web", "9LIVES", "x"},
       {},
       "error: validation failed: name must start with a letter; value is longer than 4096 bytes\n",
       R"({"error":{"message":"validation failed: name must start with a letter; value is longer than 4096 bytes",)"
       R"("status":422,"code":"validation_failed",)"
       R"("fields":{"name":"must start with a letter","value":"is longer than 4096 bytes"},"exit_status":1}})"
       "\n",
       1},
      {"approval",
       {"app", "delete", "web"},
       {},
       "error: this change waits for an owner of the team to accept it (approval apr_7): delete app web. Nothing "
       "has changed yet\n",
       R"({"error":{"message":"this change waits for an owner of the team to accept it (approval apr_7): )"
       R"(delete app web. Nothing has changed yet","approval":{"id":"apr_7","summary":"delete app web"},)"
       R"("exit_status":5}})"
       "\n",
       5},
      {"transport",
       {"apps"},
       {{"TARVOLIN_API_URL", "http://api.invalid"}, {"TARVOLIN_TOKEN", "t"}},
       "error: calling GET /v1/orgs/acme/apps: Could not resolve host: api.invalid\n",
       R"({"error":{"message":"calling GET /v1/orgs/acme/apps: Could not resolve host: api.invalid",)"
       R"("exit_status":6}})"
       "\n",
       6},
      {"server text shown safely",
       {"env", "set", "web", "REPO", "x"},
       {},
       "error: cannot reach https://deploy:xxxxx@git.example/a.git: value\\x07 see https://u:xxxxx@h.example/x\n",
       R"({"error":{"message":"cannot reach https://deploy:xxxxx@git.example/a.git: )"
       R"(value\\x07 see https://u:xxxxx@h.example/x","status":422,"code":"bad\\x1b[0m",)"
       R"("fields":{"value\\x07":"see https://u:xxxxx@h.example/x"},"exit_status":1}})"
       "\n",
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    size_t before = api_.Requests().size();
    RunResult text = RunWith(c.args, env);
    size_t sent = api_.Requests().size() - before;
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, c.text);

    env["TARVOLIN_ERROR_FORMAT"] = "json";
    RunResult json = RunWith(c.args, env);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, Plain(c.json));

    env["TARVOLIN_EXIT_CODES"] = "detailed";
    RunResult detailed = RunWith(c.args, env);
    EXPECT_EQ(detailed.status, c.detailed);
    EXPECT_EQ(detailed.out, "");
    EXPECT_EQ(detailed.err, c.json);

    env["TARVOLIN_ERROR_FORMAT"] = "text";
    EXPECT_EQ(RunWith(c.args, env).err, c.text);
    EXPECT_EQ(api_.Requests().size(), before + 4 * sent) << "the format changes no request";
  }
}

// The approval's id and summary are shown as the message shows them.
TEST_F(ErrorReport, ApprovalTextsShownSafely) {
  api_.OnJSON("DELETE", "/v1/orgs/acme/apps/web", 202,
              R"({"approval":{"summary":"disconnect https://deploy:s3cret@git.example/a.git\u001b[2J"}})",
              {{"X-Tarvolin-Approval", "apr_7"}});
  RunResult r = RunWith({"app", "delete", "web"}, {{"TARVOLIN_ERROR_FORMAT", "json"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            R"({"error":{"message":"this change waits for an owner of the team to accept it (approval apr_7): )"
            R"(disconnect https://deploy:xxxxx@git.example/a.git\\x1b[2J. Nothing has changed yet",)"
            R"("approval":{"id":"apr_7","summary":"disconnect https://deploy:xxxxx@git.example/a.git\\x1b[2J"},)"
            R"("exit_status":1}})"
            "\n");
}

// A watch whose build fails: its report on standard output and the build's
// error on standard error stay; only the error line becomes the object.
TEST_F(ErrorReport, ProgressLinesAndOutputStay) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 200,
              R"({"repo_url":"https://github.com/acme/web","branch":"main","webhook_url":"https://h/w"})");
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/builds", 201, R"({"id":"b1","status":"queued"})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/builds", 200,
              R"({"items":[{"id":"b1","status":"failed","error":"step 3 failed"}]})");
  RunResult text = RunWith({"build", "web", "--wait"}, {});
  RunResult json = RunWith({"build", "web", "--wait"}, {{"TARVOLIN_ERROR_FORMAT", "json"}});
  EXPECT_EQ(text.out, "Queued a build of https://github.com/acme/web@main (b1).\n  failed\n");
  EXPECT_EQ(text.err, "\nstep 3 failed\nerror: the build failed\n");
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, text.out);
  EXPECT_EQ(json.err,
            "\nstep 3 failed\n"
            R"({"error":{"message":"the build failed","exit_status":1}})"
            "\n");
}

// An interrupt that cuts a request short: the cancelled request is the
// error; with the detailed statuses the object says 130 or 143 as the
// status does.
TEST_F(ErrorReport, InterruptedRequest) {
  testlib::Gate held;
  api_.On("GET", "/v1/orgs/acme/apps", [pass = held.Share()](const httplib::Request&, httplib::Response& res) {
    pass.Wait();
    res.set_content(R"({"items":[]})", "application/json");
  });
  struct Case {
    int sig;
    Env env;
    std::string err;
    int status;
  };
  const std::string message = "calling GET /v1/orgs/acme/apps: context canceled";
  auto json = [&](int status) {
    return R"({"error":{"message":")" + message + R"(","exit_status":)" + std::to_string(status) + "}}\n";
  };
  const Env as_json = {{"TARVOLIN_ERROR_FORMAT", "json"}};
  const Env detailed = {{"TARVOLIN_ERROR_FORMAT", "json"}, {"TARVOLIN_EXIT_CODES", "detailed"}};
  const Case kCases[] = {
      {SIGINT, {}, "error: " + message + "\n", 1},
      {SIGINT, as_json, json(1), 1},
      {SIGINT, detailed, json(130), 130},
      {SIGTERM, detailed, json(143), 143},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    size_t before = api_.Requests().size();
    testlib::Process p({"apps"}, With(c.env));
    for (int i = 0; i < 500 && api_.Requests().size() == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(api_.Requests().size(), before + 1) << "the request never reached the server";
    p.Signal(c.sig);
    RunResult r = p.Wait(5s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A value other than json or text stops every command that may send a
// request before it sends one, with the error as text; help is not stopped.
TEST_F(ErrorReport, UnknownFormatIsRefusedBeforeAnythingIsSent) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[]})");
  const std::string refused = "error: TARVOLIN_ERROR_FORMAT must be json or text, not \"JSON\"\n";
  const std::vector<std::string> kCommands[] = {
      {"apps"},
      {"app", "delete", "web"},
      {"attach-node", "--token", "t", "--api", api_.URL(), "--name", "web-1", "--address", "10.0.0.5", "--cpu",
       "1000", "--memory", "512", "--state-dir", dir_.File("node")},
  };
  for (const auto& args : kCommands) {
    SCOPED_TRACE(args[0]);
    for (const char* exit_codes : {"", "detailed"}) {
      RunResult r = RunWith(args, {{"TARVOLIN_ERROR_FORMAT", "JSON"}, {"TARVOLIN_EXIT_CODES", exit_codes}});
      ExpectFailure(r, refused);
    }
  }
  EXPECT_TRUE(api_.Requests().empty());
  EXPECT_FALSE(testlib::FileExists(dir_.File("node")));
  RunResult help = RunWith({"help"}, {{"TARVOLIN_ERROR_FORMAT", "xml"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
}

}  // namespace
