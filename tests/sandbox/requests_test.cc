// Requests the client would never send, straight to the sandbox: each gets
// the error envelope and leaves the stored state as it was. And the state
// across a restart, and under requests at the same time.
#include <regex>
#include <thread>

#include "fixture.h"

namespace sandbox {
namespace {

// Every test here starts signed in, with a running app called web and a schedule called nightly.
// The expected answers lean on these names: a slug of web "is taken", and the PATCH rows below
// need nightly to exist.
class Requests : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
    Ok({"schedule", "add", "web", "nightly", "--at", "@daily", "--", "true"});
    // This wait comes last so that the app's own start is not still under way when a test copies
    // the state file. A change of status after the copy would look like one made by a refused
    // request.
    RunUntil({"apps"}, "web  running");
  }
};

// One request and the exact answer it must get. The rows share one sandbox, so a row that
// succeeded would change what later rows find and break the comparison of the state at the end.
struct BadRequest {
  const char* method;
  const char* path;
  // Sent with POST, PUT and PATCH; the loop ignores it for GET and DELETE. It is a std::string
  // because one row builds its body by length.
  std::string body;
  int status;
  // The whole body, compared byte for byte, so the order of the fields counts: they come sorted by
  // name, as in "db" before "web".
  std::string answer;
  bool signed_in = true;
};

// Several rows break two rules at once, to show that one answer names each field at fault. The row
// with "enabled": false and hour 25 pairs a good change with a bad one, so applying half of it
// would show in the state file. The row of 1100000 spaces is just over 1 MiB, which is 1048576
// bytes.
const BadRequest kBad[] = {
    {"POST", "/v1/orgs/acme/apps", "not json", 400,
     R"({"error":{"code":"bad_request","message":"the request body must be a JSON object"}})"},
    {"POST", "/v1/orgs/acme/apps", "", 400,
     R"({"error":{"code":"bad_request","message":"this operation needs a JSON object as its request body"}})"},
    {"POST", "/v1/orgs/acme/apps", R"({"slug": 5})", 400,
     R"({"error":{"code":"bad_request","message":"the request body does not fit this operation: json: cannot )"
     R"(unmarshal number into field \"slug\" of type string"}})"},
    {"POST", "/v1/orgs/acme/apps", R"({"slug": "new"} trailing)", 400,
     R"({"error":{"code":"bad_request","message":"the request body does not fit this operation: invalid )"
     R"(character 't' after top-level value"}})"},
    {"POST", "/v1/orgs/acme/apps", "{}", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"slug":"is required"}}})"},
    {"POST", "/v1/orgs/acme/apps", R"({"slug": "web", "container_port": 70000})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"container_port":"must be )"
     R"(a port from 1 to 65535","slug":"is taken"}}})"},
    {"GET", "/v1/orgs/acme/apps/nope", "", 404,
     R"({"error":{"code":"not_found","message":"no app called \"nope\" in acme"}})"},
    {"GET", "/v1/orgs/a%2Fb/apps", "", 404,
     R"({"error":{"code":"not_found","message":"no organization called \"a/b\" among yours"}})"},
    {"GET", "/v1/orgs/acme/apps/%zz", "", 400,
     R"({"error":{"code":"bad_request","message":"the path has a broken escape: \"%zz\""}})"},
    {"DELETE", "/v1/orgs/acme/apps", "", 405,
     R"({"error":{"code":"method_not_allowed","message":"DELETE is not allowed on /v1/orgs/acme/apps"}})"},
    {"GET", "/v1/nothing/here", "", 404,
     R"({"error":{"code":"not_found","message":"no such endpoint: GET /v1/nothing/here"}})"},
    {"GET", "/v2/orgs", "", 404, R"({"error":{"code":"not_found","message":"no such endpoint: GET /v2/orgs"}})"},
    {"POST", "/v1/orgs/acme/apps/web/scale", R"({"replicas": {"web": 99, "db": 1}})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"db":"is not a process type )"
     R"(of web","web":"must be from 0 to 20 replicas"}}})"},
    {"POST", "/v1/orgs/acme/apps/web/tasks", R"({"command": []})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"command":"is required: a )"
     R"(program and its arguments"}}})"},
    {"PUT", "/v1/orgs/acme/apps/web/env/PORT", R"({"is_secret": true})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"value":"is required"}}})"},
    {"PATCH", "/v1/orgs/acme/apps/web/schedules/nightly", R"({"enabled": "yes"})", 400,
     R"({"error":{"code":"bad_request","message":"the request body does not fit this operation: json: cannot )"
     R"(unmarshal string into field \"enabled\" of type bool"}})"},
    {"PATCH", "/v1/orgs/acme/apps/web/schedules/nightly", R"({"colour": "red"})", 400,
     R"({"error":{"code":"bad_request","message":"nothing to change: send enabled, schedule, timezone, command, )"
     R"(timeout_seconds or overrun"}})"},
    {"PATCH", "/v1/orgs/acme/apps/web/schedules/nightly", R"({"enabled": false, "schedule": "0 25 * * *"})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"schedule":"hour: 25 is not )"
     R"(between 0 and 23"}}})"},
    {"POST", "/v1/orgs/acme/apps/web/deployments", R"({"image": "a", "build_id": "b"})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"image":"send image or )"
     R"(build_id, not both"}}})"},
    {"POST", "/v1/orgs/acme/vpn/devices", R"({"name": "laptop\nPrivateKey = theirs"})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"name":"must not hold )"
     R"(control characters such as line breaks"}}})"},
    {"POST", "/v1/orgs/acme/templates/hello/install", R"({"slug": "web"})", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"slug":"is taken"}}})"},
    {"POST", "/v1/nodes/enroll", "{}", 422,
     R"({"error":{"code":"validation_failed","message":"validation failed","fields":{"address":"is required",)"
     R"("cpu_millicores":"must be positive","delivery_public_key":"must be 32 bytes in base64",)"
     R"("identity_fingerprint":"must be 32 bytes in base64","memory_mib":"must be positive","name":"is )"
     R"(required","token":"is required"}}})",
     false},
    {"POST", "/v1/orgs/acme/apps", std::string(1100000, ' '), 413,
     R"({"error":{"code":"http_413","message":"the request body is larger than 1 MiB"}})"},
    {"GET", "/v1/orgs/acme/apps", "", 401,
     R"({"error":{"code":"unauthorized","message":"this request carries no token; sign in first"}})", false},
};

