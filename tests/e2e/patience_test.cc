// TARVOLIN_RETRY and TARVOLIN_WAIT_TIMEOUT through the real binary: values
// that do not read, a listing that comes through after two busy answers, a
// change that is never sent twice, an interrupt during a pause, and a watch
// that runs out of time. The pauses themselves (doubling, jitter, dates) are
// tested without sleeping in tests/client/retry_test.cc; here Retry-After
// keeps them short or long as each test needs.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

using namespace std::chrono_literals;
using testlib::RunOptions;

constexpr char kApps[] = "/v1/orgs/acme/apps";
constexpr char kTasks[] = "/v1/orgs/acme/apps/web/tasks";
constexpr char kTask[] = "/v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef";
constexpr char kStarted[] = R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"queued"})";
constexpr char kRunning[] = R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"running"})";
constexpr char kBuildID[] = "0f3c9a2e-1b4d-4c8e-9f00-123456789abc";

class Patience : public testlib::CLITest {
 protected:
  RunOptions With(std::map<std::string, std::optional<std::string>> env) {
    RunOptions o = Signed();
    o.env = std::move(env);
    return o;
  }
  // Answers GET `path` with each (status, Retry-After) in turn, then `body`.
  void ServeBusyThen(const std::string& path, std::vector<std::pair<int, std::string>> busy, std::string body) {
    auto n = std::make_shared<std::atomic<size_t>>(0);
    api_.On("GET", path, [n, busy, body](const httplib::Request&, httplib::Response& res) {
      size_t i = n->fetch_add(1);
      if (i >= busy.size()) return res.set_content(body, "application/json");
      res.status = busy[i].first;
      if (!busy[i].second.empty()) res.set_header("Retry-After", busy[i].second);
      res.set_content(R"({"error":{"code":"unavailable","message":"down for maintenance"}})", "application/json");
    });
  }
};

TEST_F(Patience, ValuesThatDoNotReadAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    const char* value;
    const char* err;
  } cases[] = {
      {"TARVOLIN_RETRY", "11", "error: TARVOLIN_RETRY must be a whole number from 0 to 10, not \"11\"\n"},
      {"TARVOLIN_RETRY", "-1", "error: TARVOLIN_RETRY must be a whole number from 0 to 10, not \"-1\"\n"},
      {"TARVOLIN_RETRY", "three", "error: TARVOLIN_RETRY must be a whole number from 0 to 10, not \"three\"\n"},
      {"TARVOLIN_RETRY", " 3", "error: TARVOLIN_RETRY must be a whole number from 0 to 10, not \" 3\"\n"},
      {"TARVOLIN_RETRY", "010", "error: TARVOLIN_RETRY must be a whole number from 0 to 10, not \"010\"\n"},
      {"TARVOLIN_WAIT_TIMEOUT", "90",
       "error: TARVOLIN_WAIT_TIMEOUT must be a duration such as 90s or 15m, not \"90\"\n"},
      {"TARVOLIN_WAIT_TIMEOUT", "0",
       "error: TARVOLIN_WAIT_TIMEOUT must be a duration such as 90s or 15m, not \"0\"\n"},
      {"TARVOLIN_WAIT_TIMEOUT", "-5s",
       "error: TARVOLIN_WAIT_TIMEOUT must be a duration such as 90s or 15m, not \"-5s\"\n"},
      {"TARVOLIN_WAIT_TIMEOUT", "1d",
       "error: TARVOLIN_WAIT_TIMEOUT must be a duration such as 90s or 15m, not \"1d\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ExpectFailure(testlib::Run({"apps"}, With({{c.name, c.value}})), c.err);
  }
  EXPECT_TRUE(api_.Requests().empty());

  // Empty is unset; 0 and 10 are the ends of the range.
  api_.OnJSON("GET", kApps, 200, R"({"items":[]})");
  for (const char* retry : {"", "0", "10"}) {
    auto r = testlib::Run({"apps"}, With({{"TARVOLIN_RETRY", retry}, {"TARVOLIN_WAIT_TIMEOUT", ""}}));
    EXPECT_EQ(r.status, 0) << retry << r.err;
  }
}

