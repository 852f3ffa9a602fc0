// The delivery commands against the fake API: the connected repository,
// builds (watched to each of their endings, from their start or again with
// watch build, and interrupted), releases and rollback, with exact output,
// errors and the requests sent.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;
using testlib::kNoOrg;
using testlib::UsageCase;

// Shared ground for the tests below: the helpers script the fake API's answers for app web of
// organisation acme. Giving a route a new answer takes over from the earlier one, which the
// table-driven tests rely on. The log of requests is not cleared between runs, so a test that runs
// several commands notes its size first and checks what came after.
class Delivery : public testlib::CLITest {
 protected:
  // The connection of web: branch main, auto-deploy as given.
  void ServeSource(bool auto_deploy) {
    // The flag is spliced in as a bare JSON true or false, since a quoted one would not decode as
    // a boolean. last_delivery_at and last_event are left out on purpose:
    // SourceAsJSONAndOtherFailuresUnchanged expects null and an empty string in their place.
    api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 200,
                std::string(R"({"provider":"github","repo_url":"https://github.com/acme/web","branch":"main",)") +
                    R"("auto_deploy":)" + (auto_deploy ? "true" : "false") +
                    R"(,"webhook_url":"https://hooks.example/w1"})");
  }
  // Accepts a build and answers with the queued build kBuildID.
  void ServeQueued() {
    // The id in this answer is the one a waiting build then looks for in the listings, so it has
    // to be the same kBuildID that Listing() uses.
    api_.OnJSON("POST", "/v1/orgs/acme/apps/web/builds", 201,
                std::string(R"({"id":")") + kBuildID + R"(","status":"queued"})");
  }
  // Answers the build listing with each body in turn, the last from then on.
  void ServeListings(std::vector<std::string> bodies) {
    // The counter is shared and atomic because the handler outlives this call, may be copied, and
    // runs on the server's threads. Each call to ServeListings makes a new counter, so the
    // sequence starts again from its first body.
    auto served = std::make_shared<std::atomic<size_t>>(0);
    api_.On("GET", "/v1/orgs/acme/apps/web/builds",
            [served, bodies](const httplib::Request&, httplib::Response& res) {
              // fetch_add gives the count before this request. With three bodies, requests 1, 2
              // and 3 get indexes 0, 1 and 2, and a fourth gets min(3, 2) = 2 again. `bodies` must
              // not be empty: size() - 1 would wrap around and the index would run past the end.
              size_t i = std::min(served->fetch_add(1), bodies.size() - 1);
              res.set_content(bodies[i], "application/json");
            });
  }
  // A listing that holds kBuildID with the given fields after its id.
  static std::string Listing(const std::string& fields) {
    // Another build that is running stands first, so a watch that took the first item instead of
    // matching the id would show the wrong status. `fields` is one or more JSON members without a
    // leading comma or closing brace, for example "status":"queued".
    return std::string(R"({"items":[{"id":"other","status":"running"},{"id":")") + kBuildID + R"(",)" + fields +
           "}]}";
  }

  // The calls from `before` on.
  std::vector<std::string> CallsSince(size_t before) const {
    // `before` comes from Requests().size() at the callers, so this counts on Calls() holding one
    // entry for each request, in the same order. It must not be larger than the present number of
    // calls, or the erase would run past the end.
    std::vector<std::string> calls = api_.Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    return calls;
  }

  // 36 characters, as the server's identifiers are.
  static constexpr char kBuildID[] = "0f3c9a2e-1b4d-4c8e-9f00-123456789abc";
  // The id is cut to its first 12 characters and an ellipsis: 8 digits, a hyphen and 3 more. The
  // hint to watch the build is not part of this line, because it is printed when nothing waits.
  static constexpr char kQueuedLine[] = "Queued a build of https://github.com/acme/web@main (0f3c9a2e-1b4…).\n";
};

// ---- usage ----

TEST_F(Delivery, UsageAndOrganisationErrorsComeBeforeAnyRequest) {
  // The table also fixes the order of the checks. Missing arguments are reported before a missing
  // organisation, so `connect web` without one still gets the usage line. For deploy the
  // organisation comes before the choice of image or build: `deploy web` gives kNoOrg without an
  // organisation and the --image or --build message with one. A flag or its value does not count
  // as APP, and an empty --image= counts as not given.
  const UsageCase cases[] = {
      {{"connect"}, "acme", "error: usage: tarvolin connect APP REPO_URL [--branch main] [--no-auto-deploy]\n"},
      {{"connect", "web"}, "", "error: usage: tarvolin connect APP REPO_URL [--branch main] [--no-auto-deploy]\n"},
      {{"connect", "web", "https://github.com/acme/web"}, "", kNoOrg},
      {{"source"}, "", "error: usage: tarvolin source APP\n"},
      {{"source", "web"}, "", kNoOrg},
      {{"disconnect"}, "", "error: usage: tarvolin disconnect APP\n"},
      {{"disconnect", "web"}, "", kNoOrg},
      {{"build", "--wait"}, "", "error: usage: tarvolin build APP\n"},
      {{"build", "web"}, "", kNoOrg},
      {{"builds"}, "", "error: usage: tarvolin builds APP\n"},
      {{"builds", "web"}, "", kNoOrg},
      {{"deploy", "--image", "x"}, "", "error: usage: tarvolin deploy APP --image REF | --build ID\n"},
      {{"deploy", "web"}, "", kNoOrg},
      {{"deploy", "web"}, "acme", "error: pass --image REF (digest-pinned) or --build ID\n"},
      {{"deploy", "web", "--image="}, "acme", "error: pass --image REF (digest-pinned) or --build ID\n"},
      {{"releases"}, "", "error: usage: tarvolin releases APP\n"},
      {{"releases", "web"}, "", kNoOrg},
      {{"rollback", "web"}, "", "error: usage: tarvolin rollback APP DEPLOYMENT\n"},
      {{"rollback", "web", "d1"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
}

// ---- connect ----

TEST_F(Delivery, ConnectShowsTheWebhookAndItsSecretOnce) {
  // The answer differs from what was typed, with .git at the end of the URL and the branch trunk,
  // so the output below can match only if it is built from the server's answer and not from the
  // arguments.
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/source", 200,
              R"({"source":{"provider":"github","repo_url":"https://github.com/acme/web.git","branch":"trunk",)"
              R"("auto_deploy":true,"webhook_url":"https://hooks.example/w1"},"secret":"whsec_9f2c","setup":"x"})");
  // There is no JSON form: --json changes nothing.
  auto r = Run({"connect", "web", "https://github.com/acme/web", "--json", "ignored"});
  auto sent = ExpectOneRequest(r,
                               "Connected web to https://github.com/acme/web.git (branch trunk).\n"
                               "\n"
                               "Add this webhook to the repository:\n"
                               "\n"
                               "  URL     https://hooks.example/w1\n"
                               "  Secret  whsec_9f2c\n"
                               "  Events  push only\n"
                               "  Format  application/json\n"
                               "\n"
                               "The secret is shown once and cannot be retrieved again.\n"
                               "Reconnect to issue a new one if it is lost.\n");
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/source");
  // The URL goes out as typed, auto_deploy is true unless switched off, and there is no branch
  // member because no --branch was given, which leaves that choice to the server.
  EXPECT_EQ(sent.body, R"({"provider":"github","repo_url":"https://github.com/acme/web","auto_deploy":true})");
}

TEST_F(Delivery, ConnectPicksTheProviderAndSendsBranchOnlyWhenGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  // The bodies fit a case-sensitive search for "gitlab" anywhere in the URL, not just in the host:
  // a mirror on github.com with gitlab in its path is sent as gitlab, and GitLab.com with capitals
  // as github. The flags are covered in their short, separate and = forms.
  const Case cases[] = {
      {{"https://gitlab.internal.example/acme/web"},
       R"({"provider":"gitlab","repo_url":"https://gitlab.internal.example/acme/web","auto_deploy":true})"},
      {{"git@github.com:acme/gitlab-mirror.git", "-b", "main"},
       R"({"provider":"gitlab","repo_url":"git@github.com:acme/gitlab-mirror.git","branch":"main",)"
       R"("auto_deploy":true})"},
      {{"https://GitLab.com/acme/web", "--no-auto-deploy"},
       R"({"provider":"github","repo_url":"https://GitLab.com/acme/web","auto_deploy":false})"},
      {{"https://github.com/acme/web", "--branch=release", "--no-auto-deploy"},
       R"({"provider":"github","repo_url":"https://github.com/acme/web","branch":"release","auto_deploy":false})"},
  };
  // An empty source object is enough for the command to succeed, since missing members are no
  // decoding error. That keeps this test about the request alone.
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/source", 200, R"({"source":{},"secret":"s"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"connect", "web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Requests of the earlier cases are still in the log, so the count is taken anew for each
    // case, and before + 1 means that this run sent exactly one.
    size_t before = api_.Requests().size();
    auto r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto reqs = api_.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().body, c.body);
  }
}

TEST_F(Delivery, ConnectWithAnUnreadableAnswerKeepsTheSecretOutOfTheErrorLine) {
  // The secret is readable, but auto_deploy is a string where a boolean belongs, so decoding fails
  // with the secret already in hand. An error that quoted the response body would leak it.
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/source", 200,
              R"({"secret":"whsec_9f2c","source":{"auto_deploy":"yes"}})");
  auto r = Run({"connect", "web", "https://github.com/acme/web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Just the start of the line is compared, as the reason after it is the decoder's own wording.
  // The check for the secret that follows covers the whole line.
  EXPECT_TRUE(r.err.starts_with("error: decoding the response from PUT /v1/orgs/acme/apps/web/source: ")) << r.err;
  EXPECT_EQ(r.err.find("whsec_9f2c"), std::string::npos) << r.err;
}

TEST_F(Delivery, ConnectRefusedIsTheServersError) {
  // A 404 here is a plain failure with the server's message. Only commands that read the
  // connection give this status a meaning of their own.
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/source", 404,
              R"({"error":{"code":"not_found","message":"no such app"}})");
  ExpectFailure(Run({"connect", "web", "https://github.com/acme/web"}), "error: no such app\n");
}

// ---- source and disconnect ----

TEST_F(Delivery, SourceReportsTheLastPushInLocalTimeOrNever) {
  struct Case {
    const char* name;
    std::string last;  // JSON members after webhook_url
    std::string line;
  };
  // The expected lines need the command to run in a Central European time zone. 13:05:09Z in March
  // is 14:05:09 CET, one hour ahead; 08:00:00-02:00 in July is 10:00:00Z and so 12:00:00 CEST, two
  // hours ahead. The second case shows that the offset in the timestamp is honoured and not taken
  // for UTC.
  const Case cases[] = {
      {"winter", R"("last_delivery_at":"2024-03-01T13:05:09Z","last_event":"push")",
       "  last push    Fri, 01 Mar 2024 14:05:09 CET (push)\n"},
      {"summer, other offset", R"("last_delivery_at":"2024-07-01T08:00:00-02:00","last_event":"ping")",
       "  last push    Mon, 01 Jul 2024 12:00:00 CEST (ping)\n"},
      {"never", R"("last_delivery_at":null,"last_event":"")",
       "  last push    never — if you have pushed, check the webhook's delivery log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = api_.Requests().size();
    api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 200,
                R"({"provider":"github","repo_url":"https://github.com/acme/web","branch":"main",)"
                R"("auto_deploy":false,"webhook_url":"https://hooks.example/w1",)" +
                    c.last + "}");
    auto sent = ExpectOneRequest(Run({"source", "web"}),
                                 "web\n"
                                 "  repository   https://github.com/acme/web\n"
                                 "  branch       main\n"
                                 "  auto-deploy  false\n"
                                 "  webhook      https://hooks.example/w1\n" +
                                     c.line,
                                 before);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/source");
  }
}

TEST_F(Delivery, SourceOfAnAppWithoutRepositoryIsASentenceEvenWithJSON) {
  // For this command the 404 is an answer and not an error: status 0 and a sentence on standard
  // output. A script that passes --json gets the same sentence, so it cannot count on JSON when no
  // repository is connected.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 404,
              R"({"error":{"code":"not_found","message":"no source connected"}})");
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args = {"source", "web"};
    if (json) args.push_back("--json");
    auto r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "web has no connected repository. Connect one: tarvolin connect web <repo-url>\n");
  }
}

TEST_F(Delivery, SourceAsJSONAndOtherFailuresUnchanged) {
  ServeSource(true);
  // --json stands before the command here and after its argument in the second run, and both
  // places work.
  auto r = Run({"--json", "source", "web"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"provider\": \"github\",\n"
            "  \"repo_url\": \"https://github.com/acme/web\",\n"
            "  \"branch\": \"main\",\n"
            "  \"auto_deploy\": true,\n"
            "  \"webhook_url\": \"https://hooks.example/w1\",\n"
            "  \"last_delivery_at\": null,\n"
            "  \"last_event\": \"\"\n"
            "}\n");

  // The special treatment belongs to 404 alone. A 403 on the same route stays a failure, and
  // --json does not change the error line.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 403, R"({"error":{"code":"forbidden","message":"not yours"}})");
  ExpectFailure(Run({"source", "web", "--json"}), "error: not yours\n");
}

TEST_F(Delivery, Disconnect) {
  // The answer has no body, so the command has to succeed without decoding one. The surplus
  // argument "extra" is passed over.
  api_.OnJSON("DELETE", "/v1/orgs/acme/apps/web/source", 204, "");
  auto sent = ExpectOneRequest(Run({"disconnect", "web", "extra"}),
                               "Disconnected web. Its webhook URL no longer accepts deliveries.\n");
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/source");

  // Unlike `source`, disconnecting an app without a repository fails with the server's message.
  api_.OnJSON("DELETE", "/v1/orgs/acme/apps/web/source", 404, R"({"error":{"code":"not_found","message":"none"}})");
  ExpectFailure(Run({"disconnect", "web"}), "error: none\n");
}

// ---- build ----

TEST_F(Delivery, BuildQueuesTheBranchGivenOrTheConnectionsOne) {
  struct Case {
    std::vector<std::string> flags;
    std::string ref;
  };
  // The connection from ServeSource names main, which is what the first case, without a flag, has
  // to send. The other two show that the flag wins over the connection's branch.
  const Case cases[] = {{{}, "main"}, {{"--branch", "release-2"}, "release-2"}, {{"-b=hotfix"}, "hotfix"}};
  ServeSource(false);
  ServeQueued();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    std::vector<std::string> args = {"build", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    size_t before = api_.Requests().size();
    auto r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Queued a build of https://github.com/acme/web@" + c.ref +
                         " (0f3c9a2e-1b4…).\n"
                         "Watch it: tarvolin builds web — or pass --wait next time.\n");
    auto reqs = api_.Requests();
    // Two requests, in this order: the build request carries the repository URL, and without a
    // flag the branch, both read from the connection first. No listing follows, because --wait was
    // not given.
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs[before].method + " " + reqs[before].target, "GET /v1/orgs/acme/apps/web/source");
    EXPECT_EQ(reqs[before + 1].method + " " + reqs[before + 1].target, "POST /v1/orgs/acme/apps/web/builds");
    EXPECT_EQ(reqs[before + 1].body, R"({"git_repo_url":"https://github.com/acme/web","git_ref":")" + c.ref + "\"}");
  }
}

TEST_F(Delivery, BuildWithoutConnectionSaysHowToConnect) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 404, R"({"error":{"code":"not_found","message":"none"}})");
  ExpectFailure(Run({"build", "web", "--wait"}),
                "error: web has no connected repository; run: tarvolin connect web <repo-url>\n");
  // Nothing was posted: without a connection there is no URL to build, so the command stops after
  // the first request even with --wait.
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"GET /v1/orgs/acme/apps/web/source"});
}

// Every way a watched build ends, polled every 2 seconds: watched from its
// start by build --wait, and again by watch build.
TEST_F(Delivery, BuildWatchEndings) {
  // Each entry of `listings` answers one poll, the last being the one that ends the watch. `out`
  // leaves out the queued line so that the same text serves both `build --wait`, which prints it
  // first, and `watch build`, which does not.
  struct Case {
    const char* name;
    bool auto_deploy;
    std::vector<std::string> listings;
    int status;
    std::string out;  // after the queued line
    std::string err;
    int detailed;  // under TARVOLIN_EXIT_CODES=detailed
  };
  const std::string built = "\nBuilt sha256:4f1e9b7c2d0a5e3f8c6b1a9d7e2f4c0b5a8d3e6f1c9b2a7d4e0f8c5b3a6d9e1f\n";
  const std::string succeeded = Listing(
      R"("status":"succeeded","image_digest":"sha256:4f1e9b7c2d0a5e3f8c6b1a9d7e2f4c0b5a8d3e6f1c9b2a7d4e0f8c5b3a6d9e1f")");
  // After a success the last line depends on auto-deploy: either the release is under way or the
  // command to release by hand is shown. The server's error text goes to standard error ahead of
  // the error line, and is left out when there is none. A build missing from the listing ends the
  // watch at the first poll. Ordinary runs give 1 for every failure; detailed codes tell a build
  // that failed or was cancelled (7) from one not found (4).
  const Case cases[] = {
      {"succeeded, auto-deploy on",
       true,
       {Listing(R"("status":"queued")"), Listing(R"("status":"building")"), succeeded},
       0,
       "  queued\n  building\n  succeeded\n" + built +
           "Auto-deploy is on, so this is being released now: tarvolin releases web\n",
       "",
       0},
      {"succeeded, auto-deploy off",
       false,
       {Listing(R"("status":"queued")"), Listing(R"("status":"building")"), succeeded},
       0,
       "  queued\n  building\n  succeeded\n" + built + "Release it: tarvolin deploy web --build " + kBuildID + "\n",
       "",
       0},
      {"failed with its error text",
       true,
       {Listing(R"("status":"failed","error":"step 3/7: npm ci exited with 1")")},
       1,
       "  failed\n",
       "\nstep 3/7: npm ci exited with 1\nerror: the build failed\n",
       7},
      {"cancelled without error text",
       false,
       {Listing(R"("status":"cancelled")")},
       1,
       "  cancelled\n",
       "error: the build cancelled\n",
       7},
      {"gone from the listing", false, {R"({"items":[]})"}, 1, "", "error: no such build\n", 4},
  };
  // Kept apart from the other runs so that they keep the ordinary exit codes; one set of options
  // serves every case.
  testlib::RunOptions detailed = Signed();
  detailed.env = {{"TARVOLIN_EXIT_CODES", "detailed"}};
  ServeQueued();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeSource(c.auto_deploy);
    ServeListings(c.listings);
    size_t before = api_.Requests().size();
    auto r = Run({"build", "web", "--wait"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kQueuedLine + c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> calls = CallsSince(before);
    std::vector<std::string> want = {"GET /v1/orgs/acme/apps/web/source", "POST /v1/orgs/acme/apps/web/builds"};
    // One listing call for each body, so the succeeded cases expect three. A poll after the final
    // status, or an ending noticed late, would show up as an extra call.
    want.insert(want.end(), c.listings.size(), "GET /v1/orgs/acme/apps/web/builds");
    EXPECT_EQ(calls, want);

    // Set again to start the sequence from its first body. The first run has used it up, and
    // without this the second watch would see only the final status and print fewer lines.
    ServeListings(c.listings);
    before = api_.Requests().size();
    r = Run({"watch", "build", "web", kBuildID});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Index 1 is the POST. The read of the connection stays, since the watch needs it to know
    // whether auto-deploy will release the build.
    want.erase(want.begin() + 1);  // nothing is queued
    EXPECT_EQ(CallsSince(before), want);
    // Only the exit code matters in this third run, so the final status is served at once, which
    // spares the succeeded cases two more waits of 2 seconds.
    ServeListings({c.listings.back()});
    EXPECT_EQ(testlib::Run({"watch", "build", "web", kBuildID}, detailed).status, c.detailed);
  }
}

// Tells the test, once, that a request has reached its handler.
struct Arrival {
  std::promise<void> arrived;
  // A handler can be called for more than one poll, and a second set_value on the same promise
  // would throw.
  std::once_flag once;
  void Mark() {
    std::call_once(once, [this] { arrived.set_value(); });
  }
};

// Ctrl-C and SIGTERM end the watch at once, both while it waits for the next
// poll and while a poll is in flight; the build goes on at the server.
TEST_F(Delivery, BuildWatchInterruptedStopsWatchingAtOnce) {
  struct Case {
    const char* name;
    int sig;
    bool in_flight;
    bool again = false;  // watch build rather than build -w
  };
  const Case cases[] = {
      {"SIGINT between polls", SIGINT, false},
      {"SIGTERM between polls", SIGTERM, false},
      {"SIGINT during a poll", SIGINT, true},
      {"SIGTERM during a poll", SIGTERM, true},
      {"watch build, SIGINT between polls", SIGINT, false, true},
      {"watch build, SIGTERM during a poll", SIGTERM, true, true},
  };
  ServeSource(true);
  ServeQueued();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlib::Gate held;  // opens when the case ends, so the server can stop
    // Shared because the handler stays registered after this pass of the loop has ended, and
    // because a promise and a once_flag cannot be copied into it. Each case has its own, as a
    // promise can be fulfilled only once.
    auto arrival = std::make_shared<Arrival>();
    std::future<void> arrived = arrival->arrived.get_future();
    if (c.in_flight) {
      api_.On("GET", "/v1/orgs/acme/apps/web/builds",
              [pass = held.Share(), arrival](const httplib::Request&, httplib::Response& res) {
                // Mark comes before the wait: the test sends its signal after hearing of the
                // arrival, so the other order would leave it waiting for a poll that is itself
                // held.
                arrival->Mark();
                pass.Wait();
                res.set_content(Listing(R"("status":"queued")"), "application/json");
              });
    } else {
      // The one body is repeated for every poll, so the build stays queued and nothing but the
      // signal can end the watch.
      ServeListings({Listing(R"("status":"queued")")});
    }

    testlib::Process p(c.again ? std::vector<std::string>{"watch", "build", "web", kBuildID}
                               : std::vector<std::string>{"build", "web", "-w"},
                       Signed());
    // What must be on standard output before the signal. A held poll has brought no status yet, so
    // "  queued" is missing there, and `watch build` has no queued line. For `watch build` during
    // a poll nothing at all is expected, and the arrival alone tells that the process is ready.
    std::string shown = std::string(c.again ? "" : kQueuedLine) + (c.in_flight ? "" : "  queued\n");
    bool ready = p.WaitForStdout(shown, 5s) && (!c.in_flight || arrived.wait_for(5s) == std::future_status::ready);
    EXPECT_TRUE(ready) << p.StdoutSoFar();
    // The signal follows right after the status line or the arrival, so in the cases between polls
    // almost the whole 2 seconds to the next poll are still ahead. The limit of 1 second below
    // therefore fails a watch that notices the signal only when that wait is over.
    auto start = std::chrono::steady_clock::now();
    p.Signal(c.sig);
    auto r = p.Wait(5s);
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(r.timed_out);
    // Stopping the watch is no failure, for either signal: status 0, nothing on standard error,
    // and a closing line that tells where to look for the build.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, shown + "\nStopped watching. The build is still running: tarvolin builds web\n");
    EXPECT_LT(took, 1s) << "the watch did not wake on the signal";
  }
}

// ---- builds ----

TEST_F(Delivery, BuildsTable) {
  api_.OnJSON(
      "GET", "/v1/orgs/acme/apps/web/builds", 200,
      std::string(R"({"items":[{"id":")") + kBuildID +
          R"(","status":"succeeded","git_ref":"main","created_at":"2024-03-01T13:05:00Z"},)"
          R"({"id":"b-1234567890","status":"running","git_ref":"release-2","created_at":"2024-07-01T10:00:00Z"}]})");
  // An id of 12 characters is shown whole and a longer one is cut to 12 and an ellipsis. Columns
  // are padded by characters shown and not by bytes: the ellipsis takes three bytes but one place,
  // so the cut id gets 3 spaces and the 12-character one 4. Dates are local, 13:05Z being 14:05
  // CET.
  auto sent = ExpectOneRequest(Run({"builds", "web"}),
                               "BUILD           STATUS      REF         CREATED\n"
                               "0f3c9a2e-1b4…   succeeded   main        01 Mar 24 14:05 CET\n"
                               "b-1234567890    running     release-2   01 Jul 24 12:00 CEST\n");
  EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/builds");
}

TEST_F(Delivery, BuildsEmpty) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/builds", 200, R"({"items":[],"count":0})");
  ExpectOneRequest(Run({"builds", "web"}), "No builds for web.\n");
  // The last argument is the number of requests already logged, here the one of the run before.
  ExpectOneRequest(Run({"builds", "web", "--json"}), "[]\n", 1);
}

