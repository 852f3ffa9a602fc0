/*
 * Turns JSON text into client records and records back into JSON, and compares the exact text, so
 * that key order, number and time forms, and the choice between null, zero and a left-out key are
 * pinned. Tests of answers pass text through decoded, then check single fields or pass the record
 * on to encoded; tests of request bodies build the record in code and use encoded alone. No state
 * is shared between the tests, so they can run in any order.
 */
#include "client/records.h"

#include <gtest/gtest.h>

#include <string>

namespace client {
namespace {

// A failed decode is reported without ending the test, and the record is still returned as far as
// it was filled, so later checks in the same test may fail as a consequence.
template <class T>
T decoded(std::string_view text) {
  T v;
  auto r = support::json::DecodeString(text, v);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds no error.
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return v;
}

// With indent 0 the text comes out on one line without spaces; with 2 it is spread over lines, as
// the expected texts of the two forms show.
template <class T>
std::string encoded(const T& v, int indent = 0) {
  auto r = support::json::Encode(v, indent);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  // None of the expected texts is empty, so after a failed encode the caller's comparison fails
  // too.
  return r ? *r : "";
}

TEST(RecordsTest, TaskReencodesInFieldOrderWithNullsAndOffsets) {
  // Keys in another order and letter case, an unknown key, a present 0 exit
  // code, an empty command, and a time with an offset and a fraction.
  auto task = decoded<Task>(R"({
    "STATUS": "succeeded", "id": "t1", "extra": {"ignored": [1, 2]},
    "exit_code": 0, "command": [], "has_output": true,
    "created_at": "2026-03-01T09:30:00.250+01:00", "started_at": null,
    "finished_at": "2026-03-01T08:31:00Z", "timeout_seconds": 90})");
  // The key was spelled "STATUS" in the input, so this also proves that keys are matched without
  // regard to letter case.
  EXPECT_TRUE(task.Terminal());
  // The time keeps its own offset and is not turned into UTC, while the fraction loses its
  // trailing zero: .250 comes back as .25. The unknown "extra" key is dropped.
  EXPECT_EQ(encoded(task, 2), R"({
  "id": "t1",
  "deployment_id": "",
  "kind": "",
  "command": [],
  "image": "",
  "status": "succeeded",
  "exit_code": 0,
  "error": "",
  "has_output": true,
  "timeout_seconds": 90,
  "created_at": "2026-03-01T09:30:00.25+01:00",
  "started_at": null,
  "finished_at": "2026-03-01T08:31:00Z"
})");

  // Absent exit code, missing command, unset time.
  auto running = decoded<Task>(R"({"id":"t2","status":"running"})");
  EXPECT_FALSE(running.Terminal());
  // The counterpart of the first task: a command never given is null where the given empty one was
  // [], and the exit code is null where a present 0 stayed 0. created_at has no null form and
  // falls back to the first instant of year 1, unlike the two optional times after it.
  EXPECT_EQ(encoded(running),
            R"({"id":"t2","deployment_id":"","kind":"","command":null,"image":"","status":"running",)"
            R"("exit_code":null,"error":"","has_output":false,"timeout_seconds":0,)"
            R"("created_at":"0001-01-01T00:00:00Z","started_at":null,"finished_at":null})");
}

// Each row pairs the encoded text with the text wanted. The records with positional initialisers
// depend on the order in which their members are declared.
TEST(RecordsTest, RequestBodiesLeaveOutWhatIsEmptyOrAbsent) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  SetScalingParams zeroes{.Mode = "cpu"};
  // Assigning 0 or "" makes these optional values present, so both are sent; the row with only a
  // mode shows them left out when never assigned.
  zeroes.MinReplicas = 0;
  zeroes.Size = "";
  SetContainerParams container{.Role = "sidecar"};
  container.Env = {{"b", "2"}, {"B", "1"}, {"a<", "&"}};
  container.Position = 0;
  SetProcessParams process;
  process.Command.MarkPresent();  // an empty command is still left out
  process.Replicas = 0;
  // The encoding happens while this table is built, before any trace is set, so an encode failure
  // is reported without its row's name.
  const Case cases[] = {
      {"CreateAppParams with a slug", encoded(CreateAppParams{.Slug = "web"}), R"({"slug":"web"})"},
      {"CreateAppParams full", encoded(CreateAppParams{"web", "Web", 8080, 250, 512}),
       R"({"slug":"web","name":"Web","container_port":8080,"cpu_millicores":250,"memory_mib":512})"},
      {"SetScalingParams with a mode", encoded(SetScalingParams{.Mode = "manual"}), R"({"mode":"manual"})"},
      {"SetScalingParams keeps present zero values", encoded(zeroes),
       R"({"mode":"cpu","min_replicas":0,"size":""})"},
      {"SetContainerParams", encoded(container),
       R"({"role":"sidecar","command":null,"env":{"B":"1","a\u003c":"\u0026","b":"2"},"position":0})"},
      {"SetProcessParams", encoded(process), R"({"replicas":0})"},
      {"CreateScheduleParams", encoded(CreateScheduleParams{.Name = "n", .Schedule = "@daily", .Command = {"rake"}}),
       R"({"name":"n","schedule":"@daily","command":["rake"]})"},
      {"ConnectSourceParams", encoded(ConnectSourceParams{"github", "https://g/r", "", false}),
       R"({"provider":"github","repo_url":"https://g/r","auto_deploy":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(RecordsTest, OptionalTimesAreNullOrLeftOutByRecord) {
  // A device that never connected has no "last_handshake_at"; a build that
  // has not finished has "finished_at": null.
  auto vpn = decoded<VPN>(R"({"enabled":true,"devices":[
      {"id":"d1","created_at":"2026-01-02T03:04:05Z"},
      {"id":"d2","last_handshake_at":"2026-01-02T03:04:05.000000001-05:30"}]})");
  // Fatal on purpose: the lines below index both devices.
  ASSERT_EQ(vpn.Devices.size(), 2u);
  EXPECT_EQ(encoded(vpn.Devices[0]),
            R"({"id":"d1","name":"","address":"","public_key":"","added_by":"","created_at":"2026-01-02T03:04:05Z"})");
  // All nine digits of the fraction and the half-hour offset survive the round trip.
  EXPECT_EQ(encoded(vpn.Devices[1]),
            R"({"id":"d2","name":"","address":"","public_key":"","added_by":"","created_at":"0001-01-01T00:00:00Z",)"
            R"("last_handshake_at":"2026-01-02T03:04:05.000000001-05:30"})");

  auto build = decoded<Build>(R"({"id":"b1","status":"Succeeded"})");
  EXPECT_FALSE(build.Terminal());  // letter case matters
  EXPECT_EQ(encoded(build),
            R"({"id":"b1","status":"Succeeded","git_repo_url":"","git_ref":"","git_commit":"","image_digest":"",)"
            R"("error":"","created_at":"0001-01-01T00:00:00Z","finished_at":null})");

  auto scaling = decoded<Scaling>(R"({"mode":"manual","replicas":2,"max_replicas":0,"capacity":0,"size":""})");
  // Zero values are treated field by field: max_replicas stays as 0 and the two sizes that were
  // not given are written as 0, while the capacity of 0 and the empty size from the input are left
  // out.
  EXPECT_EQ(encoded(scaling), R"({"mode":"manual","max_replicas":0,"replicas":2,"cpu_millicores":0,"memory_mib":0})");
}

