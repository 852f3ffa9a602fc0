/*
 * Decodes JSON into the wire records, encodes records back and compares the text exactly, which
 * pins down each key's name, its place and what an empty value turns into. The tests work through
 * decoded() and encoded(), which report a codec failure and still hand back a value. The earlier
 * tests take single rules in turn: null against empty, a present zero against an absent one, times
 * with their offsets. The last test runs a table of records through roundTrip, once filled and
 * once untouched. The tests share no state, so their order does not matter.
 */
#include "wire/records.h"

#include <gtest/gtest.h>

#include <string>

namespace wire {
namespace {

// Starts from a default-constructed T, so a key missing from the text leaves its member at the
// default. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a
// value: a failed decode is reported and the caller goes on with whatever v holds by then. The
// error is read only on failure, since gtest evaluates the streamed message in the failing branch
// alone.
template <class T>
T decoded(std::string_view text) {
  T v;
  auto r = support::json::DecodeString(text, v);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return v;
}

// An indent of 0 gives compact text, 2 gives one member per line with two spaces a level. After a
// failed encode the result is "", which equals none of the expected texts, so the comparison that
// follows fails too.
template <class T>
std::string encoded(const T& v, int indent = 0) {
  auto r = support::json::Encode(v, indent);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : "";
}

// The input is deliberately untidy and the output must be in the record's own form: keys are
// matched whatever their letter case, the unknown "extra" is skipped together with its nested
// value, and the members come out in the record's order, not the input's.
TEST(RecordsTest, TaskReencodesInFieldOrderWithNullsAndOffsets) {
  // Keys in another order and letter case, an unknown key, a present 0 exit
  // code, an empty command, and a time with an offset and a fraction.
  auto task = decoded<Task>(R"({
    "STATUS": "succeeded", "id": "t1", "extra": {"ignored": [1, 2]},
    "exit_code": 0, "command": [], "has_output": true,
    "created_at": "2026-03-01T09:30:00.250+01:00", "started_at": null,
    "finished_at": "2026-03-01T08:31:00Z", "timeout_seconds": 90})");
  // Holds only if "STATUS" reached the status member.
  EXPECT_TRUE(task.Terminal());
  // Text members that were not sent come out as "", while the empty command stays [] and exit code
  // 0 is not mistaken for an absent one. A time keeps its offset instead of moving to UTC, and its
  // fraction loses trailing zeros: 09:30:00.250+01:00 becomes 09:30:00.25+01:00.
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
  // Nothing was sent for the command or the exit code, so both are null, in contrast to the [] and
  // 0 above. The three times differ as well: created_at is not optional and shows the zero time in
  // year 1, while started_at and finished_at become null.
  EXPECT_EQ(encoded(running),
            R"({"id":"t2","deployment_id":"","kind":"","command":null,"image":"","status":"running",)"
            R"("exit_code":null,"error":"","has_output":false,"timeout_seconds":0,)"
            R"("created_at":"0001-01-01T00:00:00Z","started_at":null,"finished_at":null})");
}

// What is left out depends on the member. Some are dropped when empty, some only when absent, and
// some, such as slug, mode and role, are written in any case. A change from one kind to another
// alters what a server receives, and shows up here as an extra or a missing key.
TEST(RecordsTest, RequestBodiesLeaveOutWhatIsEmptyOrAbsent) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // MinReplicas and Size are given values that happen to be 0 and "", so both keys must appear.
  // The members never touched, max_replicas among them, must not. The "manual" row below shows the
  // same record with nothing but its mode set.
  SetScalingParams zeroes{.Mode = "cpu"};
  zeroes.MinReplicas = 0;
  zeroes.Size = "";
  SetContainerParams container{.Role = "sidecar"};
  container.Env = {{"b", "2"}, {"B", "1"}, {"a<", "&"}};
  // Position 0 is a present value and must be written. The command is never set on this record,
  // and comes out as null instead of being left out as it is for SetProcessParams.
  container.Position = 0;
  SetProcessParams process;
  process.Command.MarkPresent();  // an empty command is still left out
  // Zero replicas has to survive where the empty command does not, so the whole body is
  // {"replicas":0}.
  process.Replicas = 0;
  // encoded() runs while this table is built, so an encode failure is reported before the loop can
  // name its case. Two rows fill their record by position and depend on the order of its members:
  // in {"web", "Web", 8080, 250, 512} the last two are CPU millicores and MiB of memory. The
  // ConnectSourceParams row drops the empty branch but keeps auto_deploy, which is present as
  // false.
  const Case cases[] = {
      {"CreateAppParams with a slug", encoded(CreateAppParams{.Slug = "web"}), R"({"slug":"web"})"},
      {"CreateAppParams full", encoded(CreateAppParams{"web", "Web", 8080, 250, 512}),
       R"({"slug":"web","name":"Web","container_port":8080,"cpu_millicores":250,"memory_mib":512})"},
      {"SetScalingParams with a mode", encoded(SetScalingParams{.Mode = "manual"}), R"({"mode":"manual"})"},
      {"SetScalingParams keeps present zero values", encoded(zeroes), R"({"mode":"cpu","min_replicas":0,"size":""})"},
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
  // A fatal check, because the lines below index the list and a shorter one would be read out of
  // bounds.
  ASSERT_EQ(vpn.Devices.size(), 2u);
  // The missing text members are written as "", so last_handshake_at is the only key of this
  // device that disappears.
  EXPECT_EQ(encoded(vpn.Devices[0]),
            R"({"id":"d1","name":"","address":"","public_key":"","added_by":"","created_at":"2026-01-02T03:04:05Z"})");
  // A fraction of a single nanosecond and an offset with a half hour both survive unchanged.
  // created_at was not sent for this device and is written as the zero time in year 1, since only
  // last_handshake_at may be left out.
  EXPECT_EQ(encoded(vpn.Devices[1]),
            R"({"id":"d2","name":"","address":"","public_key":"","added_by":"","created_at":"0001-01-01T00:00:00Z",)"
            R"("last_handshake_at":"2026-01-02T03:04:05.000000001-05:30"})");

  auto build = decoded<Build>(R"({"id":"b1","status":"Succeeded"})");
  EXPECT_FALSE(build.Terminal());  // letter case matters
  // The status is passed on as it was sent, with its capital letter, even though Terminal() does
  // not recognise it.
  EXPECT_EQ(encoded(build),
            R"({"id":"b1","status":"Succeeded","git_repo_url":"","git_ref":"","git_commit":"","image_digest":"",)"
            R"("error":"","created_at":"0001-01-01T00:00:00Z","finished_at":null})");

  // Zeros are treated in two ways here. max_replicas is left out only when absent, so the 0 that
  // was sent is written back. capacity and size are left out when empty, so their 0 and ""
  // disappear although they were sent. min_replicas never came and is not written either, while
  // replicas, cpu_millicores and memory_mib are always there.
  auto scaling = decoded<Scaling>(R"({"mode":"manual","replicas":2,"max_replicas":0,"capacity":0,"size":""})");
  EXPECT_EQ(encoded(scaling), R"({"mode":"manual","max_replicas":0,"replicas":2,"cpu_millicores":0,"memory_mib":0})");
}

// A list that is null and a list that is missing decode to the same state and are written as null;
// only [] in the input gives [] again. Code that fills Items must keep the two states apart, or
// the output of an empty listing changes.
TEST(RecordsTest, ListWrapperKeepsNullApartFromEmpty) {
  struct Case {
    const char* body;
    // The expected text of Items alone, without the wrapper and its count.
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
    auto apps = decoded<Listing<App>>(c.body);
    EXPECT_EQ(encoded(apps.Items), c.items);
  }
  // A listing never filled has null items, not [], and shows the indented layout: one member per
  // line and no newline at the end.
  EXPECT_EQ(encoded(Listing<Org>{}, 2), "{\n  \"items\": null,\n  \"count\": 0\n}");
}

// Reads members through two or three levels of nesting, to show that inner records are filled and
// not just accepted. Most inputs give only a few keys, and the rest stay at their defaults.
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

