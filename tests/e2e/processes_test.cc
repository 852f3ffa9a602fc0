// The process and scaling commands against the fake API: ps, scale,
// containers, scaling, scaling-events and sizes, with exact output, errors
// and the request bodies (a member left out versus sent with 0).
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

using testlib::kNoOrg;
using testlib::UsageCase;

// One command that changes something: the words, the request it sends and
// what it prints from the server's answer ("" for an answer without body).
struct Change {
  // Must hold at least one word, since the failure trace reads args[0]. The words are passed
  // without the program's name, so the first is the command itself, such as "ps".
  std::vector<std::string> args;
  const char* method;
  const char* target;
  // Compared as text, not as parsed JSON, so the order of members, the spacing and the escapes all
  // count. "" means the request must carry no body, which differs from "{}", a JSON object with no
  // members.
  const char* body;
  // Also picks the status: "" makes the fake answer 204, anything else 200. It is dereferenced to
  // test for that, so it must not be null.
  const char* answer;
  const char* out;
};

// The fake server api_ comes from the base fixture and lasts for one test, so its request log
// grows with each command that test runs. Run uses the organisation acme unless a test gives
// another, which is why most targets start with /v1/orgs/acme.
class ProcessCommands : public testlib::CLITest {
 protected:
  // Runs each case: exactly one request, with its method, target and body,
  // and exactly its output.
  void ExpectChanges(std::span<const Change> cases) {
    for (const Change& c : cases) {
      // A table holds many cases in one test, so the trace is what tells a failure in one row from
      // the same failure in another.
      SCOPED_TRACE(c.args[0] + " " + c.method + " " + c.target + " " + c.body);
      // Set again for each case, because rows may share a target and still need different answers:
      // the first two ps set cases both PUT the worker process, but one answer says 1 replica and
      // the other 0.
      api_.OnJSON(c.method, c.target, *c.answer ? 200 : 204, c.answer);
      // Must be read before the command runs. The log is not cleared between cases, so the third
      // case starts with two requests already recorded, and the check for exactly one request has
      // to count from there.
      size_t before = api_.Requests().size();
      // Checks the output and the number of requests, then hands back the recorded request, so the
      // lines below can compare what was sent as well as what was printed.
      auto sent = ExpectOneRequest(Run(c.args), c.out, before);
      EXPECT_EQ(sent.method, c.method);
      EXPECT_EQ(sent.target, c.target);
      EXPECT_EQ(sent.body, c.body);
    }
  }
};

// ---- ps and scale ----

TEST_F(ProcessCommands, PsTableCutsLongCommandsAndNamesTheEntrypoint) {
  // worker's command is 44 bytes long and shown whole; clock's is 45 and cut.
  api_.OnJSON(
      "GET", "/v1/orgs/acme/apps/web/processes", 200,
      R"({"items":[{"name":"web","command":[],"replicas":2,"cpu_millicores":250,"memory_mib":512,"web":true},)"
      R"({"name":"worker","command":["bundle","exec","sidekiq","-q","default","-q","mailers","-c"],)"
      R"("replicas":1,"cpu_millicores":1000,"memory_mib":2048},)"
      R"({"name":"clock","command":["bundle","exec","sidekiq","-q","default","-q","mailers","-c5"],"replicas":0}]})");
  // The word after the app changes nothing in the request or the table. An empty command list
  // shows as the image entrypoint, and clock, whose answer has no size members, shows zeros. Its
  // 45-byte command keeps 43 bytes and gains an ellipsis, so it fills the same 44 columns as
  // worker's uncut one.
  auto sent =
      ExpectOneRequest(Run({"ps", "web", "ignored"}),
                       "PROCESS   REPLICAS   SIZE               COMMAND\n"
                       "web       2          250m / 512 MiB     (image entrypoint)\n"
                       "worker    1          1000m / 2048 MiB   bundle exec sidekiq -q default -q mailers -c\n"
                       "clock     0          0m / 0 MiB         bundle exec sidekiq -q default -q mailers -…\n");
  EXPECT_EQ(sent.method, "GET");
  // The extra word must not leak into the path either.
  EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/processes");
}

