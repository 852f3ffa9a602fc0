// Apps, access, settings, live logs and usage, with the real client against
// the sandbox.
#include <csignal>
#include <regex>
#include <thread>

#include "fixture.h"

namespace sandbox {
namespace {

// Each test starts signed in. The base set-up goes first, since signing in talks to the sandbox.
class Apps : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
  }
};

TEST_F(Apps, CreateShowChangeAndDelete) {
  EXPECT_EQ(Ok({"apps"}), "No apps in acme. Create one: tarvolin app create <slug>\n");
  EXPECT_EQ(Ok({"app", "create", "web"}),
            "Created web. It will serve at https://web.acme.sandbox.test once something is deployed.\n");
  Fails({"app", "create", "web"}, "error: validation failed: slug is taken\n");
  Fails({"app", "create", "Web App"},
        "error: validation failed: slug must be lower-case letters, digits and dashes, starting with a letter\n");

  // A new app takes a moment to run, so the command is repeated. The text to wait for has two
  // spaces between columns, as Masked prints them, although the exact output below has five.
  EXPECT_EQ(RunUntil({"app", "show", "web"}, "state  running"),
            "web\n"
            "  state     running\n"
            "  hostname  https://web.acme.sandbox.test\n"
            "  size      1 replica(s), 500m CPU, 512 MiB\n"
            "  port      8080\n"
            "  message   Nothing is deployed yet; it serves a placeholder page.\n");

  EXPECT_EQ(Ok({"access", "web"}), "web is public: anyone on the internet can open it\n");
  // The capital letter is deliberate: the argument is taken in either case and reported in lower
  // case.
  EXPECT_EQ(Ok({"access", "web", "Private"}),
            "web is private: not on the internet; your other apps reach it as web.internal, and your team's VPN "
            "devices at its usual address\n");
  // "web is private:" is 15 characters long. Reading the setting back shows that it was stored and
  // not merely confirmed.
  EXPECT_EQ(Ok({"access", "web"}).substr(0, 15), "web is private:");
  EXPECT_EQ(Ok({"env", "set", "web", "LOG_LEVEL", "debug"}),
            "Set configuration LOG_LEVEL on web. It applies to the next release.\n");
  EXPECT_EQ(Ok({"env", "set", "web", "API_KEY", "s3cret", "--secret"}),
            "Set secret API_KEY on web. It applies to the next release.\n");
  Fails({"env", "set", "web", "2FAST", "x"},
        "error: validation failed: name must be letters, digits and underscores, not starting with a digit\n");

  EXPECT_EQ(Ok({"app", "stop", "web"}), "Requested stop for web.\n");
  // The replica count stays at 1 for a stopped app, because it is the configured size; the usage
  // command below reports that none is running.
  EXPECT_EQ(Masked(RunUntil({"apps"}, "web  stopped  ")),
            "APP  STATE  HOSTNAME  REPLICAS\nweb  stopped  web.acme.sandbox.test  1\n");
  EXPECT_EQ(Ok({"usage", "web"}), "web has no running replicas, so it is using nothing.\n");

  // Apps whose slug starts with "prod" are deleted only once an owner agrees.
  Ok({"app", "create", "prod-api"});
  testlib::RunResult r = Run({"app", "delete", "prod-api"});
  EXPECT_EQ(r.status, 1);
  // Masked turns the changing approval number into apr_<id>, so the rest of the message can be
  // compared exactly.
  EXPECT_EQ(Masked(r.err),
            "error: this change waits for an owner of the team to accept it (approval apr_<id>): delete the app "
            "prod-api in acme. Nothing has changed yet\n");
  EXPECT_EQ(Ok({"app", "show", "prod-api"}).substr(0, 9), "prod-api\n");
  // Asking again names the same approval, which only an owner accepts.
  EXPECT_EQ(Run({"app", "delete", "prod-api"}).err, r.err);
  // Taken from the unmasked error: "apr_" and 12 more characters make 16.
  std::string id = r.err.substr(r.err.find("apr_"), 16);
  // Sam signs in over HTTP so that the client's configuration keeps Dana's session, whose token is
  // needed next.
  auto sam = HTTP().Post("/v1/auth/login",
                         std::string(R"({"email":")") + kSam + R"(","password":")" + kSamPassword + R"(","code":")" +
                             CodeFor(kSam) + "\"}",
                         "application/json");
  ASSERT_TRUE(sam && sam->status == 200) << (sam ? sam->body : "");
  // "tvs_" and 40 more characters. The check on the status above must come first, as an error
  // reply would hold no token to cut out.
  std::string sam_token = sam->body.substr(sam->body.find("tvs_"), 44);
  // The order matters. Sam is a member and gets 403 while the approval is still open; then Dana,
  // an owner, gets 200. The other way round, the approval would be settled before Sam tried.
  for (const std::string& token : {sam_token, Token()}) {
    auto accepted = HTTP().Post(("/v1/approvals/" + id + "/accept").c_str(), {{"Authorization", "Bearer " + token}},
                                "", "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, token == sam_token ? 403 : 200) << accepted->body;
  }
  // Nobody asks for the deletion again: accepting the approval carries it out.
  Fails({"app", "show", "prod-api"}, "error: no app called \"prod-api\" in acme\n");

  EXPECT_EQ(Ok({"app", "delete", "web"}), "Deleted web.\n");
  Fails({"app", "show", "web"}, "error: no app called \"web\" in acme\n");
  // The app is gone too, yet the error names the organisation, so that is looked up first.
  Fails({"app", "show", "web", "--org", "elsewhere"}, "error: no organization called \"elsewhere\" among yours\n");
}

TEST_F(Apps, StateSettlesAMomentAfterAChange) {
  Ok({"app", "create", "web"});
  // Waits for the first start to finish, so that the moving state seen below belongs to the action
  // and not to the creation.
  RunUntil({"apps"}, "web  running  ");
  // Goes to the API directly, because the reply holds the desired and the observed state side by
  // side.
  httplib::Client http = HTTP();
  httplib::Headers auth = {{"Authorization", "Bearer " + Token()}};
  // The order forms a chain: restart and stop act on a running app, start on the one just stopped.
  // Each round waits for its state to settle before the next begins.
  for (const char* action : {"restart", "stop", "start"}) {
    SCOPED_TRACE(action);
    auto changed = http.Post((std::string("/v1/orgs/acme/apps/web/") + action).c_str(), auth, "", "");
    ASSERT_TRUE(changed);
    // Accepted, and on its way rather than there.
    EXPECT_EQ(changed->status, 202);
    std::string want = std::string(action) == "stop" ? "stopped" : "running";
    // "stop" doubles its last letter: stop + ping gives "stopping", with "stopped" as the goal.
    // The others take "ing": "restarting" and "starting", both on the way to "running".
    std::string moving = std::string(action) + (std::string(action) == "stop" ? "ping" : "ing");
    // The searched text spans four neighbouring fields, so their order in the reply counts too.
    EXPECT_NE(changed->body.find(
                  R"("desired_state":")" + want + R"(","observed_state":")" + moving +
                  R"(","message":"Nothing is deployed yet; it serves a placeholder page.","settled":false)"),
              std::string::npos)
        << changed->body;
    EXPECT_EQ(Masked(RunUntil({"apps"}, "web  " + want + "  ")),
              "APP  STATE  HOSTNAME  REPLICAS\nweb  " + want + "  web.acme.sandbox.test  1\n");
  }
}