  auto usage = decoded<Listing<ReplicaUsage>>(
      R"({"items":[{"replica":1,"cpu_percent":0,"memory_bytes":1048576,"pids_limit":null}]})");
  // A measured 0 and an unknown value must stay distinct: cpu_percent was sent as 0 and stays 0,
  // pids_limit was sent as null and stays null, and since_seconds was not sent and becomes null
  // too. The plain counters oom_kills and pids fall back to 0 instead.
  EXPECT_EQ(encoded(usage.Items),
            R"([{"replica":1,"cpu_percent":0,"since_seconds":null,"memory_bytes":1048576,"memory_peak_bytes":null,)"
            R"("memory_limit_bytes":null,"oom_kills":0,"pids":0,"pids_limit":null}])");

  auto events = decoded<ScalingEventsResponse>(R"({"events":[{"move":"up","demand":1.5,"capacity":2}]})");
  ASSERT_EQ(events.Events.size(), 1u);
  // 1.5 has an exact binary form, so comparing it with EXPECT_EQ is sound; a value such as 0.1
  // would depend on how the text is rounded.
  EXPECT_EQ(events.Events[0].Demand, 1.5);
  auto sizes = decoded<SizesResponse>(R"({"sizes":[{"name":"s","cpu_millicores":500}]})");
  ASSERT_EQ(sizes.Sizes.size(), 1u);
  EXPECT_EQ(sizes.Sizes[0].CPUMillicores, 500);