TEST_F(ProcessCommands, PsEmptyOrAsJSON) {
  // Answered only under beta, so the next command succeeds only if -o replaces the default
  // organisation acme.
  api_.OnJSON("GET", "/v1/orgs/beta/apps/web/processes", 200, R"({"items":[]})");
  // With no rows the headings still print, and each column shrinks to the width of its heading.
  ExpectOneRequest(Run({"ps", "web", "-o", "beta"}), "PROCESS   REPLICAS   SIZE   COMMAND\n");

  // Leaves out the command and the sizes and adds a member the client does not know, to show that
  // --json prints the client's own reading of the answer and not the server's text.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/processes", 200,
              R"({"items":[{"name":"web","replicas":2,"web":true,"extra":1}]})");
  // The absent command becomes null and the absent sizes 0, while "extra" is gone. The items are
  // printed as a bare list, without the "items" wrapper. The last argument is 1 because the beta
  // listing above is already in the log.
  ExpectOneRequest(Run({"ps", "web", "--json"}),
                   "[\n"
                   "  {\n"
                   "    \"name\": \"web\",\n"
                   "    \"command\": null,\n"
                   "    \"replicas\": 2,\n"
                   "    \"cpu_millicores\": 0,\n"
                   "    \"memory_mib\": 0,\n"
                   "    \"web\": true\n"
                   "  }\n"
                   "]\n",
                   1);
}

TEST_F(ProcessCommands, SubCommandsThatNameOneThing) {
  // The third case has no name in its answer, so the "w k" printed comes from the command line,
  // while the replica count 3 comes from the server. In the path the space in that name becomes
  // %20. The removals answer 204, so --json has nothing to encode and the plain sentence stays.
  // Both delete and remove work as other words for rm.
  const Change cases[] = {
      {{"ps", "set", "web", "worker", "--", "bundle", "exec", "sidekiq"},
       "PUT",
       "/v1/orgs/acme/apps/web/processes/worker",
       R"({"command":["bundle","exec","sidekiq"]})",
       R"({"name":"worker","command":["bundle","exec","sidekiq"],"replicas":1})",
       "web runs worker: bundle exec sidekiq\nReplicas: 1. Deploy or restart to roll it out.\n"},
      // No command: the image's entrypoint, and no command member at all.
      {{"ps", "set", "web", "worker"},
       "PUT",
       "/v1/orgs/acme/apps/web/processes/worker",
       "{}",
       R"({"name":"worker","replicas":0})",
       "web runs worker: \nReplicas: 0. Deploy or restart to roll it out.\n"},
      // Only the first `--` is dropped; the command may also start without one.
      {{"ps", "set", "web", "w k", "--", "--"},
       "PUT",
       "/v1/orgs/acme/apps/web/processes/w%20k",
       R"({"command":["--"]})",
       R"({"command":["--"],"replicas":3})",
       "web runs w k: --\nReplicas: 3. Deploy or restart to roll it out.\n"},
      {{"ps", "set", "web", "clock", "rake", "--", "x"},
       "PUT",
       "/v1/orgs/acme/apps/web/processes/clock",
       R"({"command":["rake","--","x"]})",
       R"({"command":["rake","--","x"],"replicas":1})",
       "web runs clock: rake -- x\nReplicas: 1. Deploy or restart to roll it out.\n"},
      {{"ps", "delete", "web", "worker", "--json"},
       "DELETE",
       "/v1/orgs/acme/apps/web/processes/worker",
       "",
       "",
       "Removed the worker process from web.\n"},
      {{"ps", "remove", "web", "worker"},
       "DELETE",
       "/v1/orgs/acme/apps/web/processes/worker",
       "",
       "",
       "Removed the worker process from web.\n"},
      {{"containers", "rm", "web", "migrate", "--json"},
       "DELETE",
       "/v1/orgs/acme/apps/web/containers/migrate",
       "",
       "",
       "Removed the migrate container from web's replica.\n"},
  };
  ExpectChanges(cases);
}

