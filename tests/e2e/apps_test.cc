// The app commands against the fake API: apps, app, access, env, usage and
// the live log stream, with exact output, errors and the requests sent.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

using namespace std::chrono_literals;
using testlib::RunOptions;
using testlib::RunResult;

using testlib::kNoOrg;
using testlib::UsageCase;

class AppCommands : public testlib::CLITest {};

// ---- apps ----

TEST_F(AppCommands, AppsTableCountsCharactersAndShowsUnsettledStates) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[
    {"slug":"web","hostname":"web.acme.example","observed_state":"running","desired_state":"running","settled":true,"replicas":2},
    {"slug":"café","hostname":"café.acme.example","observed_state":"starting","desired_state":"running","settled":false,"replicas":1},
    {"slug":"api","observed_state":"stopped","desired_state":"running","settled":true}],"count":3})");
  auto r = Run({"apps"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "APP    STATE                HOSTNAME            REPLICAS\n"
            "web    running              web.acme.example    2\n"
            "café   starting → running   café.acme.example   1\n"
            "api    stopped                                  0\n");
  auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/orgs/acme/apps");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer t0k");
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(AppCommands, AppsTableEscapesControlCharactersFromTheServer) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200,
              R"({"items":[{"slug":"evil\u001b[2J","observed_state":"up\u0007","settled":true,)"
              R"("hostname":"x\u009b","replicas":1},)"
              // A right-to-left override would show this slug as "bidiexe.txt".
              R"({"slug":"bidi\u202etxt.exe","observed_state":"up","settled":true,)"
              R"("hostname":"a\u200bb\u2028","replicas":2}]})");
  auto r = Run({"apps"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "APP                 STATE    HOSTNAME         REPLICAS\n"
            "evil\\x1b[2J         up\\x07   x\\u009b          1\n"
            "bidi\\u202etxt.exe   up       a\\u200bb\\u2028   2\n");
}

TEST_F(AppCommands, AppsEmptyOrAsJSON) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* body;
    const char* target;
    const char* out;
  };
  const Case cases[] = {
      {"none",
       {"apps"},
       R"({"items":[],"count":0})",
       "/v1/orgs/acme/apps",
       "No apps in acme. Create one: tarvolin app create <slug>\n"},
      {"org flag wins",
       {"apps", "--org", "other"},
       R"({"items":null})",
       "/v1/orgs/other/apps",
       "No apps in other. Create one: tarvolin app create <slug>\n"},
      {"json empty", {"--json", "apps"}, R"({"items":[],"count":0})", "/v1/orgs/acme/apps", "[]\n"},
      {"json absent", {"apps", "--json", "extra"}, R"({"count":0})", "/v1/orgs/acme/apps", "null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.OnJSON("GET", c.target, 200, c.body);
    size_t before = api_.Requests().size();
    auto r = Run(c.args);
    testlib::Recorded sent = ExpectOneRequest(r, c.out, before);
    EXPECT_EQ(sent.target, c.target);
  }
}