// A missing "items" key and an explicit null give the same result, null; an empty array stays [].
TEST(RecordsTest, ListWrapperKeepsNullApartFromEmpty) {
  struct Case {
    const char* body;
    const char* items;
  };
  static constexpr Case kCases[] = {
      {R"({"items":null,"count":0})", "null"},
      {R"({"count":0})", "null"},
      {R"({"items":[],"count":0})", "[]"},
      {R"({"items":[{"slug":"web","replicas":1}],"count":1})",
       R"([{"id":"","slug":"web","name":"","hostname":"","desired_state":"","observed_state":"","message":"",)"
       R"("settled":false,"replicas":1,"container_port":0,"cpu_millicores":0,"memory_mib":0}])"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    auto apps = decoded<list<App>>(c.body);
    // Encoding the items alone keeps the count out of the comparison.
    EXPECT_EQ(encoded(apps.Items), c.items);
  }
  EXPECT_EQ(encoded(list<Org>{}, 2), "{\n  \"items\": null,\n  \"count\": 0\n}");
}

TEST(RecordsTest, NestedAnswersDecodeWhole) {
  auto me = decoded<MeResponse>(R"({"user":{"id":"u1","email":"a@b.c","display_name":"A"},
      "orgs":[{"slug":"acme","is_personal":true}]})");
  EXPECT_EQ(me.User.Email, "a@b.c");
  ASSERT_EQ(me.Orgs.size(), 1u);
  EXPECT_TRUE(me.Orgs[0].IsPersonal);

  auto installed = decoded<Installed>(R"({"services":[{"app":{"slug":"db"},"building":true}],"instructions":"go"})");
  ASSERT_EQ(installed.Services.size(), 1u);
  EXPECT_EQ(installed.Services[0].App.Slug, "db");
  EXPECT_TRUE(installed.Services[0].Building);

  auto usage = decoded<list<ReplicaUsage>>(
      R"({"items":[{"replica":1,"cpu_percent":0,"memory_bytes":1048576,"pids_limit":null}]})");
  // Limits and peaks that are null or absent are written as null, so "unknown" stays apart from
  // the measured 0 of cpu_percent. Plain counters such as oom_kills become 0 when absent.
  EXPECT_EQ(encoded(usage.Items),
            R"([{"replica":1,"cpu_percent":0,"since_seconds":null,"memory_bytes":1048576,"memory_peak_bytes":null,)"
            R"("memory_limit_bytes":null,"oom_kills":0,"pids":0,"pids_limit":null}])");

  auto events = decoded<ScalingEventsResponse>(R"({"events":[{"move":"up","demand":1.5,"capacity":2}]})");
  ASSERT_EQ(events.Events.size(), 1u);
  // 1.5 has an exact binary form, so comparing doubles for equality is sound here.
  EXPECT_EQ(events.Events[0].Demand, 1.5);
  auto sizes = decoded<SizesResponse>(R"({"sizes":[{"name":"s","cpu_millicores":500}]})");
  ASSERT_EQ(sizes.Sizes.size(), 1u);
  EXPECT_EQ(sizes.Sizes[0].CPUMillicores, 500);

  auto connected = decoded<ConnectedSource>(
      R"({"source":{"provider":"github","last_delivery_at":null},"secret":"s3"})");
  // Here a missing delivery time is written as null, unlike a device's last_handshake_at, which is
  // left out.
  EXPECT_EQ(encoded(connected.Source),
            R"({"provider":"github","repo_url":"","branch":"","auto_deploy":false,"webhook_url":"",)"
            R"("last_delivery_at":null,"last_event":""})");
}

}  // namespace
}  // namespace client