TEST_F(ProcessCommands, ScaleSendsOneEntryPerTrimmedNameAndShowsTheServersList) {
  // The answer differs from the request on purpose: clock is sent as -1 and answered as 1, and the
  // order is not alphabetical, so a table built from the arguments would fail.
  api_.OnJSON(
      "POST", "/v1/orgs/acme/apps/web/scale", 200,
      R"({"items":[{"name":"web","replicas":5},{"name":"worker","replicas":0},{"name":"clock","replicas":1}]})");
  // The blank and the tab around worker are trimmed. web is given twice and the later value wins,
  // so 2 is dropped and +5 is sent as 5. A negative count is accepted here and left for the server
  // to judge.
  auto sent = ExpectOneRequest(Run({"scale", "web", "web=2", " worker\t=0", "web=+5", "clock=-1"}),
                               "PROCESS   REPLICAS\n"
                               "web       5\n"
                               "worker    0\n"
                               "clock     1\n");
  EXPECT_EQ(sent.method, "POST");
  // The names go out sorted, clock before web before worker, whatever the order of the arguments.
  // The comparison is textual, so a change to that order breaks this line.
  EXPECT_EQ(sent.body, R"({"replicas":{"clock":-1,"web":5,"worker":0}})");
}

TEST_F(ProcessCommands, UsageAndParseErrorsComeBeforeAnyRequest) {
  const char* scaleUsage = "error: usage: tarvolin scale APP web=2 worker=3\n";
  // Each row holds the words, the organisation ("" for none) and the error. The rows fix an order:
  // missing words give the usage line even without an organisation, then the organisation is
  // required, and only then are the counts parsed. One bad pair refuses the whole command, as with
  // web=2 followed by worker. A blank before the number is refused, unlike one around a name.
  const UsageCase cases[] = {
      {{"ps"}, "", "error: usage: tarvolin ps APP\n"},
      {{"ps", "web"}, "", kNoOrg},
      {{"ps", "set", "web"}, "", "error: usage: tarvolin ps set APP NAME -- COMMAND [ARGS...]\n"},
      {{"ps", "set", "web", "worker", "--", "ls"}, "", kNoOrg},
      {{"ps", "delete", "web"}, "acme", "error: usage: tarvolin ps rm APP NAME\n"},
      {{"ps", "remove"}, "acme", "error: usage: tarvolin ps rm APP NAME\n"},
      {{"ps", "rm", "web", "worker"}, "", kNoOrg},
      {{"scale", "web"}, "", scaleUsage},
      {{"scale", "web", "web=2"}, "", kNoOrg},
      {{"scale", "web", "web"}, "acme", "error: \"web\" is not NAME=COUNT\n"},
      {{"scale", "web", "web=x"}, "acme", "error: \"x\" is not a number of replicas\n"},
      {{"scale", "web", "web= 2"}, "acme", "error: \" 2\" is not a number of replicas\n"},
      {{"scale", "web", "web=2", "worker"}, "acme", "error: \"worker\" is not NAME=COUNT\n"},
  };
  ExpectUsageErrors(cases);
}

TEST_F(ProcessCommands, APIErrorsPassThrough) {
  // A count of -1 passes the client's parsing, so this refusal can only come from the server. Just
  // its message is printed, without the code "invalid".
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/scale", 422,
              R"({"error":{"code":"invalid","message":"replicas must not be negative"}})");
  ExpectFailure(Run({"scale", "web", "web=-1"}), "error: replicas must not be negative\n");
}

// ---- containers ----

