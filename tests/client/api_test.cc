// Every endpoint operation: method, escaped path and the request body byte
// for byte; escaping; how answers are unwrapped.
#include "client/api.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/client.h"
#include "testlib/fake_server.h"

namespace {

using namespace std::chrono_literals;
using support::Context;

// Escaping works byte by byte with uppercase hex, so the two bytes of "é" become "%C3%A9", and a
// byte that is not valid UTF-8 is still encoded, not refused.
TEST(EscapePathSegment, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The slash must be escaped, or a name such as "a/b c" would add a level to the path instead of
  // staying one segment. Dots are kept, so ".." comes back as it went in.
  constexpr Case kCases[] = {
      {"a/b c", "a%2Fb%20c"},
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@"},
      {"?;,%#", "%3F%3B%2C%25%23"},
      {"\"<>\\^`{|}!'()*[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%21%27%28%29%2A%5B%5D"},
      {"é", "%C3%A9"},
      {"\x01\x7f\xff", "%01%7F%FF"},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& tc : kCases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(client::EscapePathSegment(tc.in), tc.want);
  }
}

// The rules differ from those for a path segment: a space becomes "+", which means a literal plus
// has to go out as "%2B" or it would read back as a space.
TEST(EscapeQuery, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // "&" and "=" are escaped because they would otherwise split the value into further parameters.
  // ":", "@" and "$" are escaped here too, although a path segment keeps them.
  constexpr Case kCases[] = {
      {"my side", "my+side"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b&c=d/e:f@g$h", "a%2Bb%26c%3Dd%2Fe%3Af%40g%24h"},
      {"é ?", "%C3%A9+%3F"},
      {"", ""},
  };
  for (const auto& tc : kCases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(client::EscapeQuery(tc.in), tc.want);
  }
}

// One call of an operation and the request it must send. A null body means
// no body at all (and no content type).
struct OpCase {
  const char* name;
  // Makes the call and returns whether it succeeded. The client is passed in, not captured,
  // because the test builds a new one for each row's server.
  std::function<bool(const client::Client&, const Context&)> call;
  const char* method;
  // The path in its escaped form, with the query if there is one, compared as text and never
  // decoded first.
  const char* target;
  const char* body;
};

// Turns a result of whatever type into the bool a row returns. It uses ADD_FAILURE because the
// fatal ASSERT macros need a function returning void; the failure is recorded with the error's
// message and the caller decides whether to go on.
template <class R>
bool ok(const support::Result<R>& r) {
  if (!r) ADD_FAILURE() << r.error().Message();
  return r.has_value();
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Rows hold bare pointers for their texts, which works because they are string
// literals; a temporary string's c_str() would dangle.
const std::vector<OpCase>& opCases() {
  using C = const client::Client&;
  using X = const Context&;
  using wire::SetContainerParams;
  using wire::SetScalingParams;
  // What counts as "not given" differs by operation. CreateApp drops an empty name and zero
  // numbers, while SetProcess sends a zero and drops only {}. A blank login code is left out, but
  // confirming or disabling TOTP sends it as "". Codes are trimmed, passwords are not. RunTask
  // tests the time-out before cutting it to whole seconds: 90900ms sends 90, 500ms sends 0, and 0s
  // or -5s send nothing.
  static const std::vector<OpCase> cases = {
      // Account
      {"login without code", [](C c, X x) { return ok(c.LoginWithCode(x, "a@b.c", "pw", "")); }, "POST",
       "/v1/auth/login", R"({"email":"a@b.c","password":"pw"})"},
      {"login with a blank code", [](C c, X x) { return ok(c.LoginWithCode(x, "a@b.c", " pw ", " \t ")); }, "POST",
       "/v1/auth/login", R"({"email":"a@b.c","password":" pw "})"},
      {"login with a code, trimmed", [](C c, X x) { return ok(c.LoginWithCode(x, "a@b.c", "pw", " 123456\n")); },
       "POST", "/v1/auth/login", R"({"email":"a@b.c","password":"pw","code":"123456"})"},
      {"logout", [](C c, X x) { return ok(c.Logout(x)); }, "POST", "/v1/auth/logout", nullptr},
      {"begin totp sends {}", [](C c, X x) { return ok(c.BeginTOTP(x)); }, "POST", "/v1/me/totp", "{}"},
      {"confirm totp, blank code", [](C c, X x) { return ok(c.ConfirmTOTP(x, "   ")); }, "POST",
       "/v1/me/totp/confirm", R"({"code":""})"},
      {"confirm totp", [](C c, X x) { return ok(c.ConfirmTOTP(x, " 042 ")); }, "POST", "/v1/me/totp/confirm",
       R"({"code":"042"})"},
      {"disable totp", [](C c, X x) { return ok(c.DisableTOTP(x, " pw ", " ")); }, "DELETE", "/v1/me/totp",
       R"({"password":" pw ","code":""})"},
      {"me", [](C c, X x) { return ok(c.Me(x)); }, "GET", "/v1/me", nullptr},
      {"orgs", [](C c, X x) { return ok(c.ListOrgs(x)); }, "GET", "/v1/orgs", nullptr},
      // Apps
      {"list apps", [](C c, X x) { return ok(c.ListApps(x, "acme co")); }, "GET", "/v1/orgs/acme%20co/apps", nullptr},
      {"get app with slash", [](C c, X x) { return ok(c.GetApp(x, "o", "a/b c")); }, "GET",
       "/v1/orgs/o/apps/a%2Fb%20c", nullptr},
      {"create app, slug only", [](C c, X x) { return ok(c.CreateApp(x, "o", "web", "", 0, 0, 0)); }, "POST",
       "/v1/orgs/o/apps", R"({"slug":"web"})"},
      {"create app, all", [](C c, X x) { return ok(c.CreateApp(x, "o", "web", "Web <1>", 8080, 250, 512)); }, "POST",
       "/v1/orgs/o/apps",
       R"({"slug":"web","name":"Web \u003c1\u003e","container_port":8080,"cpu_millicores":250,"memory_mib":512})"},
      {"delete app", [](C c, X x) { return ok(c.DeleteApp(x, "o", "web")); }, "DELETE", "/v1/orgs/o/apps/web",
       nullptr},
      {"restart app", [](C c, X x) { return ok(c.SetAppState(x, "o", "web", "restart")); }, "POST",
       "/v1/orgs/o/apps/web/restart", nullptr},
      {"http options", [](C c, X x) { return ok(c.GetHTTPOptions(x, "o", "web")); }, "GET",
       "/v1/orgs/o/apps/web/http-options", nullptr},
      {"set access", [](C c, X x) { return ok(c.SetAccess(x, "o", "web", "team")); }, "PUT",
       "/v1/orgs/o/apps/web/http-options", R"({"access":"team"})"},
      {"set env, not secret", [](C c, X x) { return ok(c.SetEnv(x, "o", "web", "DB URL", "a&b", false)); }, "PUT",
       "/v1/orgs/o/apps/web/env/DB%20URL", R"({"value":"a\u0026b","is_secret":false})"},
      {"set env, secret", [](C c, X x) { return ok(c.SetEnv(x, "o", "web", "KEY", "", true)); }, "PUT",
       "/v1/orgs/o/apps/web/env/KEY", R"({"value":"","is_secret":true})"},
      // Tasks and schedules
      {"run task, 90.9 s", [](C c, X x) { return ok(c.RunTask(x, "o", "web", 90900ms, {"rake", "db:migrate"})); },
       "POST", "/v1/orgs/o/apps/web/tasks", R"({"command":["rake","db:migrate"],"timeout_seconds":90})"},
      {"run task, no time-out", [](C c, X x) { return ok(c.RunTask(x, "o", "web", 0s, {"ls"})); }, "POST",
       "/v1/orgs/o/apps/web/tasks", R"({"command":["ls"]})"},
      {"run task, negative time-out", [](C c, X x) { return ok(c.RunTask(x, "o", "web", -5s, {"ls"})); }, "POST",
       "/v1/orgs/o/apps/web/tasks", R"({"command":["ls"]})"},
      {"run task, under a second", [](C c, X x) { return ok(c.RunTask(x, "o", "web", 500ms, {"ls"})); }, "POST",
       "/v1/orgs/o/apps/web/tasks", R"({"command":["ls"],"timeout_seconds":0})"},
      {"get task", [](C c, X x) { return ok(c.GetTask(x, "o", "web", "t 1")); }, "GET",
       "/v1/orgs/o/apps/web/tasks/t%201", nullptr},
      {"list tasks", [](C c, X x) { return ok(c.ListTasks(x, "o", "web")); }, "GET", "/v1/orgs/o/apps/web/tasks",
       nullptr},
      {"task output", [](C c, X x) { return ok(c.TaskOutput(x, "o", "web", "t1")); }, "GET",
       "/v1/orgs/o/apps/web/tasks/t1/logs", nullptr},
      {"release command cleared", [](C c, X x) { return ok(c.SetReleaseCommand(x, "o", "web", {})); }, "PUT",
       "/v1/orgs/o/apps/web/release-command", R"({"command":[]})"},
      {"release command", [](C c, X x) { return ok(c.SetReleaseCommand(x, "o", "web", {"rake", "db:migrate"})); },
       "PUT", "/v1/orgs/o/apps/web/release-command", R"({"command":["rake","db:migrate"]})"},
      {"create schedule, minimal",
       [](C c, X x) { return ok(c.CreateSchedule(x, "o", "web", "nightly", "0 3 * * *", "", {"rake", "x"}, 0, "")); },
       "POST", "/v1/orgs/o/apps/web/schedules", R"({"name":"nightly","schedule":"0 3 * * *","command":["rake","x"]})"},
      {"create schedule, all",
       [](C c, X x) { return ok(c.CreateSchedule(x, "o", "web", "n", "@hourly", "Europe/Berlin", {}, 600, "skip")); },
       "POST", "/v1/orgs/o/apps/web/schedules",
       R"({"name":"n","schedule":"@hourly","timezone":"Europe/Berlin","command":[],"timeout_seconds":600,"overrun":"skip"})"},
      {"list schedules", [](C c, X x) { return ok(c.ListSchedules(x, "o", "web")); }, "GET",
       "/v1/orgs/o/apps/web/schedules", nullptr},
      {"pause schedule",
       [](C c, X x) {
         // A false that was set must still be sent. If it were treated like an absent value, the
         // PATCH body would be empty and the schedule would not be paused.
         return ok(c.UpdateSchedule(x, "o", "web", "night ly", wire::UpdateScheduleParams{.Enabled = false}));
       },
       "PATCH", "/v1/orgs/o/apps/web/schedules/night%20ly", R"({"enabled":false})"},
      {"delete schedule", [](C c, X x) { return ok(c.DeleteSchedule(x, "o", "web", "n")); }, "DELETE",
       "/v1/orgs/o/apps/web/schedules/n", nullptr},
      {"run schedule", [](C c, X x) { return ok(c.RunSchedule(x, "o", "web", "n")); }, "POST",
       "/v1/orgs/o/apps/web/schedules/n/run", nullptr},
      // Processes, containers and scaling
      {"list processes", [](C c, X x) { return ok(c.ListProcesses(x, "o", "web")); }, "GET",
       "/v1/orgs/o/apps/web/processes", nullptr},
      {"set process, command only",
       [](C c, X x) { return ok(c.SetProcess(x, "o", "web", "worker", {"bundle", "exec", "sidekiq"}, {}, {}, {})); },
       "PUT", "/v1/orgs/o/apps/web/processes/worker", R"({"command":["bundle","exec","sidekiq"]})"},
      {"set process, zeros kept", [](C c, X x) { return ok(c.SetProcess(x, "o", "web", "w", {}, 0, 0, 256)); }, "PUT",
       "/v1/orgs/o/apps/web/processes/w", R"({"replicas":0,"cpu_millicores":0,"memory_mib":256})"},
      {"delete process", [](C c, X x) { return ok(c.DeleteProcess(x, "o", "web", "w")); }, "DELETE",
       "/v1/orgs/o/apps/web/processes/w", nullptr},
      {"scale", [](C c, X x) { return ok(c.Scale(x, "o", "web", {{"worker", 0}, {"web", 3}})); }, "POST",
       "/v1/orgs/o/apps/web/scale", R"({"replicas":{"web":3,"worker":0}})"},
      {"list containers", [](C c, X x) { return ok(c.ListContainers(x, "o", "web")); }, "GET",
       "/v1/orgs/o/apps/web/containers", nullptr},
      {"set container, minimal",
       [](C c, X x) { return ok(c.SetContainer(x, "o", "web", "migrate", SetContainerParams{.Role = "init"})); },
       "PUT", "/v1/orgs/o/apps/web/containers/migrate", R"({"role":"init","command":[]})"},
      {"set container, all",
       [](C c, X x) {
         // Env is written Z first and goes out A first, since the keys are sent in sorted order;
         // this keeps the body predictable enough to compare as text. Position 0 is sent because
         // it was set. The minimal row above shows the other side: unset members vanish, except
         // the command, which goes out as [].
         return ok(c.SetContainer(x, "o", "web", "proxy",
                                  SetContainerParams{.Role = "sidecar",
                                                     .Command = {"envoy"},
                                                     .Image = "envoy:1",
                                                     .Env = {{"Z", "1"}, {"A", "2"}},
                                                     .CPUMillicores = 100,
                                                     .MemoryMiB = 64,
                                                     .Position = 0}));
       },
       "PUT", "/v1/orgs/o/apps/web/containers/proxy",
       R"({"role":"sidecar","command":["envoy"],"image":"envoy:1","env":{"A":"2","Z":"1"},"cpu_millicores":100,"memory_mib":64,"position":0})"},
      {"delete container", [](C c, X x) { return ok(c.DeleteContainer(x, "o", "web", "proxy")); }, "DELETE",
       "/v1/orgs/o/apps/web/containers/proxy", nullptr},
      {"get scaling", [](C c, X x) { return ok(c.GetScaling(x, "o", "web")); }, "GET", "/v1/orgs/o/apps/web/scaling",
       nullptr},
      {"set scaling, mode only",
       [](C c, X x) { return ok(c.SetScaling(x, "o", "web", SetScalingParams{.Mode = "auto"})); }, "PUT",
       "/v1/orgs/o/apps/web/scaling", R"({"mode":"auto"})"},
      {"set scaling, empty values kept",
       [](C c, X x) {
         // Being set is what counts here, not being non-empty: a minimum of 0 and a size of ""
         // both reach the body, while the limits left unset do not appear.
         return ok(c.SetScaling(x, "o", "web", SetScalingParams{.Mode = "fixed", .MinReplicas = 0, .Size = ""}));
       },
       "PUT", "/v1/orgs/o/apps/web/scaling", R"({"mode":"fixed","min_replicas":0,"size":""})"},
      {"scaling events", [](C c, X x) { return ok(c.ScalingEvents(x, "o", "web")); }, "GET",
       "/v1/orgs/o/apps/web/scaling/events", nullptr},
      {"sizes", [](C c, X x) { return ok(c.Sizes(x)); }, "GET", "/v1/catalog/sizes", nullptr},
      // Usage and logs
      {"usage", [](C c, X x) { return ok(c.Usage(x, "o", "web")); }, "GET", "/v1/orgs/o/apps/web/usage", nullptr},
      {"logs", [](C c, X x) { return ok(c.Logs(x, "o", "web", "")); }, "GET", "/v1/orgs/o/apps/web/logs", nullptr},
      {"logs of a container", [](C c, X x) { return ok(c.Logs(x, "o", "web", "my side")); }, "GET",
       "/v1/orgs/o/apps/web/logs?container=my+side", nullptr},
      // Delivery
      {"connect source, minimal",
       [](C c, X x) { return ok(c.ConnectSource(x, "o", "web", "github", "https://g.example/x.git", "", {})); },
       "PUT", "/v1/orgs/o/apps/web/source", R"({"provider":"github","repo_url":"https://g.example/x.git"})"},
      {"connect source, all",
       [](C c, X x) { return ok(c.ConnectSource(x, "o", "web", "gitlab", "u", "main", false)); }, "PUT",
       "/v1/orgs/o/apps/web/source", R"({"provider":"gitlab","repo_url":"u","branch":"main","auto_deploy":false})"},
      {"get source", [](C c, X x) { return ok(c.GetSource(x, "o", "web")); }, "GET", "/v1/orgs/o/apps/web/source",
       nullptr},
      {"disconnect source", [](C c, X x) { return ok(c.DisconnectSource(x, "o", "web")); }, "DELETE",
       "/v1/orgs/o/apps/web/source", nullptr},
      {"build", [](C c, X x) { return ok(c.Build(x, "o", "web", "https://g.example/x.git", "")); }, "POST",
       "/v1/orgs/o/apps/web/builds", R"({"git_repo_url":"https://g.example/x.git","git_ref":""})"},
      {"list builds", [](C c, X x) { return ok(c.ListBuilds(x, "o", "web")); }, "GET", "/v1/orgs/o/apps/web/builds",
       nullptr},
      {"deploy an image", [](C c, X x) { return ok(c.Deploy(x, "o", "web", {.Image = "r@sha256:ab"})); }, "POST",
       "/v1/orgs/o/apps/web/deployments", R"({"image":"r@sha256:ab"})"},
      {"deploy a build", [](C c, X x) { return ok(c.Deploy(x, "o", "web", {.BuildID = "b1"})); }, "POST",
       "/v1/orgs/o/apps/web/deployments", R"({"build_id":"b1"})"},
      {"list deployments", [](C c, X x) { return ok(c.ListDeployments(x, "o", "web")); }, "GET",
       "/v1/orgs/o/apps/web/deployments", nullptr},
      {"rollback", [](C c, X x) { return ok(c.Rollback(x, "o", "web", "d/1")); }, "POST",
       "/v1/orgs/o/apps/web/deployments/d%2F1/rollback", nullptr},
      // Catalog and VPN
      {"catalog", [](C c, X x) { return ok(c.Catalog(x)); }, "GET", "/v1/catalog/templates", nullptr},
      {"install without values", [](C c, X x) { return ok(c.InstallTemplate(x, "o", "postgres", "db", {})); }, "POST",
       "/v1/orgs/o/templates/postgres/install", R"({"slug":"db"})"},
      {"install with values",
       [](C c, X x) { return ok(c.InstallTemplate(x, "o", "postgres", "db", {{"version", "16"}, {"size", "s"}})); },
       "POST", "/v1/orgs/o/templates/postgres/install", R"({"slug":"db","values":{"size":"s","version":"16"}})"},
      {"vpn", [](C c, X x) { return ok(c.GetVPN(x, "o")); }, "GET", "/v1/orgs/o/vpn", nullptr},
      {"add device", [](C c, X x) { return ok(c.AddVPNDevice(x, "o", "laptop")); }, "POST", "/v1/orgs/o/vpn/devices",
       R"({"name":"laptop"})"},
      {"remove device", [](C c, X x) { return ok(c.RemoveVPNDevice(x, "o", "dev 1")); }, "DELETE",
       "/v1/orgs/o/vpn/devices/dev%201", nullptr},
  };
  return cases;
}

// Runs each row against a server of its own and then inspects the one request that server
// recorded. Answers matter only so far as the call must accept them; their content is checked by
// the AnswersTest cases.
TEST(Operations, MethodPathAndBody) {
  for (const auto& tc : opCases()) {
    SCOPED_TRACE(tc.name);
    // A new server for each row keeps the request list to that row's call, which the count of
    // exactly one relies on.
    testlib::FakeServer api;
    std::string target = tc.target;
    // The route is registered without the query: "/v1/orgs/o/apps/web/logs?container=my+side" is
    // answered at "/v1/orgs/o/apps/web/logs". With no "?" find returns npos and substr keeps the
    // whole target. The answer is a bare {} for all rows, so even listings must accept an object
    // without their items.
    api.OnJSON(tc.method, target.substr(0, target.find('?')), 200, "{}");
    Context ctx;
    // The failure is already recorded by ok(), so the loop moves on and the remaining rows still
    // run.
    if (!tc.call(client::New(api.URL(), "tok"), ctx)) continue;
    auto reqs = api.Requests();
    // Fatal, unlike the checks below, because reqs[0] would be out of range if nothing had
    // arrived. It also catches an operation that sends more than one request.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, tc.method);
    EXPECT_EQ(reqs[0].target, tc.target);
    // Holds for the login rows as well: a client that has a token sends it even when logging in.
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok");
    if (tc.body == nullptr) {
      EXPECT_EQ(reqs[0].body, "");
      // An empty body alone could not tell "no body" from a body of zero length, so the missing
      // content type is checked too.
      EXPECT_FALSE(reqs[0].HasHeader("Content-Type"));
    } else {
      EXPECT_EQ(reqs[0].body, tc.body);
      EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    }
  }
}

// Each test gets a fresh fixture, and with it a server without routes from the other tests.
class AnswersTest : public ::testing::Test {
 protected:
  // Must stay declared before the client: members are built in order, and the client's initializer
  // needs this server's URL. Destruction runs in reverse, so the client goes first.
  testlib::FakeServer api;
  Context ctx;
  client::Client c = client::New(api.URL(), "tok");
};

// Listings arrive wrapped in an object, and the operation returns just the items. A null list and
// an empty one both have no elements, yet they must stay distinguishable so that encoding the
// result again gives what the server sent.
TEST_F(AnswersTest, ListingsReturnTheirItemsAndRememberNull) {
  api.OnJSON("GET", "/v1/orgs/o/apps", 200, R"({"items":[{"slug":"web"},{"slug":"api"}],"count":2})");
  auto apps = c.ListApps(ctx, "o");
  ASSERT_TRUE(apps) << apps.error().Message();
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[1].Slug, "api");

  // Registering the same method and path again has to replace the earlier answer; the rest of this
  // test depends on it.
  api.OnJSON("GET", "/v1/orgs/o/apps", 200, R"({"items":null,"count":0})");
  apps = c.ListApps(ctx, "o");
  ASSERT_TRUE(apps);
  EXPECT_TRUE(apps->IsNull());
  // The "?" stands in for a failed encoding, so that case shows up as a plain mismatch instead of
  // needing a check of its own.
  EXPECT_EQ(support::json::Encode(*apps).value_or("?"), "null");

  api.OnJSON("GET", "/v1/orgs/o/apps", 200, R"({"items":[],"count":0})");
  apps = c.ListApps(ctx, "o");
  ASSERT_TRUE(apps);
  // The counterpart of the null case: an empty array must not collapse into null.
  EXPECT_EQ(support::json::Encode(*apps).value_or("?"), "[]");
}

// These answers do not share one wrapper. Events and sizes each sit under a key of their own, and
// the operation strips it; Me keeps both of its parts, the user and the organizations.
TEST_F(AnswersTest, OneOffAnswerObjects) {
  api.OnJSON("GET", "/v1/me", 200, R"({"user":{"email":"a@b.c"},"orgs":[{"slug":"acme"}]})");
  auto me = c.Me(ctx);
  ASSERT_TRUE(me) << me.error().Message();
  EXPECT_EQ(me->User.Email, "a@b.c");
  ASSERT_EQ(me->Orgs.size(), 1u);
  EXPECT_EQ(me->Orgs[0].Slug, "acme");

  api.OnJSON("GET", "/v1/orgs/o/apps/web/scaling/events", 200, R"({"events":[{"move":"up"},{"move":"down"}]})");
  auto events = c.ScalingEvents(ctx, "o", "web");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].Move, "down");

  api.OnJSON("GET", "/v1/catalog/sizes", 200, R"({"sizes":[{"name":"s","cpu_millicores":250}]})");
  auto sizes = c.Sizes(ctx);
  ASSERT_TRUE(sizes);
  ASSERT_EQ(sizes->size(), 1u);
  EXPECT_EQ((*sizes)[0].CPUMillicores, 250);

  // Scaling sends a map of names to counts but gets back a listing of processes, so the answer is
  // unwrapped from "items" like other listings.
  api.OnJSON("POST", "/v1/orgs/o/apps/web/scale", 200, R"({"items":[{"name":"web","replicas":3}],"count":1})");
  auto procs = c.Scale(ctx, "o", "web", {{"web", 3}});
  ASSERT_TRUE(procs);
  ASSERT_EQ(procs->size(), 1u);
  EXPECT_EQ((*procs)[0].Replicas, 3);
}

TEST_F(AnswersTest, ErrorsPassThroughUnchanged) {
  // GetSource gives a 404 no special meaning; callers read it.
  api.OnJSON("GET", "/v1/orgs/o/apps/web/source", 404, R"({"error":{"code":"not_found","message":"no source"}})");
  auto src = c.GetSource(ctx, "o", "web");
  ASSERT_FALSE(src);
  // The status is read from the typed payload carried inside the error, which is how a caller can
  // tell a 404 from other failures. The pointer is null when the error holds no such payload,
  // hence the fatal check before it is used.
  const auto* e = support::FindPayload<wire::APIError>(src.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 404);
  // The text comes from the message in the answer's body, not from its code or the status.
  EXPECT_EQ(src.error().Message(), "no source");

  api.OnJSON("DELETE", "/v1/orgs/o/apps/web", 202, R"({"approval":{"summary":"delete web"}})",
             {{"X-Tarvolin-Approval", "apr_9"}});
  // 202 is a success status, but the app has not been deleted yet: the answer asks for approval.
  // The operation must therefore fail, with a payload type of its own, or callers would report a
  // deletion that is still waiting.
  auto del = c.DeleteApp(ctx, "o", "web");
  ASSERT_FALSE(del);
  EXPECT_NE(support::FindPayload<client::PendingApprovalError>(del.error()), nullptr);
}

// Task output is not decoded as JSON. The caller receives a body to read from, and plain text must
// come through byte for byte.
TEST_F(AnswersTest, StreamingOperationsHandOverTheBody) {
  api.On("GET", "/v1/orgs/o/apps/web/tasks/t1/logs", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {"one\n", "two\n"}, 10ms);
  });
  auto body = c.TaskOutput(ctx, "o", "web", "t1");
  ASSERT_TRUE(body) << body.error().Message();
  // The limit of 1 << 20 is 1,048,576 bytes against 8 bytes of output, so it never cuts the text.
  // One read has to gather both chunks, not return after the first.
  EXPECT_EQ((*body)->ReadAtMost(1 << 20).Bytes, "one\ntwo\n");
}

}  // namespace