  auto connected =
      decoded<ConnectedSource>(R"({"source":{"provider":"github","last_delivery_at":null},"secret":"s3"})");
  // A delivery time that is null is written as null here, unlike a device's last_handshake_at,
  // which is left out.
  EXPECT_EQ(encoded(connected.Source),
            R"({"provider":"github","repo_url":"","branch":"","auto_deploy":false,"webhook_url":"",)"
            R"("last_delivery_at":null,"last_event":""})");
}

// Decodes `full` into a T and re-encodes it, and encodes a T that was never
// filled: every key, its place, and what an empty value turns into.
template <class T>
std::pair<std::string, std::string> roundTrip(std::string_view full) {
  // T{} is the record that was never filled. Both results come back in one pair and the signature
  // does not mention T, so the instances for different records share one function type and fit in
  // one table.
  return {encoded(decoded<T>(full)), encoded(T{})};
}

// Nested records, written the way their own rows below expect them.
#define USER_FULL R"({"id":"u1","email":"a@b.c","display_name":"Ann"})"
// These are macros and not constants because neighbouring string literals are joined at compile
// time, which lets a row splice a whole record into its own text. A change here therefore reaches
// each row that contains the record, as text to decode and as text to expect.
#define USER_EMPTY R"({"id":"","email":"","display_name":""})"
#define ORG_FULL R"({"slug":"acme","name":"Acme","plan":"team","role":"owner","is_personal":true,"suspended":true})"
// Each of the flags and numbers differs from its default, so a member that was lost on the way
// would show up as false or 0. The raw strings are joined without a separator, so the comma
// between two pieces belongs to the end of the first.
#define APP_FULL                                                                                       \
  R"({"id":"a1","slug":"web","name":"Web","hostname":"web.example.com","desired_state":"running",)"    \
  R"("observed_state":"starting","message":"note","settled":true,"replicas":2,"container_port":8080,)" \
  R"("cpu_millicores":250,"memory_mib":512})"
#define APP_EMPTY                                                                                      \
  R"({"id":"","slug":"","name":"","hostname":"","desired_state":"","observed_state":"","message":"",)" \
  R"("settled":false,"replicas":0,"container_port":0,"cpu_millicores":0,"memory_mib":0})"
// The delivery time carries +01:00, so the rows that use it also check that an offset survives
// inside a nested record.
#define SOURCE_FULL                                                                                  \
  R"({"provider":"github","repo_url":"https://g.example/r.git","branch":"main","auto_deploy":true,)" \
  R"("webhook_url":"https://api.example.com/hook","last_delivery_at":"2026-03-01T09:30:00+01:00","last_event":"push"})"