TEST_F(ProcessCommands, ContainersTable) {
  // The names at the limits are chosen by length: registry.example.com/envoy is exactly 26 bytes
  // and stays whole, while the one with a tag has 31 and keeps 25 plus the ellipsis. The yaml
  // command has 30 bytes and stays, and yaml2 makes it 31. "Init" with a capital has position 1
  // but shows no #1, as the role is matched by case. A container without an image is shown as
  // using the app's own.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/containers", 200, R"({"items":[
    {"name":"migrate","role":"init","position":2,"command":["rake","db:migrate"],"cpu_millicores":100,"memory_mib":128},
    {"name":"proxy","role":"sidecar","image":"registry.example.com/envoy:1.29",
     "command":["envoy","-c","/etc/envoy/envoy.yaml"],"env":{"A":"1"},"cpu_millicores":250,"memory_mib":64},
    {"name":"odd","role":"Init","position":1,"image":"registry.example.com/envoy",
     "command":["envoy","-c","/etc/envoy/envoy.yaml2"]}]})");
  // Images are cut past 26 bytes and commands past 30; only the role "init" shows a position.
  ExpectOneRequest(
      Run({"containers", "web"}),
      "CONTAINER   ROLE      SIZE             IMAGE                        COMMAND\n"
      "migrate     init #2   100m / 128 MiB   (the app's own)              rake db:migrate\n"
      "proxy       sidecar   250m / 64 MiB    registry.example.com/envo…   envoy -c /etc/envoy/envoy.yaml\n"
      "odd         Init      0m / 0 MiB       registry.example.com/envoy   envoy -c /etc/envoy/envoy.yam…\n");
}

TEST_F(ProcessCommands, ContainersSetSendsOnlyWhatWasGiven) {
  const Change cases[] = {
      // A zero is sent; what is not given is left out and the server's value shown.
      {{"containers", "set", "web", "migrate", "--role", "init", "--position", "0", "--", "rake", "db:migrate"},
       "PUT",
       "/v1/orgs/acme/apps/web/containers/migrate",
       R"({"role":"init","command":["rake","db:migrate"],"position":0})",
       R"({"name":"migrate","role":"init","position":0,"cpu_millicores":100})",
       "migrate runs before web starts, at position 0.\n"},
      {{"containers", "set", "web", "migrate", "--role=init", "rake"},
       "PUT",
       "/v1/orgs/acme/apps/web/containers/migrate",
       R"({"role":"init","command":["rake"]})",
       R"({"name":"migrate","role":"init","position":3})",
       "migrate runs before web starts, at position 3.\n"},
      {{"containers", "set", "web", "proxy", "--role", "sidecar", "--cpu", "250m", "--mem=0", "--env", "A=b=c",
        "--image", "envoy:1", "--env=B=<x>", "envoy", "-c", "x.yaml"},
       "PUT",
       "/v1/orgs/acme/apps/web/containers/proxy",
       R"({"role":"sidecar","command":["envoy","-c","x.yaml"],"image":"envoy:1","env":{"A":"b=c","B":"\u003cx\u003e"},)"
       R"("cpu_millicores":250,"memory_mib":0})",
       R"({"name":"proxy","role":"sidecar","cpu_millicores":250,"memory_mib":32})",
       "proxy runs beside web, at 250m / 32 MiB per replica.\n"},
      // --image is a global option: taken out even from among the command's words.
      {{"containers", "set", "web", "tail", "--role", "sidecar", "--", "tail", "--image", "busybox", "-f", "x"},
       "PUT",
       "/v1/orgs/acme/apps/web/containers/tail",
       R"({"role":"sidecar","command":["tail","-f","x"],"image":"busybox"})",
       R"({"name":"tail","role":"sidecar","cpu_millicores":50,"memory_mib":16})",
       "tail runs beside web, at 50m / 16 MiB per replica.\n"},
      // Any role text goes to the server, which judges it.
      {{"containers", "set", "web", "x", "--role", "helper", "--", "ls"},
       "PUT",
       "/v1/orgs/acme/apps/web/containers/x",
       R"({"role":"helper","command":["ls"]})",
       R"({"name":"x","role":"helper"})",
       "x runs beside web, at 0m / 0 MiB per replica.\n"},
      {{"containers", "set", "web", "x", "--role", "init", "--json", "--", "ls"},
       "PUT",
       "/v1/orgs/acme/apps/web/containers/x",
       R"({"role":"init","command":["ls"]})",
       R"({"name":"x","role":"init","command":["ls"],"position":1})",
       "{\n  \"name\": \"x\",\n  \"role\": \"init\",\n  \"command\": [\n    \"ls\"\n  ],\n"
       "  \"cpu_millicores\": 0,\n  \"memory_mib\": 0,\n  \"position\": 1\n}\n"},
  };
  ExpectChanges(cases);
}