// The listing is read app by app, as the tasks listing is: an answer that
// goes wrong part-way prints nothing of a short listing, while a long one
// has gone out in part with --json and says so.
TEST_F(AppCommands, AppsListingReadAppByApp) {
  const std::string bad = R"({"slug":"b","replicas":"3"})";
  const std::string why =
      "decoding the response from GET /v1/orgs/acme/apps: json: cannot unmarshal string into field "
      "\"items.replicas\" of type int64\n";
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[{"slug":"web","settled":true},)" + bad + "]}");
  ExpectFailure(Run({"apps"}), "error: " + why);
  ExpectFailure(Run({"apps", "--json"}), "error: " + why);

  std::string items;
  for (int i = 0; i < 4000; i++) items += R"({"slug":"app-)" + std::to_string(i) + R"(","settled":true},)";
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[)" + items + bad + "]}");
  auto r = Run({"apps", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: output is incomplete: " + why);
  EXPECT_EQ(r.out.rfind("[\n  {\n    \"id\": \"\",\n    \"slug\": \"app-0\",\n", 0), 0u);
  EXPECT_GT(r.out.size(), size_t{1} << 20);
  EXPECT_EQ(r.out.find("app-3999"), std::string::npos) << "written in pieces, the last not yet";
  ExpectFailure(Run({"apps"}), "error: " + why);
}

TEST_F(AppCommands, AppsWithoutOrganisation) {
  auto r = Run({"apps"}, "");
  ExpectFailure(r, kNoOrg);
  EXPECT_TRUE(api_.Requests().empty());
}

// ---- app ----

constexpr char kWebApp[] =
    R"({"id":"a1","slug":"web","name":"Web","hostname":"web.acme.example","desired_state":"running",)"
    R"("observed_state":"deploying","settled":false,"replicas":2,"container_port":8080,)"
    R"("cpu_millicores":250,"memory_mib":512)";

TEST_F(AppCommands, AppShowReport) {
  const std::string five =
      "web\n"
      "  state     deploying → running\n"
      "  hostname  https://web.acme.example\n"
      "  size      2 replica(s), 250m CPU, 512 MiB\n"
      "  port      8080\n";
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web", 200, std::string(kWebApp) + "}");
  auto r = Run({"app", "show", "web", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, five);

  api_.OnJSON("GET", "/v1/orgs/acme/apps/web", 200,
              std::string(kWebApp) + R"(,"message":"image pull failed: \u001b[1mnot found"})");
  r = Run({"app", "show", "web"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, five + "  message   image pull failed: \\x1b[1mnot found\n");

  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"GET /v1/orgs/acme/apps/web", "GET /v1/orgs/acme/apps/web"}));
}

TEST_F(AppCommands, AppShowSettledShowsObservedStateOnly) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web", 200,
              R"({"slug":"web","observed_state":"stopped","desired_state":"running","settled":true})");
  auto r = Run({"app", "show", "web"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "web\n  state     stopped\n  hostname  https://\n  size      0 replica(s), 0m CPU, 0 MiB\n  port      0\n");
}

TEST_F(AppCommands, AppShowJSONIsTheRecordReencoded) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web", 200, std::string(kWebApp) + R"(,"message":"a<b","unknown":1})");
  auto r = Run({"app", "show", "web", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"id\": \"a1\",\n"
            "  \"slug\": \"web\",\n"
            "  \"name\": \"Web\",\n"
            "  \"hostname\": \"web.acme.example\",\n"
            "  \"desired_state\": \"running\",\n"
            "  \"observed_state\": \"deploying\",\n"
            "  \"message\": \"a\\u003cb\",\n"
            "  \"settled\": false,\n"
            "  \"replicas\": 2,\n"
            "  \"container_port\": 8080,\n"
            "  \"cpu_millicores\": 250,\n"
            "  \"memory_mib\": 512\n"
            "}\n");
}