TEST_F(Apps, UsageFiguresFromTheSecondReading) {
  Ok({"app", "create", "web"});
  Ok({"scale", "web", "web=2"});
  // The dash stands where the CPU share will be: a share needs two readings, and this is the
  // first. Both replicas must have a line.
  static const std::regex kFirst(
      "REPLICA  CPU  MEMORY  PEAK  PIDS  OOM KILLS\n"
      "1  —  \\d+\\.\\d MiB / 512\\.0 MiB  368\\.6 MiB  \\d+ / 512  0\n"
      "2  —  \\d+\\.\\d MiB / 512\\.0 MiB  368\\.6 MiB  \\d+ / 512  0\n"
      "\nCPU is measured between two readings. Run this again for a figure.\n");
  // No other usage call may come before this one in the test, or the output would already hold
  // percentages.
  std::string first = Masked(Ok({"usage", "web"}));
  EXPECT_TRUE(std::regex_match(first, kFirst)) << first;
  static const std::regex kSecond(
      "REPLICA  CPU  MEMORY  PEAK  PIDS  OOM KILLS\n"
      "1  \\d+\\.\\d%  [^\n]+\n"
      "2  \\d+\\.\\d%  [^\n]+\n"
      "\nCPU is a share of each replica's own reservation, not of the host.\n"
      "A replica near 100% is being throttled: raise it with 'tarvolin app show web' to see the current size.\n");
  std::string second = Masked(Ok({"usage", "web"}));
  EXPECT_TRUE(std::regex_match(second, kSecond)) << second;
}

TEST_F(Apps, LogsFollowUntilInterrupted) {
  Ok({"app", "create", "web"});
  Ok({"deploy", "web", "--image", "registry.example/web:1"});
  // The double dash ends the client's options; "envoy" is the command of the new container. It
  // gives the second case a log of its own.
  Ok({"containers", "set", "web", "proxy", "--role", "sidecar", "--", "envoy"});

  struct Case {
    std::vector<std::string> args;
    std::string line;  // each line after its time stamp
  };
  const Case cases[] = {
      {{"logs", "web"}, " web\\.1 (GET|POST) /[a-z/.]* \\d{3} \\d+ms"},
      {{"logs", "web", "--container", "proxy"}, " proxy\\.1 heartbeat \\d+ ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Runs as a process of its own, since following a log does not end until it is interrupted.
    testlib::Process p(c.args, {.config = config_});
    // A few recent lines at once, then one more per step, until Ctrl-C.
    std::regex five("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ" + c.line + "\n){5}");
    bool seen = false;
    // The byte \x01 is not expected in a log, so each wait lasts its full 100 ms and simply
    // collects output. A hundred rounds allow about 10 seconds for five matching lines in a row.
    for (int i = 0; i < 100 && !seen; i++) {
      p.WaitForStdout("\x01", std::chrono::milliseconds(100));  // reads what comes for 100 ms
      seen = std::regex_search(p.StdoutSoFar(), five);
    }
    EXPECT_TRUE(seen) << p.StdoutSoFar();
    p.Signal(SIGINT);
    testlib::RunResult r = p.Wait(std::chrono::seconds(10));
    // Ctrl-C is the normal way to leave a log, so it must count as success and print no error.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  Fails({"logs", "web", "--container", "nope"}, "error: no container called \"nope\" in web's replica\n");
}

TEST_F(Apps, StoppingTheSandboxEndsItsStreams) {
  Ok({"app", "create", "web"});
  testlib::Process p({"logs", "web"}, {.config = config_});
  // Seeing a first line proves that the stream is open. Without this wait the server could stop
  // before the client had connected.
  ASSERT_TRUE(p.WaitForStdout("(placeholder page)\n", std::chrono::seconds(10))) << p.StdoutSoFar();
  server_->Stop();
  // The log ends as the server closes it; the client sees an end, not a break.
  testlib::RunResult r = p.Wait(std::chrono::seconds(10));
  // Tells a client that ended by itself from one the 10-second wait had to give up on.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace sandbox