TEST_F(Patience, AListingComesThroughAfterTwoBusyAnswers) {
  ServeBusyThen(kApps, {{503, "0"}, {502, "Thu, 01 Jan 1970 00:00:00 GMT"}},
                R"({"items":[{"slug":"web","observed_state":"running","desired_state":"running","settled":true}]})");
  auto r = testlib::Run({"apps"}, With({{"TARVOLIN_RETRY", "3"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "note: GET /v1/orgs/acme/apps answered 503 Service Unavailable; trying again now (1 of 3)\n"
            "note: GET /v1/orgs/acme/apps answered 502 Bad Gateway; trying again now (2 of 3)\n");
  EXPECT_EQ(r.out, "APP   STATE     HOSTNAME   REPLICAS\nweb   running              0\n");
  EXPECT_EQ(api_.Calls(), std::vector<std::string>(3, "GET /v1/orgs/acme/apps"));

  // Unset, the first busy answer is the result, as it always was.
  ServeBusyThen(kApps, {{503, "0"}}, R"({"items":[]})");
  ExpectFailure(Run({"apps"}), "error: down for maintenance\n");
  EXPECT_EQ(api_.Requests().size(), 4u);
}

TEST_F(Patience, AChangeIsNeverSentTwice) {
  api_.OnJSON("POST", kApps, 503, R"({"error":{"code":"unavailable","message":"down for maintenance"}})",
              {{"Retry-After", "0"}});
  ExpectFailure(testlib::Run({"app", "create", "web"}, With({{"TARVOLIN_RETRY", "5"}})),
                "error: down for maintenance\n");
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"POST /v1/orgs/acme/apps"});
}

// The poll of a watch is retried like any GET; an interrupt during the pause
// ends it at once, with the same outcome as an interrupt between polls.
TEST_F(Patience, AnInterruptDuringAPauseEndsItAtOnce) {
  api_.OnJSON("POST", kTasks, 201, kStarted);
  ServeBusyThen(kTask, {{503, "30"}}, kRunning);
  testlib::Process p({"run", "web", "rake"}, With({{"TARVOLIN_RETRY", "2"}}));
  const std::string note =
      "note: GET /v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef answered 503 Service Unavailable; "
      "trying again in 30.0s (1 of 2)\n";
  ASSERT_TRUE(p.WaitForStderr(note, 10s)) << "no note of a pause";
  auto [r, took] = p.Interrupt(5s);

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Running rake on web (tsk_01234567…)\n" + note +
                       "\nStopped watching. The command is still running: tarvolin tasks web\n");
  EXPECT_LT(took, 1s) << "the pause did not wake on the signal";
  EXPECT_EQ(api_.Requests().size(), 2u);
}

// An interrupt during a watch that has a time limit is an interrupt: the
// watch ends with success, as without the limit, and no error says the
// time ran out.
TEST_F(Patience, AnInterruptBeforeTheTimeRunsOutIsNoTimeout) {
  api_.OnJSON("POST", kTasks, 201, kStarted);
  api_.OnJSON("GET", kTask, 200, kRunning);
  testlib::Process p({"run", "web", "rake"}, With({{"TARVOLIN_WAIT_TIMEOUT", "1h"}}));
  ASSERT_TRUE(p.WaitForStderr("  running\n", 10s)) << "no status line";
  auto [r, took] = p.Interrupt(5s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Running rake on web (tsk_01234567…)\n"
            "  running\n"
            "\nStopped watching. The command is still running: tarvolin tasks web\n");
}

// The wait timeout ends a watch like an interrupt, says so, and fails; the
// build or task goes on at the server (nothing is sent to stop it).
TEST_F(Patience, AWatchThatRunsOutOfTime) {
  api_.OnJSON("POST", kTasks, 201, kStarted);
  api_.OnJSON("GET", kTask, 200, kRunning);
  auto r = testlib::Run({"run", "web", "rake"}, With({{"TARVOLIN_WAIT_TIMEOUT", "300ms"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Running rake on web (tsk_01234567…)\n"
            "  running\n"
            "\nStopped watching. The command is still running: tarvolin tasks web\n"
            "error: the wait ran out of time (TARVOLIN_WAIT_TIMEOUT=300ms)\n");
  EXPECT_EQ(api_.Calls(),
            (std::vector<std::string>{"POST /v1/orgs/acme/apps/web/tasks", std::string("GET ") + kTask}));
  // A status of its own for CI, with the same lines.
  auto detailed = testlib::Run({"run", "web", "rake"},
                               With({{"TARVOLIN_WAIT_TIMEOUT", "300ms"}, {"TARVOLIN_EXIT_CODES", "detailed"}}));
  EXPECT_EQ(detailed.status, 6);
  EXPECT_EQ(detailed.err, r.err);

  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 200,
              R"({"provider":"github","repo_url":"https://github.com/acme/web","branch":"main","auto_deploy":false})");
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/builds", 201,
              std::string(R"({"id":")") + kBuildID + R"(","status":"queued"})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/builds", 200,
              std::string(R"({"items":[{"id":")") + kBuildID + R"(","status":"running"}]})");
  r = testlib::Run({"build", "web", "--wait"}, With({{"TARVOLIN_WAIT_TIMEOUT", "0.3s"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Queued a build of https://github.com/acme/web@main (0f3c9a2e-1b4…).\n"
            "  running\n"
            "\nStopped watching. The build is still running: tarvolin builds web\n");
  EXPECT_EQ(r.err, "error: the wait ran out of time (TARVOLIN_WAIT_TIMEOUT=0.3s)\n");
}

}  // namespace