TEST_F(ProcessCommands, ContainersSetChecksInAFixedOrder) {
  // Shared by two rows: --role= with an empty value is refused just like no --role at all.
  const char* role =
      "error: --role is required: init runs to completion before the application starts, sidecar runs beside it\n";
  // Expected both when no words follow the options and when a lone -- is followed by nothing. An
  // --image does not lift the need for a command.
  const char* command =
      "error: a container needs a command; without one it would run the image's entrypoint, which for the app's "
      "own image means a second copy of the application inside the replica\n";
  // The same words with --cpu lots appear twice, without and with an organisation, to show that
  // the organisation is checked before the options are read. The usage line comes even earlier, as
  // the row with only an app name has no organisation either.
  const UsageCase cases[] = {
      {{"containers"}, "acme", "error: usage: tarvolin containers APP\n"},
      {{"containers", "web"}, "", kNoOrg},
      {{"containers", "set", "web"},
       "",
       "error: usage: tarvolin containers set APP NAME --role init|sidecar [--image REF] [--cpu N] [--memory N] "
       "[--position N] [--env K=V] -- CMD [ARGS...]\n"},
      {{"containers", "set", "web", "x", "--cpu", "lots"}, "", kNoOrg},
      // A bad option before a missing role, a missing role before a missing command.
      {{"containers", "set", "web", "x", "--cpu", "lots"}, "acme", "error: \"lots\" is not a number of millicores\n"},
      {{"containers", "set", "web", "x", "--verbose", "1", "--", "ls"}, "acme", "error: unknown flag \"--verbose\"\n"},
      {{"containers", "set", "web", "x", "--role"}, "acme", "error: --role needs a value\n"},
      {{"containers", "set", "web", "x"}, "acme", role},
      {{"containers", "set", "web", "x", "--role=", "--", "ls"}, "acme", role},
      {{"containers", "set", "web", "x", "--role", "init", "--image", "alpine"}, "acme", command},
      {{"containers", "set", "web", "x", "--role", "init", "--"}, "acme", command},
      {{"containers", "delete", "web"}, "acme", "error: usage: tarvolin containers rm APP NAME\n"},
      {{"containers", "remove"}, "acme", "error: usage: tarvolin containers rm APP NAME\n"},
  };
  ExpectUsageErrors(cases);
}

// ---- scaling ----