TEST_F(AppCommands, AppActionsSendOneRequestAndReport) {
  struct Case {
    std::vector<std::string> args;
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* answer;
    const char* out;
  };
  const Case cases[] = {
      {{"app", "create", "web", "--json"},
       "POST",
       "/v1/orgs/acme/apps",
       R"({"slug":"web"})",
       201,
       R"({"slug":"web","hostname":"web.acme.example"})",
       "Created web. It will serve at https://web.acme.example once something is deployed.\n"},
      {{"app", "delete", "a/b c"}, "DELETE", "/v1/orgs/acme/apps/a%2Fb%20c", "", 204, "", "Deleted a/b c.\n"},
      {{"app", "start", "web"}, "POST", "/v1/orgs/acme/apps/web/start", "", 204, "", "Requested start for web.\n"},
      {{"app", "stop", "web", "now"}, "POST", "/v1/orgs/acme/apps/web/stop", "", 200, "{}", "Requested stop for web.\n"},
      {{"-o", "beta", "app", "restart", "web"},
       "POST",
       "/v1/orgs/beta/apps/web/restart",
       "",
       204,
       "",
       "Requested restart for web.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    api_.OnJSON(c.method, c.target, c.status, c.answer);
    size_t before = api_.Requests().size();
    auto r = Run(c.args);
    testlib::Recorded sent = ExpectOneRequest(r, c.out, before);
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST_F(AppCommands, AppUsageErrorsComeInOrderAndSendNothing) {
  const UsageCase cases[] = {
      {{"app"}, "", "error: usage: tarvolin app create|show|delete|start|stop|restart ...\n"},
      {{"app", "show"}, "", kNoOrg},
      {{"app", "frobnicate"}, "acme", "error: usage: tarvolin app frobnicate APP\n"},
      {{"app", "show"}, "acme", "error: usage: tarvolin app show APP\n"},
      {{"app", "frobnicate", "web"}, "acme", "error: unknown app command \"frobnicate\"\n"},
      {{"app", "Show", "web"}, "acme", "error: unknown app command \"Show\"\n"},
  };
  ExpectUsageErrors(cases);
}

TEST_F(AppCommands, AppAPIErrorPrintsNothingOnStdout) {
  api_.OnJSON("POST", "/v1/orgs/acme/apps", 409, R"({"error":{"code":"taken","message":"slug is taken"}})");
  auto r = Run({"app", "create", "web"});
  ExpectFailure(r, "error: slug is taken\n");
}

// ---- access ----

TEST_F(AppCommands, AccessShowsAndSetsTheMode) {
  constexpr char kPath[] = "/v1/orgs/acme/apps/web/http-options";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* method;
    const char* sent;
    const char* answer;
    const char* out;
  };
  const Case cases[] = {
      {"set, lowered",
       {"access", "web", "Private", "more"},
       "PUT",
       R"({"access":"private"})",
       R"({"access":"private"})",
       "web is private: not on the internet; your other apps reach it as web.internal, and your team's VPN "
       "devices at its usual address\n"},
      {"set, trimmed",
       {"access", "web", " TEAM\t"},
       "PUT",
       R"({"access":"team"})",
       R"({"access":"team"})",
       "web is team: only people in this team who sign in can open it\n"},
      {"set, lowered beyond ASCII",
       {"access", "web", "PUBL\u0130C"},
       "PUT",
       R"({"access":"public"})",
       R"({"access":"public"})",
       "web is public: anyone on the internet can open it\n"},
      {"empty is public",
       {"access", "web"},
       "GET",
       "",
       R"({"access":""})",
       "web is public: anyone on the internet can open it\n"},
      {"unknown mode from the server", {"access", "web"}, "GET", "", R"({"access":"vpn-only"})", "web is vpn-only: \n"},
      {"json",
       {"access", "web", "--json"},
       "GET",
       "",
       R"({"access":"team","basic_auth":true,"x":1})",
       "{\n  \"access\": \"team\",\n  \"basic_auth\": true\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.OnJSON(c.method, kPath, 200, c.answer);
    size_t before = api_.Requests().size();
    auto r = Run(c.args);
    testlib::Recorded sent = ExpectOneRequest(r, c.out, before);
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, kPath);
    EXPECT_EQ(sent.body, c.sent);
  }
}

TEST_F(AppCommands, AccessRejectsBadWordsWithoutARequest) {
  const char* usage = "error: usage: tarvolin access APP [public|team|private]\n";
  const UsageCase cases[] = {
      {{"access"}, "", usage},
      {{"access", "web"}, "", kNoOrg},
      {{"access", "web", "open"}, "", kNoOrg},
      {{"access", "web", "open"}, "acme", usage},
      {{"access", "web", " "}, "acme", usage},
      {{"access", "web", "publicly"}, "acme", usage},
      {{"access", "web", "priv\u00e1te"}, "acme", usage},
  };
  ExpectUsageErrors(cases);
}

// ---- env ----

TEST_F(AppCommands, EnvSetSendsTheValueAndNeverShowsIt) {
  struct Case {
    std::vector<std::string> args;
    const char* target;
    const char* body;
    const char* out;
  };
  const Case cases[] = {
      {{"env", "set", "web", "LOG_LEVEL", "s3cr3t-debug"},
       "/v1/orgs/acme/apps/web/env/LOG_LEVEL",
       R"({"value":"s3cr3t-debug","is_secret":false})",
       "Set configuration LOG_LEVEL on web. It applies to the next release.\n"},
      {{"--secret", "env", "set", "web", "DB URL", "s3cr3t-<pw>", "extra"},
       "/v1/orgs/acme/apps/web/env/DB%20URL",
       R"({"value":"s3cr3t-\u003cpw\u003e","is_secret":true})",
       "Set secret DB URL on web. It applies to the next release.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    api_.OnJSON("PUT", c.target, 204, "");
    size_t before = api_.Requests().size();
    auto r = Run(c.args);
    testlib::Recorded sent = ExpectOneRequest(r, c.out, before);
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST_F(AppCommands, EnvUsageComesBeforeTheOrganisation) {
  const char* usage = "error: usage: tarvolin env set APP NAME VALUE [--secret]\n";
  const UsageCase cases[] = {
      {{"env"}, "", usage},
      {{"env", "set", "web", "LOG_LEVEL"}, "", usage},
      {{"env", "get", "web", "LOG_LEVEL", "x"}, "acme", usage},
      {{"env", "SET", "web", "LOG_LEVEL", "x"}, "acme", usage},
      {{"env", "set", "web", "LOG_LEVEL", "s3cr3t"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
}

TEST_F(AppCommands, EnvFailureDoesNotEchoTheValue) {
  api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/env/TOKEN", 422,
              R"({"error":{"code":"invalid","message":"value rejected","fields":{"name":"is reserved"}}})");
  auto r = Run({"env", "set", "web", "TOKEN", "s3cr3t", "--secret"});
  ExpectFailure(r, "error: value rejected: name is reserved\n");
}

// ---- usage ----

TEST_F(AppCommands, UsageTableWithCPUFigures) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/usage", 200, R"({"items":[
    {"replica":0,"cpu_percent":12.34,"since_seconds":5,"memory_bytes":268435456,"memory_limit_bytes":536870912,
     "memory_peak_bytes":300000000,"pids":7,"pids_limit":256,"oom_kills":0},
    {"replica":1,"cpu_percent":null,"memory_bytes":1536,"pids":3,"oom_kills":2}]})");
  auto r = Run({"usage", "web"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "REPLICA   CPU     MEMORY                  PEAK        PIDS      OOM KILLS\n"
            "0         12.3%   256.0 MiB / 512.0 MiB   286.1 MiB   7 / 256   0\n"
            "1         —       1.5 KiB                 —           3         2\n"
            "\n"
            "CPU is a share of each replica's own reservation, not of the host.\n"
            "A replica near 100% is being throttled: raise it with 'tarvolin app show web' to see the current "
            "size.\n");
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"GET /v1/orgs/acme/apps/web/usage"});
}

TEST_F(AppCommands, UsageTableWithoutCPUFigures) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/usage", 200,
              R"({"items":[{"replica":0,"memory_bytes":1024,"memory_limit_bytes":1048575,"pids":1}]})");
  auto r = Run({"usage", "web"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "REPLICA   CPU   MEMORY                 PEAK   PIDS   OOM KILLS\n"
            "0         —     1.0 KiB / 1024.0 KiB   —      1      0\n"
            "\n"
            "CPU is measured between two readings. Run this again for a figure.\n");
}

TEST_F(AppCommands, UsageWithNoReplicas) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/usage", 200, R"({"items":[],"count":0})");
  auto r = Run({"usage", "web", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "web has no running replicas, so it is using nothing.\n");

  r = Run({"usage", "web", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(AppCommands, UsageJSONKeepsAbsentFiguresAsNull) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/usage", 200,
              R"({"items":[{"replica":3,"memory_bytes":10,"pids":1,"oom_kills":0}]})");
  auto r = Run({"usage", "web", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"replica\": 3,\n"
            "    \"cpu_percent\": null,\n"
            "    \"since_seconds\": null,\n"
            "    \"memory_bytes\": 10,\n"
            "    \"memory_peak_bytes\": null,\n"
            "    \"memory_limit_bytes\": null,\n"
            "    \"oom_kills\": 0,\n"
            "    \"pids\": 1,\n"
            "    \"pids_limit\": null\n"
            "  }\n"
            "]\n");
}

TEST_F(AppCommands, UsageAndLogsNeedTheApp) {
  for (const char* command : {"usage", "logs"}) {
    SCOPED_TRACE(command);
    auto r = Run({command}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("error: usage: tarvolin ") + command + " APP\n");
    r = Run({command, "web"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNoOrg);
  }
  EXPECT_TRUE(api_.Requests().empty());
}

// ---- logs ----

// A latch the server's stream handler waits on (bounded, so a failing test
// cannot hang the server's shutdown).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 10s, [this] { return open; });
  }
};

// Serves "line 1\n" at once, then "line 2\n" only after the gate opens.
void ServeTwoLines(testlib::FakeServer& api, std::shared_ptr<Gate> gate) {
  api.On("GET", "/v1/orgs/acme/apps/web/logs", [gate](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [gate](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("line 1\n", 7);
      if (offset == 7) {
        if (!gate->Wait()) return false;
        return sink.write("line 2\n", 7);
      }
      sink.done();
      return true;
    });
  });
}

TEST_F(AppCommands, LogsShowEachLineAsItArrives) {
  auto gate = std::make_shared<Gate>();
  ServeTwoLines(api_, gate);
  testlib::Process p({"logs", "web"}, Signed());
  bool first = p.WaitForStdout("line 1\n", 5s);
  EXPECT_TRUE(first) << "the first line did not reach stdout while the server held the second";
  EXPECT_EQ(p.StdoutSoFar(), first ? "line 1\n" : "");
  gate->Open();
  auto r = p.Wait(10s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "line 1\nline 2\n");
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"GET /v1/orgs/acme/apps/web/logs"});
}

TEST_F(AppCommands, LogsInterruptedEndSuccessfullyAtOnce) {
  auto gate = std::make_shared<Gate>();
  ServeTwoLines(api_, gate);
  testlib::Process p({"logs", "web"}, Signed());
  ASSERT_TRUE(p.WaitForStdout("line 1\n", 5s));
  auto [r, took] = p.Interrupt(5s);
  gate->Open();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "line 1\n");
  EXPECT_LT(took, 500ms);
}

TEST_F(AppCommands, LogsOfAContainerUntilTheServerEnds) {
  api_.On("GET", "/v1/orgs/acme/apps/web/logs", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {"a\x1b[31mred\x1b[0m\n", "no newline"}, 20ms);
  });
  auto r = Run({"logs", "web", "--container", "my side"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "a\x1b[31mred\x1b[0m\nno newline");  // byte for byte, colours kept
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"GET /v1/orgs/acme/apps/web/logs?container=my+side"});
}

