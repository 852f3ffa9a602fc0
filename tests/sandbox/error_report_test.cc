// What a script sees with the real client against the sandbox: errors as
// one JSON object on standard error (TARVOLIN_ERROR_FORMAT=json), and 130
// or 143 for an interrupted watch or log stream under the detailed statuses.
#include <signal.h>

#include <map>
#include <optional>
#include <regex>

#include "fixture.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::optional<std::string>>;

class ErrorReport : public SandboxTest {
 protected:
  // Each test starts signed in with an app called web already made. The base SetUp has to run
  // first, because signing in needs the address of a started sandbox.
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
  }
  // `merge` adds just the names that `env` lacks, so `extra` can add variables but cannot replace
  // the two set here: passing TARVOLIN_EXIT_CODES in it would change nothing.
  testlib::RunOptions For(Env extra = {}) {
    Env env = {{"TARVOLIN_ERROR_FORMAT", "json"}, {"TARVOLIN_EXIT_CODES", "detailed"}};
    env.merge(extra);
    return {.config = config_, .env = env};
  }
  // Runs with errors as JSON and the detailed statuses: fails with `status`,
  // nothing on standard output, and `err` (masked) on standard error.
  void FailsAs(const std::vector<std::string>& args, int status, const std::string& err, Env extra = {}) {
    testlib::RunResult r = testlib::Run(args, For(std::move(extra)));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Masked(r.err), err);
  }
};

// Follows one failure after another through the same object: `exit_status` is there each time and
// equals the process's own status, while `status` and `code` come with a refusal by the server and
// are absent from the usage error.
TEST_F(ErrorReport, EachKindAsJSON) {
  FailsAs({"app", "show"}, 2,
          R"({"error":{"message":"usage: tarvolin app show APP","exit_status":2}})"
          "\n");
  FailsAs({"app", "show", "nope"}, 4,
          R"({"error":{"message":"no app called \"nope\" in acme","status":404,"code":"not_found","exit_status":4}})"
          "\n");
  // A validation failure keeps exit status 1 even under the detailed statuses; what tells it apart
  // is `code` and the `fields` map, with one entry per refused name.
  FailsAs({"env", "set", "web", "2FAST", "x"}, 1,
          R"({"error":{"message":"validation failed: name must be letters, digits and underscores, not starting )"
          R"(with a digit","status":422,"code":"validation_failed","fields":{"name":"must be letters, digits and )"
          R"(underscores, not starting with a digit"},"exit_status":1}})"
          "\n");
  Ok({"app", "create", "prod-api"});
  FailsAs({"app", "delete", "prod-api"}, 5,
          R"({"error":{"message":"this change waits for an owner of the team to accept it (approval apr_<id>): )"
          R"(delete the app prod-api in acme. Nothing has changed yet","approval":{"id":"apr_<id>",)"
          R"("summary":"delete the app prod-api in acme"},"exit_status":5}})"
          "\n");
  // The token in the environment is used in place of the one SignIn stored, so a session that
  // worked a moment ago now gets a 401, and the hint names the variable to look at.
  FailsAs({"apps"}, 3,
          R"({"error":{"message":"the token is not valid: it has expired or was revoked","status":401,)"
          R"("code":"unauthorized","hint":"the server refused the token in TARVOLIN_TOKEN — it is expired or )"
          R"(revoked","exit_status":3}})"
          "\n",
          {{"TARVOLIN_API_URL", URL()}, {"TARVOLIN_TOKEN", "tvs_revoked"}});
}

TEST_F(ErrorReport, InterruptedWatchAndLogs) {
  Ok({"deploy", "web", "--image", "registry.example/web:1"});
  testlib::Process run({"run", "web", "--", "sleep", "30"}, For());
  // The signal must not go out before the watch has reported the task as running, or the output
  // compared below would end earlier.
  ASSERT_TRUE(run.WaitForStderr("  running\n", 10s));
  auto [stopped, took] = run.Interrupt(5s);
  EXPECT_EQ(stopped.status, 130);
  EXPECT_EQ(stopped.out, "");
  // The pending line is optional, since the task may have left that state before the watch first
  // shows it. The notice of stopping is plain text even with the errors set to JSON.
  EXPECT_TRUE(std::regex_match(Masked(stopped.err),
                               std::regex("Running sleep 30 on web \\(<id>…\\)\n(  pending\n)?  running\n\n"
                                          "Stopped watching. The command is still running: tarvolin tasks web\n")))
      << stopped.err;
  // The task sleeps for 30 seconds, so ending within one shows that the client does not wait for
  // it.
  EXPECT_LT(took, 1s);

  testlib::Process logs({"logs", "web"}, For());
  // A first line on standard output shows that the stream is open before the signal is sent.
  // SIGTERM is 15, hence 128 + 15 = 143; the interrupt above is 2, hence 130.
  ASSERT_TRUE(logs.WaitForStdout("\n", 10s));
  logs.Signal(SIGTERM);
  testlib::RunResult r = logs.Wait(5s);
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace sandbox