TEST_F(Requests, BadRequestsGetTheEnvelopeAndChangeNothing) {
  // Copied after SetUp, so it already holds the sign-in, the app and the schedule.
  std::string before = testlib::ReadFile(state_);
  httplib::Client http = HTTP();
  for (const BadRequest& b : kBad) {
    // Cut to 60 characters, so a failure in the row with the huge body does not print all of it.
    SCOPED_TRACE(std::string(b.method) + " " + b.path + " " + b.body.substr(0, 60));
    httplib::Headers headers;
    // Two rows go without a token: enrolling a node gets as far as the check of its fields (422),
    // while listing apps stops at 401.
    if (b.signed_in) headers.emplace("Authorization", "Bearer " + Token());
    std::string method = b.method;
    // The last branch takes any other method as PATCH, so a row with a new method needs a branch
    // of its own.
    httplib::Result r = method == "GET"      ? http.Get(b.path, headers)
                        : method == "DELETE" ? http.Delete(b.path, headers)
                        : method == "POST"   ? http.Post(b.path, headers, b.body, "application/json")
                        : method == "PUT"    ? http.Put(b.path, headers, b.body, "application/json")
                                             : http.Patch(b.path, headers, b.body, "application/json");
    // Without an answer r holds no response, and the lines below would dereference null; hence
    // ASSERT and not EXPECT.
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, b.status);
    EXPECT_EQ(r->body, b.answer);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  }
  // The file shows what was saved; the listing after it asks the running sandbox, which would also
  // show a change held only in memory.
  EXPECT_EQ(testlib::ReadFile(state_), before);
  EXPECT_EQ(Masked(Ok({"apps"})), "APP  STATE  HOSTNAME  REPLICAS\nweb  running  web.acme.sandbox.test  1\n");
}