TEST_F(ProcessCommands, ScalingShowsThePolicyLineByLine) {
  // The answer stands apart from the printed lines because some members have no line of their own,
  // such as scaled_at in the first case.
  struct Case {
    const char* name;
    const char* answer;
    const char* out;
  };
  // An absent bound is not the same as 0: explicit bounds of 0 and 0 print "0 to 0", while a
  // single bound prints nothing. Capacity works the other way, and a 0 hides its line. A missing
  // size shows as a dash, and a maximum rung without a minimum shows no sizes line.
  const Case cases[] = {
      {"everything",
       R"({"mode":"sondrel","min_replicas":1,"max_replicas":10,"size":"m","min_size":"xs","max_size":"xl",)"
       R"("replicas":3,"cpu_millicores":500,"memory_mib":1024,"capacity":120,"target_percent":70,"lead_seconds":30,)"
       R"("scaled_at":"2024-03-01T13:05:00Z"})",
       "mode      sondrel\n"
       "shape     3 × m (500m CPU, 1024 MiB)\n"
       "replicas  1 to 10\n"
       "sizes     xs to xl\n"
       "capacity  120 concurrent requests\n"
       "target    70%\n"
       "lead      30s ahead\n"},
      // One bound alone shows no replicas line; a minimum rung alone still shows its line.
      {"little", R"({"mode":"manual","min_replicas":1,"min_size":"xs","replicas":1,"capacity":0})",
       "mode      manual\n"
       "shape     1 × - (0m CPU, 0 MiB)\n"
       "sizes     xs to \n"},
      {"bounds of zero", R"({"mode":"cpu","min_replicas":0,"max_replicas":0,"max_size":"xl","size":"s"})",
       "mode      cpu\n"
       "shape     0 × s (0m CPU, 0 MiB)\n"
       "replicas  0 to 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.OnJSON("GET", "/v1/orgs/acme/apps/web/scaling", 200, c.answer);
    // Counted anew for each case, as the three policies are read from one target within a single
    // test and their requests pile up in one log.
    size_t before = api_.Requests().size();
    auto sent = ExpectOneRequest(Run({"scaling", "web"}), c.out, before);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/scaling");
  }
}

TEST_F(ProcessCommands, ScalingChangeSendsOnlyTheOptionsGiven) {
  // The percent sign and the seconds suffix are stripped, so 70% and 30s are sent as the numbers
  // 70 and 30, and --min 0 is sent rather than treated as unset. When --mode is repeated the last
  // one wins, so cpu then manual sends manual. With --json the bounds the server left out stay
  // out, while CPU and memory print as 0.
  const Change cases[] = {
      {{"scaling", "web", "--target", "70%", "--min", "0", "--mode", "cpu", "--lead", "30s", "--size", "m"},
       "PUT",
       "/v1/orgs/acme/apps/web/scaling",
       R"({"mode":"cpu","min_replicas":0,"size":"m","target_percent":70,"lead_seconds":30})",
       R"({"mode":"cpu","min_replicas":0,"max_replicas":4,"size":"m","replicas":2,)"
       R"("cpu_millicores":500,"memory_mib":1024,)"
       R"("target_percent":70,"lead_seconds":30})",
       "mode      cpu\n"
       "shape     2 × m (500m CPU, 1024 MiB)\n"
       "replicas  0 to 4\n"
       "target    70%\n"
       "lead      30s ahead\n"},
      {{"scaling", "web", "--mode", "cpu", "--mode", "manual", "--json"},
       "PUT",
       "/v1/orgs/acme/apps/web/scaling",
       R"({"mode":"manual"})",
       R"({"mode":"manual","replicas":1,"extra":true})",
       "{\n  \"mode\": \"manual\",\n  \"replicas\": 1,\n  \"cpu_millicores\": 0,\n  \"memory_mib\": 0\n}\n"},
  };
  ExpectChanges(cases);
}

TEST_F(ProcessCommands, ScalingErrorsComeBeforeAnyRequest) {
  // Options here are read in pairs of name and value, so a stray word such as sondrel is reported
  // as lacking a value, and the joined form --mode=cpu, which containers set accepts for its own
  // options, is an unknown flag. That error comes before the complaint about a missing --mode.
  // Only one percent sign is allowed, so 70%% is refused.
  const UsageCase cases[] = {
      {{"scaling"},
       "",
       "error: usage: tarvolin scaling APP [--mode manual|cpu|sondrel] [--min N] [--max N] [--min-size RUNG] "
       "[--max-size RUNG] [--target PCT]\n"},
      {{"scaling", "web"}, "", kNoOrg},
      {{"scaling", "web", "--min", "1"}, "", kNoOrg},
      {{"scaling", "web", "--min", "1"}, "acme", "error: --mode is required when changing scaling\n"},
      {{"scaling", "web", "sondrel"}, "acme", "error: sondrel needs a value\n"},
      {{"scaling", "web", "--mode", "cpu", "--max"}, "acme", "error: --max needs a value\n"},
      {{"scaling", "web", "--mode=cpu", "--min", "1"}, "acme", "error: unknown flag \"--mode=cpu\"\n"},
      {{"scaling", "web", "--mode", "cpu", "--target", "70%%"}, "acme", "error: \"70%%\" is not a percentage\n"},
      {{"scaling", "web", "--max", "many", "--mode", "cpu"}, "acme", "error: \"many\" is not a number of replicas\n"},
  };
  ExpectUsageErrors(cases);
}

TEST_F(ProcessCommands, ScalingEventsInLocalTime) {
  // The two times use both spellings of UTC, Z and +00:00, and fall in winter and in summer, so a
  // fixed offset could not give both expected results.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/scaling/events", 200, R"({"events":[
    {"created_at":"2024-03-01T13:05:00Z","move":"out","from_size":"s","to_size":"s","from_replicas":1,"to_replicas":3,
     "demand":2.5,"capacity":1.0,"disruptive":false,"reason":"demand above 70% of capacity"},
    {"created_at":"2024-07-01T23:30:59+00:00","move":"up","from_size":"","to_size":"m",
     "from_replicas":3,"to_replicas":3,"reason":"memory"}]})");
  // The expected zone is one hour ahead in March, so 13:05 becomes 14:05, and two hours ahead in
  // July, so 23:30:59 becomes 01:30 on the next day, with the seconds cut and not rounded. An
  // empty from_size leaves the replica count and the sign with no rung after them. Demand and
  // capacity are not in the table.
  auto sent = ExpectOneRequest(Run({"scaling-events", "web", "extra"}),
                               "WHEN               MOVE   FROM    TO      WHY\n"
                               "2024-03-01 14:05   out    1 × s   3 × s   demand above 70% of capacity\n"
                               "2024-07-02 01:30   up     3 ×     3 × m   memory\n");
  EXPECT_EQ(sent.target, "/v1/orgs/acme/apps/web/scaling/events");

  // The same empty answer serves both commands below, which must differ: people get a sentence,
  // while --json still gives a list that a script can parse.
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/scaling/events", 200, R"({"events":[]})");
  ExpectOneRequest(Run({"scaling-events", "web"}), "web has not been resized.\n", 1);
  // Two requests are in the log by now, one from the table and one from the empty history.
  ExpectOneRequest(Run({"scaling-events", "web", "--json"}), "[]\n", 2);

  // As elsewhere, the missing app is reported before the missing organisation.
  ExpectUsageErrors(std::vector<UsageCase>{{{"scaling-events"}, "", "error: usage: tarvolin scaling-events APP\n"},
                                           {{"scaling-events", "web"}, "", kNoOrg}});
}

TEST_F(ProcessCommands, SizesNeedNoOrganisation) {
  api_.OnJSON("GET", "/v1/catalog/sizes", 200, R"({"sizes":[
    {"name":"xs","cpu_millicores":250,"memory_mib":256,"concurrency":10},
    {"name":"xl","cpu_millicores":4000,"memory_mib":8192,"concurrency":400}]})");
  // The "" runs the command without an organisation, which other commands refuse. It works here
  // because the catalogue's path names none. The extra word is ignored.
  auto sent = ExpectOneRequest(Run({"sizes", "whatever"}, ""),
                               "SIZE   CPU     MEMORY     CONCURRENCY\n"
                               "xs     250m    256 MiB    10\n"
                               "xl     4000m   8192 MiB   400\n");
  EXPECT_EQ(sent.target, "/v1/catalog/sizes");

  api_.OnJSON("GET", "/v1/catalog/sizes", 200, R"({"sizes":[]})");
  // An empty catalogue prints its headings, unlike an empty scaling history, which prints a
  // sentence.
  ExpectOneRequest(Run({"sizes"}, ""), "SIZE   CPU   MEMORY   CONCURRENCY\n", 1);
}

}  // namespace