// last_delivery_at has no value here and is still written, as null.
#define SOURCE_EMPTY \
  R"({"provider":"","repo_url":"","branch":"","auto_deploy":false,"webhook_url":"","last_delivery_at":null,"last_event":""})"
#define DEVICE_FULL                                                                         \
  R"({"id":"v1","name":"laptop","address":"10.8.0.2","public_key":"pk=","added_by":"ann",)" \
  R"("created_at":"2026-03-01T09:30:00Z","last_handshake_at":"2026-03-02T10:00:00.5Z"})"
// Has one key fewer than the full device: last_handshake_at is left out when absent, while
// created_at shows the zero time.
#define DEVICE_EMPTY \
  R"({"id":"","name":"","address":"","public_key":"","added_by":"","created_at":"0001-01-01T00:00:00Z"})"

// A new record needs a row of its own here, since nothing derives the table from the records. A
// new member needs its key in both texts, unless it is left out when empty and so belongs in
// `full` alone.
TEST(RecordsTest, EveryRecordKeepsItsKeysOrderAndRules) {
  // `full` sets every field (optional ones present, some at 0 or "") in the
  // record's own member order, so it must come back byte for byte; `empty`
  // is a record never filled.
  struct Case {
    const char* name;
    // Points at the roundTrip instance for the row's record; the record type appears nowhere else
    // in the case.
    std::pair<std::string, std::string> (*run)(std::string_view);
    // Serves as the input and as the expected output, so it must already be in the encoder's form:
    // compact, in member order, and with no trailing zeros in a fraction, as in 10:00:00.5Z.
    const char* full;
    const char* empty;
  };
  // The pairs show how each member treats emptiness. LoginParams writes a code that is present as
  // "" and leaves out an absent one, while ConfirmTOTPParams writes null for an absent code.
  // ScaleParams turns an empty map into {}, whereas Container drops its env. UpdateScheduleParams
  // keeps an empty command that is present, which SetProcessParams does not. DeployParams has two
  // rows because image and build_id are each left out when absent, so each is checked alone.
  static constexpr Case kCases[] = {
      {"APIError", roundTrip<APIError>, R"({"code":"invalid","message":"bad","fields":{"a":"z","slug":"is taken"}})",
       R"({"code":"","message":""})"},
      {"error envelope", roundTrip<ErrorEnvelope>, R"({"error":{"code":"c","message":"m"}})", R"({"error":null})"},
      {"approval answer", roundTrip<ApprovalEnvelope>, R"({"approval":{"id":"apr_1","summary":"delete web"}})",
       R"({"approval":{"summary":""}})"},
      {"User", roundTrip<User>, USER_FULL, USER_EMPTY},
      {"Org", roundTrip<Org>, ORG_FULL,
       R"({"slug":"","name":"","plan":"","role":"","is_personal":false,"suspended":false})"},
      {"LoginParams", roundTrip<LoginParams>, R"({"email":"a@b.c","password":"pw","code":""})",
       R"({"email":"","password":""})"},
      {"Credentials", roundTrip<Credentials>,
       R"({"token":"tok","expires_at":"2026-03-01T09:30:00Z","user":)" USER_FULL R"(,"orgs":[)" ORG_FULL "]}",
       R"({"token":"","expires_at":"0001-01-01T00:00:00Z","user":)" USER_EMPTY R"(,"orgs":null})"},
      {"TOTPEnrolment", roundTrip<TOTPEnrolment>, R"({"secret":"JBSW","uri":"otpauth://totp/x"})",
       R"({"secret":"","uri":""})"},
      {"ConfirmTOTPParams", roundTrip<ConfirmTOTPParams>, R"({"code":""})", R"({"code":null})"},
      {"DisableTOTPParams", roundTrip<DisableTOTPParams>, R"({"password":"pw","code":"123456"})",
       R"({"password":null,"code":null})"},
      {"TOTPConfirmed", roundTrip<TOTPConfirmed>, R"({"enabled":true,"recovery_codes":["a","b"]})",
       R"({"enabled":false,"recovery_codes":null})"},
      {"Me answer", roundTrip<MeResponse>, R"({"user":)" USER_FULL R"(,"orgs":[)" ORG_FULL "]}",
       R"({"user":)" USER_EMPTY R"(,"orgs":null})"},
      {"App", roundTrip<App>, APP_FULL, APP_EMPTY},
      {"CreateAppParams", roundTrip<CreateAppParams>,
       R"({"slug":"web","name":"Web","container_port":8080,"cpu_millicores":250,"memory_mib":512})", R"({"slug":""})"},
      {"HTTPOptions", roundTrip<HTTPOptions>, R"({"access":"team","basic_auth":true})",
       R"({"access":"","basic_auth":false})"},
      {"SetAccessParams", roundTrip<SetAccessParams>, R"({"access":"private"})", R"({"access":""})"},
      {"SetEnvParams", roundTrip<SetEnvParams>, R"({"value":"","is_secret":true})",
       R"({"value":null,"is_secret":false})"},
      {"ReplicaUsage", roundTrip<ReplicaUsage>,
       R"({"replica":1,"cpu_percent":12.5,"since_seconds":0,"memory_bytes":1048576,"memory_peak_bytes":0,)"
       R"("memory_limit_bytes":4194304,"oom_kills":1,"pids":7,"pids_limit":100})",
       R"({"replica":0,"cpu_percent":null,"since_seconds":null,"memory_bytes":0,"memory_peak_bytes":null,)"
       R"("memory_limit_bytes":null,"oom_kills":0,"pids":0,"pids_limit":null})"},
      {"Task", roundTrip<Task>,
       R"({"id":"t1","deployment_id":"d1","kind":"run","command":["rake","db:migrate"],"image":"img:1",)"
       R"("status":"failed","exit_code":3,"error":"boom","has_output":true,"timeout_seconds":600,)"
       R"("created_at":"2026-03-01T09:30:00Z","started_at":"2026-03-01T09:30:01.5Z",)"
       R"("finished_at":"2026-03-01T09:31:00+02:00"})",
       R"({"id":"","deployment_id":"","kind":"","command":null,"image":"","status":"","exit_code":null,"error":"",)"
       R"("has_output":false,"timeout_seconds":0,"created_at":"0001-01-01T00:00:00Z","started_at":null,)"
       R"("finished_at":null})"},
      {"RunTaskParams", roundTrip<RunTaskParams>, R"({"command":[],"timeout_seconds":0})", R"({"command":null})"},
      {"SetReleaseCommandParams", roundTrip<SetReleaseCommandParams>, R"({"command":["rake","db:migrate"]})",
       R"({"command":null})"},
      {"Schedule", roundTrip<Schedule>,
       R"({"id":"s1","app_id":"a1","name":"nightly","schedule":"0 3 * * *","timezone":"Europe/Berlin",)"
       R"("command":["rake","x"],"timeout_seconds":600,"enabled":true,"overrun":"skip",)"
       R"("next_run_at":"2026-03-02T03:00:00+01:00","last_run_at":"2026-03-01T03:00:00+01:00","last_task_id":"t1",)"
       R"("last_error":"boom","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-02-01T00:00:00Z"})",
       R"({"id":"","app_id":"","name":"","schedule":"","timezone":"","command":null,"timeout_seconds":0,)"
       R"("enabled":false,"overrun":"","next_run_at":"0001-01-01T00:00:00Z","last_run_at":null,"last_task_id":"",)"
       R"("last_error":"","created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})"},
      {"CreateScheduleParams", roundTrip<CreateScheduleParams>,
       R"({"name":"n","schedule":"@daily","timezone":"UTC","command":["rake"],"timeout_seconds":60,"overrun":"queue"})",
       R"({"name":"","schedule":"","command":null})"},
      {"UpdateScheduleParams", roundTrip<UpdateScheduleParams>,
       R"({"enabled":false,"schedule":"@hourly","timezone":"","command":[],"timeout_seconds":0,"overrun":"queue"})",
       "{}"},
      {"Process", roundTrip<Process>,
       R"({"name":"web","command":["bin/web"],"replicas":2,"cpu_millicores":250,"memory_mib":512,"web":true})",
       R"({"name":"","command":null,"replicas":0,"cpu_millicores":0,"memory_mib":0,"web":false})"},
      {"SetProcessParams", roundTrip<SetProcessParams>,
       R"({"command":["bin/worker"],"replicas":0,"cpu_millicores":0,"memory_mib":256})", "{}"},
      {"ScaleParams", roundTrip<ScaleParams>, R"({"replicas":{"web":0,"worker":3}})", R"({"replicas":{}})"},
      {"Container", roundTrip<Container>,
       R"({"name":"proxy","role":"sidecar","image":"envoy:1","command":["envoy"],"env":{"A":"1","B":"2"},)"
       R"("cpu_millicores":100,"memory_mib":64,"position":1})",
       R"({"name":"","role":"","command":null,"cpu_millicores":0,"memory_mib":0,"position":0})"},
      {"SetContainerParams", roundTrip<SetContainerParams>,
       R"({"role":"init","command":["migrate"],"image":"img","env":{"K":"v"},"cpu_millicores":0,"memory_mib":0,)"
       R"("position":0})",
       R"({"role":"","command":null})"},
      {"Scaling", roundTrip<Scaling>,
       R"({"mode":"auto","min_replicas":0,"max_replicas":5,"size":"m","min_size":"s","max_size":"l","replicas":2,)"
       R"("cpu_millicores":500,"memory_mib":1024,"capacity":40,"target_percent":70,"lead_seconds":30,)"
       R"("scaled_at":"2026-03-01T09:30:00Z","resized_at":"2026-03-01T09:00:00.25-05:00"})",
       R"({"mode":"","replicas":0,"cpu_millicores":0,"memory_mib":0})"},
      {"SetScalingParams", roundTrip<SetScalingParams>,
       R"({"mode":"auto","min_replicas":0,"max_replicas":5,"min_size":"","max_size":"l","size":"m",)"
       R"("target_percent":0,"lead_seconds":30})",
       R"({"mode":""})"},
      {"ScalingEvent", roundTrip<ScalingEvent>,
       R"({"created_at":"2026-03-01T09:30:00Z","move":"up","from_size":"s","to_size":"m","from_replicas":1,)"
       R"("to_replicas":3,"demand":1.5,"capacity":2,"disruptive":true,"reason":"load"})",
       R"({"created_at":"0001-01-01T00:00:00Z","move":"","from_size":"","to_size":"","from_replicas":0,)"
       R"("to_replicas":0,"demand":0,"capacity":0,"disruptive":false,"reason":""})"},
      {"Size", roundTrip<Size>, R"({"name":"s","cpu_millicores":250,"memory_mib":512,"concurrency":10})",
       R"({"name":"","cpu_millicores":0,"memory_mib":0,"concurrency":0})"},
      {"scaling events answer", roundTrip<ScalingEventsResponse>,
       R"({"events":[{"created_at":"0001-01-01T00:00:00Z","move":"up","from_size":"","to_size":"",)"
       R"("from_replicas":0,"to_replicas":0,"demand":0,"capacity":0,"disruptive":false,"reason":""}]})",
       R"({"events":null})"},
      {"sizes answer", roundTrip<SizesResponse>,
       R"({"sizes":[{"name":"s","cpu_millicores":0,"memory_mib":0,"concurrency":0}]})", R"({"sizes":null})"},
      {"Build", roundTrip<Build>,
       R"({"id":"b1","status":"failed","git_repo_url":"https://g.example/r.git","git_ref":"main","git_commit":"abc",)"
       R"("image_digest":"sha256:1","error":"boom","created_at":"2026-03-01T09:30:00Z",)"
       R"("finished_at":"2026-03-01T09:35:00Z"})",
       R"({"id":"","status":"","git_repo_url":"","git_ref":"","git_commit":"","image_digest":"","error":"",)"
       R"("created_at":"0001-01-01T00:00:00Z","finished_at":null})"},
      {"BuildParams", roundTrip<BuildParams>, R"({"git_repo_url":"https://g.example/r.git","git_ref":"v2"})",
       R"({"git_repo_url":"","git_ref":""})"},
      {"Deployment", roundTrip<Deployment>,
       R"({"id":"d1","version":7,"image_digest":"sha256:1","status":"live","error":"e",)"
       R"("created_at":"2026-03-01T09:30:00Z"})",
       R"({"id":"","version":0,"image_digest":"","status":"","error":"","created_at":"0001-01-01T00:00:00Z"})"},
      {"DeployParams with an image", roundTrip<DeployParams>, R"({"image":"r@sha256:ab"})", "{}"},
      {"DeployParams with a build", roundTrip<DeployParams>, R"({"build_id":""})", "{}"},
      {"Source", roundTrip<Source>, SOURCE_FULL, SOURCE_EMPTY},
      {"ConnectSourceParams", roundTrip<ConnectSourceParams>,
       R"({"provider":"gitlab","repo_url":"u","branch":"main","auto_deploy":false})",
       R"({"provider":"","repo_url":""})"},
      {"ConnectedSource", roundTrip<ConnectedSource>,
       R"({"source":)" SOURCE_FULL R"(,"secret":"whsec","setup":"add the hook"})",
       R"({"source":)" SOURCE_EMPTY R"(,"secret":"","setup":""})"},
      {"Template", roundTrip<Template>,
       R"({"slug":"pg","name":"Postgres","description":"a database","image":"postgres:16"})",
       R"({"slug":"","name":"","description":"","image":""})"},
      {"InstallTemplateParams", roundTrip<InstallTemplateParams>, R"({"slug":"db","values":{"size":"s"}})",
       R"({"slug":""})"},
      {"InstalledService", roundTrip<InstalledService>,
       R"({"app":)" APP_FULL R"(,"exposed":true,"deployed":true,"building":true})",
       R"({"app":)" APP_EMPTY R"(,"exposed":false,"deployed":false,"building":false})"},
      {"Installed", roundTrip<Installed>,
       R"({"services":[{"app":)" APP_FULL
       R"(,"exposed":false,"deployed":true,"building":false}],"instructions":"go"})",
       R"({"services":null,"instructions":""})"},
      {"VPN", roundTrip<VPN>,
       R"({"enabled":true,"endpoint":"vpn.example.com:51820","server_address":"10.8.0.1","devices":[)" DEVICE_FULL
       "]}",
       R"({"enabled":false,"endpoint":"","server_address":"","devices":null})"},
      {"VPNDevice", roundTrip<VPNDevice>, DEVICE_FULL, DEVICE_EMPTY},
      {"AddVPNDeviceParams", roundTrip<AddVPNDeviceParams>, R"({"name":"laptop"})", R"({"name":""})"},
      {"AddedVPNDevice", roundTrip<AddedVPNDevice>,
       R"({"device":)" DEVICE_FULL R"(,"config":"[Interface]\nAddress = 10.8.0.2/32\n"})",
       R"({"device":)" DEVICE_EMPTY R"(,"config":""})"},
      {"Listing", roundTrip<Listing<Template>>,
       R"({"items":[{"slug":"pg","name":"","description":"","image":""}],"count":1})", R"({"items":null,"count":0})"},
  };
  for (const Case& c : kCases) {
    // Names the record in a failure, which the two comparisons below could not do by themselves.
    SCOPED_TRACE(c.name);
    auto [full, empty] = c.run(c.full);
    // Fails on a lost key, a changed order or a reformatted value. A key the record does not know
    // is skipped in decoding, so it is missing from the output and is caught here as well.
    EXPECT_EQ(full, c.full);
    // Catches what the filled text cannot: whether an unset member is written as null, as an empty
    // value, or not at all.
    EXPECT_EQ(empty, c.empty);
  }
}

#undef USER_FULL
#undef USER_EMPTY
#undef ORG_FULL
#undef APP_FULL
#undef APP_EMPTY
#undef SOURCE_FULL
#undef SOURCE_EMPTY
#undef DEVICE_FULL
#undef DEVICE_EMPTY

}  // namespace
}  // namespace wire