TEST_F(AppCommands, LogsLongerThanThePipeArriveByteForByte) {
  // Several times what the pipe to the test holds, as the server's chunks
  // come, with every byte value in the lines.
  std::string stream;
  for (int i = 0; stream.size() < (6u << 20); ++i) {
    stream += "line " + std::to_string(i) + " " + std::string(1, static_cast<char>(i % 256)) + "\n";
  }
  std::vector<std::string> chunks;
  for (size_t at = 0; at < stream.size(); at += 70000) chunks.push_back(stream.substr(at, 70000));
  api_.On("GET", "/v1/orgs/acme/apps/web/logs", [chunks](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, chunks, 0ms, "text/plain");
  });
  auto r = Run({"logs", "web"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == stream) << r.out.size() << " bytes of " << stream.size();
}

TEST_F(AppCommands, LogsBrokenConnectionEndsWithTheReadError) {
  api_.On("GET", "/v1/orgs/acme/apps/web/logs", [](const httplib::Request&, httplib::Response& res) {
    testlib::CutBody(res, 1000, "partial\n", "text/plain");
  });
  auto r = Run({"logs", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "partial\n");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST_F(AppCommands, LogsRefusedPrintsNothing) {
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/logs", 404, R"({"error":{"code":"not_found","message":"no such app"}})");
  auto r = Run({"logs", "web"});
  ExpectFailure(r, "error: no such app\n");
}

}  // namespace