// What a web page could send once its name points at 127.0.0.1: its own
// name as the Host, and a body that a browser sends without asking first.
TEST_F(Requests, OnlyItsOwnAddressAndJSONBodiesAreAnswered) {
  // Keeps the colon, as in ":4000", so it can be appended to a host name. The search runs from the
  // right because the scheme has a colon too.
  const std::string port = URL().substr(URL().rfind(':'));
  // The email and password are right, so a refusal can only come from the Host or the
  // Content-Type.
  const std::string login = std::string(R"({"email":")") + kDana + R"(","password":")" + kDanaPassword + "\"}";
  struct Case {
    std::string host, content_type;
    int status;
    std::string answer;  // the start of it
  };
  const std::string wrong_host =
      R"({"error":{"code":"wrong_host","message":"the sandbox answers requests for 127.0.0.1)" + port +
      " or localhost" + port + ", not for \\\"";
  const std::string not_json =
      R"({"error":{"code":"unsupported_media_type","message":"the request body must be JSON, sent with )"
      R"(Content-Type: application/json"}})";
  const Case cases[] = {
      {"127.0.0.1" + port, "application/json", 200, R"({"token":")"},
      {"localhost" + port, "application/json; charset=utf-8", 200, R"({"token":")"},
      {"LocalHost" + port, "Application/JSON", 200, R"({"token":")"},
      {"rebound.example" + port, "application/json", 403, wrong_host + "rebound.example" + port},
      {"127.0.0.1", "application/json", 403, wrong_host + "127.0.0.1\\\""},
      {"127.0.0.1:1", "application/json", 403, wrong_host + "127.0.0.1:1"},
      {"", "application/json", 403, wrong_host + "\\\""},
      {"127.0.0.1" + port, "text/plain", 415, not_json},
      {"127.0.0.1" + port, "application/x-www-form-urlencoded", 415, not_json},
      {"127.0.0.1" + port, "", 415, not_json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.content_type);
    httplib::Headers headers = {{"Host", c.host}};
    // An empty type means that no such header is added here. The type travels in headers, so the
    // last argument of Post stays empty.
    if (!c.content_type.empty()) headers.emplace("Content-Type", c.content_type);
    auto r = HTTP().Post("/v1/auth/login", headers, login, "");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    // Only the start is compared, since a token differs from one sign-in to the next.
    EXPECT_EQ(r->body.substr(0, c.answer.size()), c.answer);
  }
}