// ---- deploy ----

TEST_F(Delivery, DeploySendsTheImageOrElseTheBuild) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // With both flags the image wins and the build id is not sent, whatever their order. An empty
  // --image= counts as not given, so the build is used.
  const Case cases[] = {
      {{"--image", "registry.example/web@sha256:abc"}, R"({"image":"registry.example/web@sha256:abc"})"},
      {{"--build", kBuildID}, std::string(R"({"build_id":")") + kBuildID + "\"}"},
      {{"--build", "b1", "--image", "img@sha256:1"}, R"({"image":"img@sha256:1"})"},
      {{"--image=", "--build=b1"}, R"({"build_id":"b1"})"},
  };
  // The version printed, v14, comes from this answer; a status of pending is enough for the
  // command to report the release and end.
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/deployments", 201, R"({"id":"d7","version":14,"status":"pending"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = {"deploy", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    size_t before = api_.Requests().size();
    auto sent = ExpectOneRequest(Run(args), "Released v14 of web.\n", before);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/deployments");
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST_F(Delivery, DeployWaitingForApprovalIsThePendingError) {
  // 202 is a success code, yet the command must fail, because nothing has been released. The
  // approval's id is taken from the header and its summary from the body.
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/deployments", 202, R"({"approval":{"summary":"release web"}})",
              {{"X-Tarvolin-Approval", "apr_1"}});
  ExpectFailure(Run({"deploy", "web", "--build", "b1"}),
                "error: this change waits for an owner of the team to accept it (approval apr_1): release web. "
                "Nothing has changed yet\n");
}

// ---- releases and rollback ----

TEST_F(Delivery, ReleasesTable) {
  api_.OnJSON(
      "GET", "/v1/orgs/acme/apps/web/deployments", 200,
      R"({"items":[{"id":"dep-0123456789abcdef","version":14,"image_digest":"sha256:4f1e9b7c2d0a5e3f",)"
      R"("status":"live","created_at":"2024-03-01T13:05:00Z"},)"
      R"({"id":"dep-2","version":9,"image_digest":"","status":"failed","created_at":"2024-07-01T10:00:00Z"}]})");
  // Images and ids are cut by the same rule as build ids: "sha256:" and 5 digits make 12
  // characters, as do "dep-" and 8. A release without a digest keeps an empty cell, so the columns
  // after it stay in line.
  auto sent = ExpectOneRequest(Run({"releases", "web"}),
                               "VERSION   STATUS   IMAGE           CREATED                ID\n"
                               "v14       live     sha256:4f1e9…   01 Mar 24 14:05 CET    dep-01234567…\n"
                               "v9        failed                   01 Jul 24 12:00 CEST   dep-2\n");
  EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/deployments");
}

TEST_F(Delivery, ReleasesEmptyIsTheHeaderAloneOrJSON) {
  struct Case {
    std::string answer;
    bool json;
    std::string out;
  };
  // Unlike `builds`, an empty list prints the header and no sentence. In JSON an empty list and a
  // null one stay apart, as [] and null, so a script has to expect both.
  const Case cases[] = {
      {R"({"items":[]})", false, "VERSION   STATUS   IMAGE   CREATED   ID\n"},
      {R"({"items":[]})", true, "[]\n"},
      {R"({"items":null})", true, "null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + (c.json ? " --json" : ""));
    api_.OnJSON("GET", "/v1/orgs/acme/apps/web/deployments", 200, c.answer);
    std::vector<std::string> args = {"releases", "web"};
    if (c.json) args.push_back("--json");
    size_t before = api_.Requests().size();
    ExpectOneRequest(Run(args), c.out, before);
  }
}

TEST_F(Delivery, RollbackToTheReleaseAsTyped) {
  // The slash in the typed id must be sent as %2F, so that the id stays one segment of the path.
  // Sent bare, it would ask for a different route and miss this answer. The version in the output
  // is the answer's.
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/deployments/dep%2F7/rollback", 200,
              R"({"id":"dep-9","version":7,"status":"pending"})");
  auto sent = ExpectOneRequest(Run({"rollback", "web", "dep/7", "extra"}), "web is back on v7.\n");
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "");
}

// ---- watch build: a build found again ----

TEST_F(Delivery, WatchBuildWithoutConnectionUsageAndOtherFailures) {
  // The word after `watch` is checked before the organisation, and so is the number of arguments,
  // as the cases with an empty organisation show.
  const UsageCase cases[] = {
      {{"watch"}, "", "error: usage: tarvolin watch build APP BUILD | task APP TASK\n"},
      {{"watch", "builds", "web", kBuildID}, "acme", "error: unknown watch command \"builds\"\n"},
      {{"watch", "build", "web"}, "", "error: usage: tarvolin watch build APP BUILD\n"},
      {{"watch", "build", "web", kBuildID}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);

  // A build of an app whose repository is no longer connected is released by hand.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 404, R"({"error":{"code":"not_found","message":"none"}})");
  const std::string digest = "sha256:4f1e9b7c2d0a5e3f8c6b1a9d7e2f4c0b5a8d3e6f1c9b2a7d4e0f8c5b3a6d9e1f";
  ServeListings({Listing(R"("status":"succeeded","image_digest":")" + digest + "\"")});
  auto r = Run({"watch", "build", "web", kBuildID});
  EXPECT_EQ(r.status, 0);
  // The missing connection is treated like auto-deploy switched off, where `build` refuses to
  // start: the build exists already and can still be released by its id.
  EXPECT_EQ(r.out, "  succeeded\n\nBuilt " + digest + "\nRelease it: tarvolin deploy web --build " + kBuildID + "\n");
  EXPECT_EQ(r.err, "");

  ServeSource(false);
  // The build in the listing is still running, so an id that matched it by its first characters
  // would keep the watch going instead of failing at once.
  ServeListings({Listing(R"("status":"running")")});
  // Ids are full ones: the short form a table shows names no build.
  for (const std::string id : {"0f3c9a2e-1b4…", "no-such-build"}) {
    SCOPED_TRACE(id);
    size_t before = api_.Requests().size();
    ExpectFailure(Run({"watch", "build", "web", id}), "error: no such build\n");
    EXPECT_EQ(api_.Requests().size(), before + 2) << "the connection, then one listing";
  }
  // A failure to read the connection other than its absence is the result.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/source", 403,
              R"({"error":{"code":"forbidden","message":"not a member"}})");
  size_t before = api_.Requests().size();
  ExpectFailure(Run({"watch", "build", "web", kBuildID}), "error: not a member\n");
  // The watch ends before any listing is asked for, so the error is that of the connection and not
  // of the build.
  EXPECT_EQ(api_.Requests().size(), before + 1);
}

}  // namespace