// What HTTP/1.1 allows and curl or a webhook sends, though the client
// does not: a POST with neither a length nor a body ("curl -X POST URL"),
// a chunked body, requests pipelined on one connection, and a body sent
// only once the server has said to go on.
TEST_F(Requests, EveryFormOfABodyIsRead) {
  RawConnection c(URL());
  // Lacks the blank line that ends a head, so each request can add headers of its own before
  // closing it.
  const std::string head = "Host: " + listen_ + "\r\nAuthorization: Bearer " + Token() + "\r\n";
  // All three go out in one Send. The restart has no length, so the next request must be read as
  // starting right after its blank line. The chunks hold 9, 8 and 1 bytes and join to {"slug":
  // "pieces"}; ";piece=2" is a chunk extension and not part of the body. The GET finds pieces only
  // if the POST before it has been carried out.
  ASSERT_TRUE(c.Send("POST /v1/orgs/acme/apps/web/restart HTTP/1.1\r\n" + head + "\r\n" +
                     "POST /v1/orgs/acme/apps HTTP/1.1\r\n" + head +
                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "9\r\n{\"slug\": \r\n8;piece=2\r\n\"pieces\"\r\n1\r\n}\r\n0\r\n\r\n"
                     "GET /v1/orgs/acme/apps/pieces HTTP/1.1\r\n" +
                     head + "\r\n"));
  std::string answers = c.Read(3);
  static const std::regex kStatus("HTTP/1.1 (\\d+) ");
  std::vector<std::string> statuses;
  for (auto it = std::sregex_iterator(answers.begin(), answers.end(), kStatus); it != std::sregex_iterator(); ++it)
    statuses.push_back((*it)[1].str());
  // 202 for the restart, 201 for the new app and 200 for reading it: answers must come in the
  // order of the requests.
  EXPECT_EQ(statuses, (std::vector<std::string>{"202", "201", "200"})) << answers;

  std::string body = R"({"slug": "later"})";
  // Only the head goes out, announcing 17 bytes. A server that waited for the body here would
  // leave both sides waiting.
  ASSERT_TRUE(c.Send("POST /v1/orgs/acme/apps HTTP/1.1\r\n" + head +
                     "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(c.Read(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.Send(body));
  EXPECT_EQ(c.Read().substr(0, 22), "HTTP/1.1 201 Created\r\n");
  // The last change settles last.
  EXPECT_EQ(Masked(RunUntil({"apps"}, "later  running")),
            "APP  STATE  HOSTNAME  REPLICAS\n"
            "web  running  web.acme.sandbox.test  1\n"
            "pieces  running  pieces.acme.sandbox.test  1\n"
            "later  running  later.acme.sandbox.test  1\n");
}

TEST_F(Requests, TheStateOutlivesTheSandbox) {
  Ok({"env", "set", "web", "LOG_LEVEL", "debug"});
  // Stopped before the next one starts, so that two sandboxes never work on the same state file.
  server_->Stop();
  Start();
  // The same token still signs in; the app and its schedule are there.
  EXPECT_EQ(Masked(Ok({"apps"})), "APP  STATE  HOSTNAME  REPLICAS\nweb  running  web.acme.sandbox.test  1\n");
  EXPECT_EQ(Masked(Ok({"schedule", "list", "web"})),
            "NAME  SCHEDULE  TZ  NEXT RUN  STATE  COMMAND\nnightly  @daily  UTC  <time>  active  true\n");
  EXPECT_TRUE(std::regex_search(testlib::ReadFile(state_), std::regex(R"("LOG_LEVEL": \{\s+"value": "debug",)")));

  // A state file that does not read stops the sandbox before it serves.
  server_->Stop();
  testlib::WriteFile(state_, "{\"accounts\": [");
  // Opened directly, not through Start, so that the error can be looked at. Port 0 lets the system
  // pick a free one.
  auto broken = Server::Open({.listen = "127.0.0.1:0", .state_path = state_, .pace = kPace});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Message(), "reading the state from " + state_ + ": unexpected end of JSON input");
}

TEST_F(Requests, RequestsAtTheSameTimeEachTakeTheLock) {
  // Eight clients create the same twenty apps at once: each app is made once
  // and refused the other seven times.
  std::vector<std::thread> threads;
  // Each thread writes only to its own element, so the counts need neither a lock nor atomics.
  std::vector<int> created(8, 0), refused(8, 0);
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      httplib::Client http = HTTP();
      httplib::Headers auth = {{"Authorization", "Bearer " + Token()}};
      for (int i = 0; i < 20; i++) {
        auto r =
            http.Post("/v1/orgs/acme/apps", auth, R"({"slug":"app-)" + std::to_string(i) + "\"}", "application/json");
        // A lost connection or any other status is counted nowhere, so it shows as a sum that
        // falls short.
        if (r && r->status == 201) created[t]++;
        if (r && r->status == 422) refused[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  int made = 0, taken = 0;
  for (int t = 0; t < 8; t++) {
    made += created[t];
    taken += refused[t];
  }
  EXPECT_EQ(made, 20);
  // 8 clients times 20 apps is 160 requests, less the 20 that succeed.
  EXPECT_EQ(taken, 140);
  std::string apps = Ok({"apps"});
  // The heading, web from SetUp and the twenty new apps make 22 lines.
  EXPECT_EQ(std::count(apps.begin(), apps.end(), '\n'), 22) << apps;
}

}  // namespace
}  // namespace sandbox
