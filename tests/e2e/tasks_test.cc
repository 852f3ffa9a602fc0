// The task commands against the fake API: run and its watcher, tasks,
// release-command, schedule, and one task found again (task show, output and
// watch), with exact output on both streams, the exit status and the
// requests sent; interrupts during the watch end it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

using namespace std::chrono_literals;
using testlib::kNoOrg;
using testlib::RunResult;
using testlib::UsageCase;

// The path of the task collection: a POST here starts a task and a GET lists them. kTask and
// kOutput below carry the same id as kStarted, and the three must agree, because the binary builds
// its poll and output requests from the id it gets back from the POST, and the tests answer just
// those two paths.
constexpr char kTasks[] = "/v1/orgs/acme/apps/web/tasks";
constexpr char kTask[] = "/v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef";
constexpr char kOutput[] = "/v1/orgs/acme/apps/web/tasks/tsk_0123456789abcdef/logs";
constexpr char kSchedules[] = "/v1/orgs/acme/apps/web/schedules";
// The task every test starts, shown as "tsk_01234567…".
constexpr char kStarted[] = R"({"id":"tsk_0123456789abcdef","kind":"one-off","status":"queued"})";

// Builds the JSON of the test task in a given status. `more` is pasted in unescaped straight after
// the status's closing quote, so it must be empty or start with a comma: task("failed",
// R"(,"exit_code":1)") ends in "status":"failed","exit_code":1}. The command is fixed, which is
// why the outputs built from a poll show rake db:migrate whatever words the test ran.
std::string task(const std::string& status, const std::string& more = "") {
  return R"({"id":"tsk_0123456789abcdef","kind":"one-off","command":["rake","db:migrate"],"status":")" + status +
         "\"" + more + "}";
}

// Gives the task tests two ways to script the fake API beyond single answers: a sequence of poll
// answers and the stored output. The tests count on a later registration for the same method and
// path replacing the earlier one, so a loop can register anew in each turn, while the log of
// requests goes on growing over the whole test.
class TaskCommands : public testlib::CLITest {
 protected:
  // Answers each poll of the task with the next of `answers`, the last one
  // from then on.
  void ServePolls(std::vector<std::string> answers) {
    // The handler runs long after this method has returned, so the counter is held through a
    // shared pointer copied into the closure; an atomic cannot itself be copied. Each call to
    // ServePolls makes a new counter, so registering again starts from the first answer.
    auto polls = std::make_shared<std::atomic<size_t>>(0);
    api_.On("GET", kTask, [polls, answers](const httplib::Request&, httplib::Response& res) {
      // fetch_add returns the count before the addition, and min holds it at the last index: with
      // three answers, polls one to five get answers 0, 1, 2, 2, 2. `answers` must hold at least
      // one entry, since size() - 1 on an empty vector wraps round to a huge index.
      res.set_content(answers[std::min(polls->fetch_add(1), answers.size() - 1)], "application/json");
    });
  }
  // Registers the text as it stands, so that a test can check that escape sequences and newlines
  // reach standard output unchanged. The watcher asks for it just when the ended task says
  // has_output, so a test whose task lacks that field needs no call to this.
  void ServeOutput(const std::string& text) { api_.OnJSON("GET", kOutput, 200, text, {}); }
};

// ---- run and the watcher ----

TEST_F(TaskCommands, RunReportsEachStatusThenPrintsTheOutput) {
  api_.OnJSON("POST", kTasks, 201, kStarted);
  // Three different statuses give three report lines. The last one ends the watch, and its
  // has_output is what leads to the request for the output.
  ServePolls({task("queued"), task("running"), task("succeeded", R"(,"exit_code":0,"has_output":true)")});
  ServeOutput("== migrating\n\x1b[32mdone\x1b[0m\n");
  auto r = Run({"run", "web", "--", "rake", "db:migrate"});
  EXPECT_EQ(r.status, 0);
  // Progress goes to standard error and the command's own bytes to standard output, so piping the
  // output on gives just what the command wrote. The id is cut to its first 12 characters and "…".
  EXPECT_EQ(r.err, "Running rake db:migrate on web (tsk_01234567…)\n  queued\n  running\n  succeeded\n");
  EXPECT_EQ(r.out, "== migrating\n\x1b[32mdone\x1b[0m\n");  // byte for byte, colours kept
  // The whole sequence is compared, so one poll too many after "succeeded", or the output fetched
  // before the task has ended, fails here even though both streams would look right.
  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{"POST /v1/orgs/acme/apps/web/tasks", std::string("GET ") + kTask,
                                                    std::string("GET ") + kTask, std::string("GET ") + kTask,
                                                    std::string("GET ") + kOutput}));
  // The "--" between the app and the command belongs to the command line and is not sent.
  EXPECT_EQ(api_.Requests().at(0).body, R"({"command":["rake","db:migrate"]})");
}

TEST_F(TaskCommands, AnEndedTaskBecomesTheResult) {
  struct Case {
    const char* name;
    std::string answer;
    int output_status;  // 0: no output request expected
    int status;
    const char* out;
    const char* err;
  };
  // What the user is told comes from the ended task. Its "error" text is used if it has one,
  // otherwise "the command" and the status word, as in "the command cancelled". An output request
  // that is refused changes nothing: the succeeded task still exits 0 with no error line, and the
  // failed one still reports OOM.
  const Case cases[] = {
      {"failed with the task's error", task("failed", R"(,"exit_code":3,"error":"exit status 3","has_output":true)"),
       200, 1, "boom\n", "  failed\nerror: exit status 3\n"},
      {"failed without an error", task("failed", R"(,"exit_code":1)"), 0, 1, "",
       "  failed\nerror: the command failed\n"},
      {"cancelled", task("cancelled"), 0, 1, "", "  cancelled\nerror: the command cancelled\n"},
      {"output refused", task("succeeded", R"(,"has_output":true)"), 500, 0, "", "  succeeded\n"},
      {"output refused, failed", task("failed", R"(,"has_output":true,"error":"OOM")"), 404, 1, "",
       "  failed\nerror: OOM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.OnJSON("POST", kTasks, 201, kStarted);
    // With a single answer the first poll already finds the task ended, so each case makes exactly
    // one poll, which the count of requests below relies on.
    ServePolls({c.answer});
    // Cases that expect no output request still get an answer registered, a 500. Should the
    // request be made after all, the count at the end of the turn gives it away.
    api_.OnJSON("GET", kOutput, c.output_status ? c.output_status : 500, c.output_status == 200 ? "boom\n" : "{}");
    size_t before = api_.Requests().size();
    auto r = Run({"run", "web", "rake", "db:migrate"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, std::string("Running rake db:migrate on web (tsk_01234567…)\n") + c.err);
    // The log holds the requests of the earlier turns too, so the difference is what counts: the
    // POST and one poll make 2, and fetching the output makes 3.
    EXPECT_EQ(api_.Requests().size(), before + (c.output_status ? 3 : 2)) << "output only when the task has some";
  }
}

TEST_F(TaskCommands, RunJSONAndNoWait) {
  // --json alone prints the created task and waits for nothing.
  api_.OnJSON("POST", kTasks, 201, kStarted);
  // kStarted holds just an id, a kind and a status. The other fields are printed all the same,
  // with the value they have when absent: null for the command, the exit code and the two end
  // times, empty strings, 0, false, and the year 1 for created_at.
  auto sent = ExpectOneRequest(Run({"run", "--json", "web", "rake"}),
                               "{\n  \"id\": \"tsk_0123456789abcdef\",\n  \"deployment_id\": \"\",\n"
                               "  \"kind\": \"one-off\",\n  \"command\": null,\n  \"image\": \"\",\n"
                               "  \"status\": \"queued\",\n  \"exit_code\": null,\n  \"error\": \"\",\n"
                               "  \"has_output\": false,\n  \"timeout_seconds\": 0,\n"
                               "  \"created_at\": \"0001-01-01T00:00:00Z\",\n  \"started_at\": null,\n"
                               "  \"finished_at\": null\n}\n");
  EXPECT_EQ(sent.body, R"({"command":["rake"]})");

  // --no-wait says what started and returns, with or without --json.
  for (const char* json : {"--no-wait", "--json"}) {
    // The loop word is added to a fixed --no-wait, so the first turn passes --no-wait twice, which
    // is the same as once, and the second passes it together with --json.
    SCOPED_TRACE(json);
    size_t before = api_.Requests().size();
    auto r = Run({"run", "web", "--no-wait", json, "--", "sh", "-c", "echo hi"});
    EXPECT_EQ(r.status, 0);
    // With --json the created task on standard output takes the place of the "Running" line, and
    // standard error stays empty. The command in that line is its words joined by spaces without
    // quotes, so "echo hi", a single argument, cannot be told from two.
    if (std::string(json) == "--json") {
      EXPECT_TRUE(r.out.starts_with("{\n  \"id\": \"tsk_0123456789abcdef\"")) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Running sh -c echo hi on web (tsk_01234567…)\n");
    }
    // One more request is the POST alone: there has been no poll, although no answer for one is
    // registered in this test either.
    EXPECT_EQ(api_.Requests().size(), before + 1);
  }
}

TEST_F(TaskCommands, RunJSONWaitPrintsTheOutputThenTheFinalTaskAndSucceedsEvenWhenItFailed) {
  api_.OnJSON("POST", kTasks, 201, kStarted);
  // The two pieces are joined by the compiler into one run of fields, so the comma at the end of
  // the first is needed. "node" is a field the printed task does not have; it is dropped without
  // an error.
  ServePolls({task("failed", R"(,"exit_code":3,"error":"exit status 3","has_output":true,)"
                             R"("started_at":"2024-03-01T13:05:00Z","node":{"name":"n1"})")});
  ServeOutput("partial\n");
  auto r = Run({"run", "web", "--json", "-w", "--", "rake", "db:migrate"});
  // With --json the exit status says whether the watch worked, and the task's own failure is left
  // to "status" and "exit_code" in the printed object. For the same reason standard error ends
  // with the status line and has no "error:" line.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Running rake db:migrate on web (tsk_01234567…)\n  failed\n");
  // The object comes from the last poll and not from the answer to the POST: it has the command,
  // the exit code 3 and started_at, which kStarted lacks. The stored output stands before it on
  // the same stream, so the whole of standard output is not one JSON document.
  EXPECT_EQ(r.out,
            "partial\n"
            "{\n"
            "  \"id\": \"tsk_0123456789abcdef\",\n"
            "  \"deployment_id\": \"\",\n"
            "  \"kind\": \"one-off\",\n"
            "  \"command\": [\n"
            "    \"rake\",\n"
            "    \"db:migrate\"\n"
            "  ],\n"
            "  \"image\": \"\",\n"
            "  \"status\": \"failed\",\n"
            "  \"exit_code\": 3,\n"
            "  \"error\": \"exit status 3\",\n"
            "  \"has_output\": true,\n"
            "  \"timeout_seconds\": 0,\n"
            "  \"created_at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"started_at\": \"2024-03-01T13:05:00Z\",\n"
            "  \"finished_at\": null\n"
            "}\n");
}

TEST_F(TaskCommands, RunTakesOneLeadingDoubleDashAndLeavesOptionsToTheScanner) {
  struct Case {
    std::vector<std::string> args;
    const char* target;
    const char* body;
    const char* err;
  };
  const Case cases[] = {
      {{"run", "web", "--", "--", "--no-wait"}, kTasks, R"({"command":["--"]})", "Running -- on web (tsk_01234567…)\n"},
      {{"run", "web", "rake", "--", "x", "--no-wait"},
       kTasks,
       R"({"command":["rake","--","x"]})",
       "Running rake -- x on web (tsk_01234567…)\n"},
      // An option after -- is still the program's own, and never reaches the task.
      {{"run", "web", "--", "rake", "--org", "other", "--no-wait"},
       "/v1/orgs/other/apps/web/tasks",
       R"({"command":["rake"]})",
       "Running rake on web (tsk_01234567…)\n"},
      {{"run", "we b", "a\x1b[2J", "--no-wait"},
       "/v1/orgs/acme/apps/we%20b/tasks",
       R"({"command":["a\u001b[2J"]})",
       "Running a\\x1b[2J on we b (tsk_01234567…)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    api_.OnJSON("POST", c.target, 201, kStarted);
    size_t before = api_.Requests().size();
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    auto reqs = api_.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    // The target is compared as well as the body, because --org shows nowhere else: it changes the
    // organisation in the path and leaves no trace in the command.
    EXPECT_EQ(reqs.back().target, c.target);
    EXPECT_EQ(reqs.back().body, c.body);
  }
}

TEST_F(TaskCommands, RunUsageAndAPIErrors) {
  const std::string usage = "error: usage: tarvolin run APP COMMAND [ARGS...]\n";
  // The second field is the organisation in force. The first case has neither words nor an
  // organisation and still gets the usage text, so the words are checked first; a complete command
  // without an organisation gets kNoOrg.
  const UsageCase cases[] = {
      {{"run"}, "", usage},
      {{"run", "web"}, "acme", usage},
      {{"run", "web", "--"}, "acme", usage},
      {{"run", "web", "rake"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);

  // A refused POST leaves the server's message as the one line on standard error. The "Running"
  // line needs the id of a created task, so it does not come before the error.
  api_.OnJSON("POST", kTasks, 404, R"({"error":{"code":"not_found","message":"no such app"}})");
  ExpectFailure(Run({"run", "web", "rake"}), "error: no such app\n");

  // A poll that fails while nobody interrupted is the result.
  api_.OnJSON("POST", kTasks, 201, kStarted);
  // Here the task has been created, so the "Running" line is already out when the poll fails. The
  // poll's error then decides the exit status, though the task itself may well go on.
  api_.OnJSON("GET", kTask, 500, R"({"error":{"code":"internal","message":"database is down"}})");
  auto r = Run({"run", "web", "rake"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Running rake on web (tsk_01234567…)\nerror: database is down\n");
}

// An interrupt during a poll that the server holds open: the request ends at
// once and the task is left running.
TEST_F(TaskCommands, InterruptDuringAPollStopsWatchingAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    auto entered = std::make_shared<std::promise<void>>();
    // This promise holds the server's answer back until the process has gone. The handler keeps a
    // shared future of it, since a plain future cannot be copied into the closure, and each held
    // request can wait on the same one.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto once = std::make_shared<std::atomic<bool>>(false);
    api_.OnJSON("POST", kTasks, 201, kStarted);
    api_.On("GET", kTask, [=](const httplib::Request&, httplib::Response& res) {
      // A promise can be fulfilled once and throws the second time, so a second poll, should there
      // be one, must not get to set_value. exchange returns the earlier value, which is false for
      // the first caller alone.
      if (!once->exchange(true)) entered->set_value();
      // The wait is longer than the 5s given to the process below, so the poll's answer cannot be
      // what lets it end. The limit also keeps a server thread from being held for good.
      released.wait_for(10s);
      res.set_content(task("succeeded"), "application/json");
    });
    size_t before = api_.Requests().size();

    testlib::Process p({"run", "web", "rake"}, Signed());
    // The signal may be sent only once the handler has been entered. Sent earlier it could arrive
    // while the process is still starting or sending the POST, and the test would say nothing
    // about an interrupt during a poll.
    bool held = entered->get_future().wait_for(10s) == std::future_status::ready;
    ASSERT_TRUE(held) << "the first poll never reached the server";
    auto start = std::chrono::steady_clock::now();
    p.Signal(sig);
    RunResult r = p.Wait(5s);
    auto took = std::chrono::steady_clock::now() - start;
    // The poll is released after Wait has returned. Released any sooner, the answer "succeeded"
    // could reach the watcher and end it in the ordinary way, and the time measured would prove
    // nothing.
    release->set_value();

    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Running rake on web (tsk_01234567…)\n"
              "\nStopped watching. The command is still running: tarvolin tasks web\n");
    // The server is still holding the poll at this point, so an end within half a second means
    // that the watcher broke the request off and did not wait for its answer.
    EXPECT_LT(took, 500ms);
    // The two are the POST and the one held poll. Exit status 0 goes with this: stopping the watch
    // is not a failure of the task.
    EXPECT_EQ(api_.Requests().size(), before + 2) << "nothing is sent to stop or cancel the task";
  }
}

// An interrupt in the pause between two polls, through `schedule run` and
// `task watch`, which share the watcher. The report line of `schedule run`
// is flushed to standard output only when the first status goes to
// standard error, so seeing it means the first poll is done and the pause
// has begun; `task watch` shows the status itself.
TEST_F(TaskCommands, InterruptBetweenPollsStopsWatchingAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // on standard output once the pause has begun
    std::vector<std::string> calls;
  };
  const std::string report = "Running \"nightly\" on web now (task tsk_01234567…). Its timetable is unchanged.\n";
  const Case cases[] = {
      {{"schedule", "run", "web", "nightly"},
       report,
       {"POST /v1/orgs/acme/apps/web/schedules/nightly/run", std::string("GET ") + kTask}},
      {{"task", "watch", "web", "tsk_0123456789abcdef"}, "", {std::string("GET ") + kTask}},
  };
  api_.OnJSON("POST", std::string(kSchedules) + "/nightly/run", 201, kStarted);
  // The task stays "running" for as long as it is asked about, so the watch cannot end by itself
  // and the interrupt is the one thing that ends it. Repeated polls with the same status add no
  // further line, and the expected text has "  running" once.
  ServePolls({task("running")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    size_t before = api_.Requests().size();
    testlib::Process p(c.args, Signed());
    // An empty `shown` marks the command that has no report line, and its status line on standard
    // error is awaited instead. Interrupting before either text has appeared would hit the first
    // poll, which the test above covers.
    ASSERT_TRUE(c.shown.empty() ? p.WaitForStderr("  running\n", 10s) : p.WaitForStdout(c.shown, 10s));
    auto [r, took] = p.Interrupt(5s);

    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.shown);
    EXPECT_EQ(r.err, "  running\n\nStopped watching. The command is still running: tarvolin tasks web\n");
    EXPECT_LT(took, 500ms);
    std::vector<std::string> calls = api_.Calls();
    // Calls() goes back to the start of the test, so the part from `before` on belongs to this
    // turn. It must hold a single GET: the pause was cut short, with no further poll made on the
    // way out.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
  }
}

// ---- tasks ----

TEST_F(TaskCommands, TasksTable) {
  // The rows cover the edges of each column. An id of 12 characters such as tsk_12345678 is shown
  // whole, and the longer one is cut to 12 and "…". A null exit code and a missing start time show
  // as "—". Times are turned into the local zone, so 13:05Z in March becomes 14:05 CET, and the
  // half second of the July time is dropped.
  api_.OnJSON("GET", kTasks, 200, R"({"items":[
    {"id":"tsk_0123456789abcdef","kind":"one-off","command":["bin/migrate","--all-tenants","--batch-size","5"],
     "status":"succeeded","exit_code":0,"started_at":"2024-03-01T13:05:00Z"},
    {"id":"tsk_12345678","kind":"release","command":["bin/migrate","--all-tenants","--batch-size","50"],
     "status":"failed","exit_code":3,"started_at":"2024-07-01T09:30:00.5+02:00"},
    {"id":"tsk_x","kind":"scheduled","command":["sh","-c","echo \u001b[2J"],"status":"queued","exit_code":null}]})");
  // A command of 40 bytes is shown whole, one of 41 cut to 39 and "…".
  const std::string shown =
      "TASK            STATUS      EXIT   KIND        COMMAND                                    STARTED\n"
      "tsk_01234567…   succeeded   0      one-off     bin/migrate --all-tenants --batch-size 5   01 Mar 24 14:05 CET\n"
      "tsk_12345678    failed      3      release     bin/migrate --all-tenants --batch-size …   01 Jul 24 09:30 CEST\n"
      "tsk_x           queued      —      scheduled   sh -c echo \\x1b[2J                         —\n";
  auto sent = ExpectOneRequest(Run({"tasks", "web", "ignored"}), shown);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, kTasks);
}

TEST_F(TaskCommands, TasksEmptyJSONAndErrors) {
  api_.OnJSON("GET", kTasks, 200, R"({"items":[]})");
  ExpectOneRequest(Run({"tasks", "web"}), "No commands have been run on web.\n");
  // The last argument is the number of requests already in the log, here the one made by the run
  // before. An empty list is a sentence for people but stays a list under --json, so a script can
  // read it without a special case.
  ExpectOneRequest(Run({"tasks", "web", "--json"}), "[]\n", 1);
  api_.OnJSON("GET", kTasks, 200, R"({"items":[{"id":"t1","status":"running","exit_code":null}]})");
  // The option works before the command word as well as after it.
  ExpectOneRequest(Run({"--json", "tasks", "web"}),
                   "[\n  {\n    \"id\": \"t1\",\n    \"deployment_id\": \"\",\n    \"kind\": \"\",\n"
                   "    \"command\": null,\n    \"image\": \"\",\n    \"status\": \"running\",\n"
                   "    \"exit_code\": null,\n    \"error\": \"\",\n    \"has_output\": false,\n"
                   "    \"timeout_seconds\": 0,\n    \"created_at\": \"0001-01-01T00:00:00Z\",\n"
                   "    \"started_at\": null,\n    \"finished_at\": null\n  }\n]\n",
                   2);

  const UsageCase cases[] = {
      {{"tasks"}, "", "error: usage: tarvolin tasks APP\n"},
      {{"tasks", "web"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
  api_.OnJSON("GET", kTasks, 403, R"({"error":{"code":"forbidden","message":"not a member"}})");
  ExpectFailure(Run({"tasks", "web"}), "error: not a member\n");
}

// The listing is read task by task. Null items are no tasks; an answer that
// goes wrong part-way prints nothing of a short listing (it is held until
// read whole), while a long one has gone out in part and says so.
TEST_F(TaskCommands, TasksListingReadTaskByTask) {
  api_.OnJSON("GET", kTasks, 200, R"({"items":null})");
  ExpectOneRequest(Run({"tasks", "web"}), "No commands have been run on web.\n");
  // The server's null is printed as null and not as "[]", so under --json the two answers stay
  // apart, although the table has the same sentence for both.
  ExpectOneRequest(Run({"tasks", "web", "--json"}), "null\n", 1);

  // The exit code is a string where a number belongs, so decoding stops at this task. In the short
  // list a good task stands on either side of it, and neither is shown.
  const std::string bad = R"({"id":"t9","exit_code":"3"})";
  const std::string why = "decoding the response from GET " + std::string(kTasks) +
                          ": json: cannot unmarshal string into field \"items.exit_code\" of type int64\n";
  api_.OnJSON("GET", kTasks, 200, R"({"items":[{"id":"t1","status":"running"},)" + bad + R"(,{"id":"t3"}]})");
  ExpectFailure(Run({"tasks", "web"}), "error: " + why);
  ExpectFailure(Run({"tasks", "web", "--json"}), "error: " + why);

  std::string items;
  // Each item ends in a comma so that `bad` can follow as the last one. The number is chosen by
  // the size of the output: 4000 tasks at some 300 bytes each print as more than the 1 MiB that
  // the test below wants to see written.
  for (int i = 0; i < 4000; i++) items += R"({"id":"tsk_)" + std::to_string(i) + R"(","status":"succeeded"},)";
  api_.OnJSON("GET", kTasks, 200, R"({"items":[)" + items + bad + "]}");
  auto r = Run({"tasks", "web", "--json"});
  EXPECT_EQ(r.status, 1);
  // The prefix tells the reader that what came out on standard output is part of a list and, with
  // no closing bracket, cannot be parsed.
  EXPECT_EQ(r.err, "error: output is incomplete: " + why);
  EXPECT_EQ(r.out.rfind("[\n  {\n    \"id\": \"tsk_0\",\n", 0), 0u);
  EXPECT_GT(r.out.size(), size_t{1} << 20);
  // Task 3999 is the last good one, right before the bad one. It had been read but was still
  // waiting to be written when decoding failed, and what waits is dropped.
  EXPECT_EQ(r.out.find("tsk_3999"), std::string::npos) << "written in pieces, the last not yet";
  // The table for the same long answer fails with the plain message, without the prefix about
  // incomplete output: column widths depend on all the rows, so no row goes out before the last
  // has been read.
  ExpectFailure(Run({"tasks", "web"}), "error: " + why);
}

// ---- release-command ----

TEST_F(TaskCommands, ReleaseCommandSetsAndClears) {
  constexpr char kPath[] = "/v1/orgs/acme/apps/web/release-command";
  struct Case {
    std::vector<std::string> args;
    const char* body;
    const char* out;
  };
  // In the sentence the words are joined by spaces first and then quoted as one string, with the
  // inner quotes escaped, while the body keeps them as separate elements. With --json the answer
  // is printed as an app, and the fields that {"slug":"web"} leaves out appear empty, false or 0.
  const Case cases[] = {
      {{"release-command", "web", "--", "rake", "db:migrate"},
       R"({"command":["rake","db:migrate"]})",
       "web now runs \"rake db:migrate\" before each release. A failure blocks the release.\n"},
      {{"release-command", "web", "say", "\"hi\""},
       R"({"command":["say","\"hi\""]})",
       "web now runs \"say \\\"hi\\\"\" before each release. A failure blocks the release.\n"},
      // Words beside --clear are ignored.
      {{"release-command", "--clear", "web", "rake", "db:migrate"},
       R"({"command":[]})",
       "Cleared the release command on web. Deploys are no longer gated.\n"},
      {{"release-command", "web", "--clear"},
       R"({"command":[]})",
       "Cleared the release command on web. Deploys are no longer gated.\n"},
      {{"release-command", "web", "--json", "--", "rake"},
       R"({"command":["rake"]})",
       "{\n  \"id\": \"\",\n  \"slug\": \"web\",\n  \"name\": \"\",\n  \"hostname\": \"\",\n"
       "  \"desired_state\": \"\",\n  \"observed_state\": \"\",\n  \"message\": \"\",\n  \"settled\": false,\n"
       "  \"replicas\": 0,\n  \"container_port\": 0,\n  \"cpu_millicores\": 0,\n  \"memory_mib\": 0\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    api_.OnJSON("PUT", kPath, 200, R"({"slug":"web"})");
    size_t before = api_.Requests().size();
    // `before` is passed on because each turn adds a request to the same log, and the check is for
    // one more than that.
    auto sent = ExpectOneRequest(Run(c.args), c.out, before);
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, kPath);
    EXPECT_EQ(sent.body, c.body);
  }
}

// Removing the gate takes --clear: an app with no command words (a command
// held in a shell variable that came out empty, say) is a usage error, not a
// silent clear.
TEST_F(TaskCommands, ReleaseCommandWithoutCommandWordsClears) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"release-command", "web"},
                                               std::vector<std::string>{"release-command", "web", "--"}}) {
    api_.OnJSON("PUT", "/v1/orgs/acme/apps/web/release-command", 200, R"({"slug":"web"})");
    size_t before = api_.Requests().size();
    auto sent =
        ExpectOneRequest(Run(args), "Cleared the release command on web. Deploys are no longer gated.\n", before);
    EXPECT_EQ(sent.body, R"({"command":[]})");
  }
}

TEST_F(TaskCommands, ReleaseCommandUsage) {
  const std::string usage = "error: usage: tarvolin release-command APP COMMAND [ARGS...] | --clear APP\n";
  // --clear does not stand in for the app: alone it is a usage error. With an app named, setting
  // and clearing both need an organisation.
  const UsageCase cases[] = {
      {{"release-command"}, "", usage},
      {{"release-command", "--clear"}, "acme", usage},
      {{"release-command", "web", "rake"}, "", kNoOrg},
      {{"release-command", "web", "--clear"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
}

// ---- schedule ----

TEST_F(TaskCommands, ScheduleListShowsStatesTimesAndLastErrors) {
  // The four schedules cover the ways a state is chosen. Not enabled gives "paused", even with a
  // last error, as for sync; enabled with a last error gives "skipped"; enabled without one gives
  // "active". The errors themselves follow the table, one for each schedule that has one, paused
  // or not, in the order of the list.
  api_.OnJSON("GET", kSchedules, 200, R"({"items":[
    {"name":"nightly","schedule":"0 2 * * *","timezone":"Europe/Berlin","command":["rake","reports:nightly"],
     "enabled":true,"next_run_at":"2024-03-02T01:00:00Z"},
    {"name":"sync","schedule":"@hourly","command":["bin/sync","--all","--since","yesterday"],
     "enabled":false,"next_run_at":"2024-07-01T10:00:00+02:00","last_error":"image not found"},
    {"name":"report","schedule":"*/5 * * * *","timezone":"UTC","command":["bin/report","--all","--since","yesterd1"],
     "enabled":true,"next_run_at":"2024-07-01T08:05:00Z","last_error":"previous run still going"},
    {"name":"idle","schedule":"@daily","command":["true"],"enabled":false,"next_run_at":"2024-12-31T23:00:00Z"}]})");
  // A command of 32 bytes is shown whole, one of 33 cut to 31 and "…".
  const std::string shown =
      "NAME      SCHEDULE      TZ              NEXT RUN               STATE     COMMAND\n"
      "nightly   0 2 * * *     Europe/Berlin   02 Mar 24 02:00 CET    active    rake reports:nightly\n"
      "sync      @hourly                       01 Jul 24 10:00 CEST   paused    bin/sync --all --since yesterday\n"
      "report    */5 * * * *   UTC             01 Jul 24 10:05 CEST   skipped   bin/report --all --since yester…\n"
      "idle      @daily                        01 Jan 25 00:00 CET    paused    true\n"
      "\nsync: image not found\n"
      "\nreport: previous run still going\n";
  auto sent = ExpectOneRequest(Run({"schedule", "list", "web"}), shown);
  EXPECT_EQ(sent.target, kSchedules);
}

TEST_F(TaskCommands, ScheduleListEmptyAndJSON) {
  api_.OnJSON("GET", kSchedules, 200, R"({"items":[]})");
  // ls is the same command as list, and a word after the app is ignored.
  ExpectOneRequest(Run({"schedule", "ls", "web", "more"}), "web has no scheduled commands.\n");
  api_.OnJSON("GET", kSchedules, 200, R"({"items":null})");
  ExpectOneRequest(Run({"schedule", "list", "web", "--json"}), "null\n", 1);
  ExpectUsageErrors(std::vector<UsageCase>{{{"schedule", "list"}, "", "error: usage: tarvolin schedule list APP\n"},
                                           {{"schedule", "ls", "web"}, "", kNoOrg}});
}

TEST_F(TaskCommands, ScheduleAddSendsTheTimetableAsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* body;
    const char* out;
  };
  // One answer serves all the cases, which shows that the next run is the server's and is not
  // worked out locally: the timetable "every day" prints the same time as "0 2 * * *". 01:00Z is
  // 02:00 CET, followed by the zone in brackets as the server gave it.
  const char* answer = R"({"name":"nightly","next_run_at":"2024-03-02T01:00:00Z","timezone":"Europe/Berlin"})";
  // The cases pair up spellings: add and create, --tz and --timezone, a value as the next word or
  // after "=". In the second case --at and its value are taken out from among the command words,
  // and the later "--" stays in as an argument.
  const Case cases[] = {
      {{"schedule", "add", "web", "nightly", "--at", "0 2 * * *", "--tz", "Europe/Berlin", "--overrun", "skip", "--",
        "rake", "reports"},
       R"({"name":"nightly","schedule":"0 2 * * *","timezone":"Europe/Berlin","command":["rake","reports"],)"
       R"("overrun":"skip"})",
       "Scheduled \"nightly\" on web: rake reports\nNext run: Sat, 02 Mar 2024 02:00:00 CET (Europe/Berlin)\n"},
      // Options may stand among the command words, after --; an empty zone
      // and rule are left out; no local check of the timetable.
      {{"schedule", "create", "web", "nightly", "--", "rake", "--at", "every day", "--", "x"},
       R"({"name":"nightly","schedule":"every day","command":["rake","--","x"]})",
       "Scheduled \"nightly\" on web: rake -- x\nNext run: Sat, 02 Mar 2024 02:00:00 CET (Europe/Berlin)\n"},
      {{"schedule", "add", "web", "nightly", "rake", "--timezone=Asia/Tokyo", "--at=@daily", "--json"},
       R"({"name":"nightly","schedule":"@daily","timezone":"Asia/Tokyo","command":["rake"]})",
       "{\n  \"id\": \"\",\n  \"app_id\": \"\",\n  \"name\": \"nightly\",\n  \"schedule\": \"\",\n"
       "  \"timezone\": \"Europe/Berlin\",\n  \"command\": null,\n  \"timeout_seconds\": 0,\n  \"enabled\": false,\n"
       "  \"overrun\": \"\",\n  \"next_run_at\": \"2024-03-02T01:00:00Z\",\n  \"last_run_at\": null,\n"
       "  \"last_task_id\": \"\",\n  \"last_error\": \"\",\n  \"created_at\": \"0001-01-01T00:00:00Z\",\n"
       "  \"updated_at\": \"0001-01-01T00:00:00Z\"\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    api_.OnJSON("POST", kSchedules, 201, answer);
    size_t before = api_.Requests().size();
    auto sent = ExpectOneRequest(Run(c.args), c.out, before);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, c.body);
  }
  // An answer with "fields" has each field's name and text added after the message, so "schedule"
  // in the expected line is the name of the field.
  api_.OnJSON(
      "POST", kSchedules, 422,
      R"({"error":{"code":"invalid","message":"invalid schedule","fields":{"schedule":"not a cron expression"}}})");
  ExpectFailure(Run({"schedule", "add", "web", "n", "--at", "x", "rake"}),
                "error: invalid schedule: schedule not a cron expression\n");
}

// Usage, then the organisation, then --at, then the command: each check
// stops before the next and before any request.
TEST_F(TaskCommands, ScheduleAddChecksInOrder) {
  const std::string usage = "error: usage: tarvolin schedule add APP NAME --at \"0 2 * * *\" -- CMD [ARGS...]\n";
  const std::string at = "error: a schedule needs --at, for example --at \"0 2 * * *\" or --at @daily\n";
  const std::string cmd = "error: a schedule needs a command to run\n";
  // Each case lacks the thing it is refused for, and mostly later things too, which is what shows
  // the order. "add web nightly" without an organisation also has no --at and no command, and gets
  // kNoOrg; with acme it gets the --at error. An empty --at= counts as none. In the last case --at
  // is read as an option even after "--", so no word is left for the command.
  const UsageCase cases[] = {
      {{"schedule", "add", "web"}, "", usage},
      {{"schedule", "create", "--at", "@daily", "web"}, "acme", usage},
      {{"schedule", "add", "web", "nightly"}, "", kNoOrg},
      {{"schedule", "add", "web", "nightly", "rake"}, "acme", at},
      {{"schedule", "add", "web", "nightly", "--at="}, "acme", at},
      {{"schedule", "add", "web", "nightly"}, "acme", at},
      {{"schedule", "create", "web", "nightly", "--at", "@daily"}, "acme", cmd},
      {{"schedule", "add", "web", "nightly", "--", "--at", "@daily"}, "acme", cmd},
  };
  ExpectUsageErrors(cases);
}

TEST_F(TaskCommands, ScheduleRun) {
  // The space in the schedule's name is escaped in the path but printed as it is in the report
  // line.
  const std::string path = std::string(kSchedules) + "/night%20ly/run";
  api_.OnJSON("POST", path, 201, kStarted);
  // --json prints the started run and watches nothing, --wait or not.
  auto sent = ExpectOneRequest(Run({"schedule", "run", "web", "night ly", "--json", "--wait"}),
                               "{\n  \"id\": \"tsk_0123456789abcdef\",\n  \"deployment_id\": \"\",\n"
                               "  \"kind\": \"one-off\",\n  \"command\": null,\n  \"image\": \"\",\n"
                               "  \"status\": \"queued\",\n  \"exit_code\": null,\n  \"error\": \"\",\n"
                               "  \"has_output\": false,\n  \"timeout_seconds\": 0,\n"
                               "  \"created_at\": \"0001-01-01T00:00:00Z\",\n  \"started_at\": null,\n"
                               "  \"finished_at\": null\n}\n");
  EXPECT_EQ(sent.target, path);
  const std::string line = "Running \"night ly\" on web now (task tsk_01234567…). Its timetable is unchanged.\n";
  // The report line goes to standard output here, whereas run writes its "Running" line to
  // standard error. ExpectOneRequest also makes sure that --no-wait polls nothing.
  ExpectOneRequest(Run({"schedule", "run", "web", "night ly", "--no-wait"}), line, 1);

  // Watched: the output after the line, the final status as the result.
  ServePolls({task("failed", R"(,"has_output":true,"error":"exit status 2")")});
  ServeOutput("no reports today\n");
  auto r = Run({"schedule", "run", "web", "night ly"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, line + "no reports today\n");
  EXPECT_EQ(r.err, "  failed\nerror: exit status 2\n");

  const UsageCase cases[] = {
      {{"schedule", "run", "web"}, "", "error: usage: tarvolin schedule run APP NAME\n"},
      {{"schedule", "run", "web", "nightly"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
}

TEST_F(TaskCommands, SchedulePauseResumeAndRemove) {
  const std::string path = std::string(kSchedules) + "/nightly";
  // The answer says enabled for pause as well. The sentence follows the command that was given, so
  // it reads "Paused" all the same, while --json prints the answer as it came, with "enabled":
  // true.
  const char* answer = R"({"name":"nightly","enabled":true,"next_run_at":"2024-07-01T00:00:00Z"})";
  struct Case {
    std::vector<std::string> args;
    const char* method;
    const char* body;
    const char* out;
  };
  // An option that resume has no use for, --disable, leaves the body at enabled true. The next run
  // has no zone in brackets because this answer names none. The three words for removal send the
  // same DELETE, and --json makes no difference to them, as a 204 has no object to print.
  const Case cases[] = {
      {{"schedule", "pause", "web", "nightly"},
       "PATCH",
       R"({"enabled":false})",
       "Paused \"nightly\" on web. It will not run until resumed.\n"},
      {{"schedule", "resume", "web", "nightly", "--disable"},
       "PATCH",
       R"({"enabled":true})",
       "Resumed \"nightly\" on web. Next run: Mon, 01 Jul 2024 02:00:00 CEST\n"},
      {{"schedule", "pause", "web", "nightly", "--json"},
       "PATCH",
       R"({"enabled":false})",
       "{\n  \"id\": \"\",\n  \"app_id\": \"\",\n  \"name\": \"nightly\",\n  \"schedule\": \"\",\n"
       "  \"timezone\": \"\",\n  \"command\": null,\n  \"timeout_seconds\": 0,\n  \"enabled\": true,\n"
       "  \"overrun\": \"\",\n  \"next_run_at\": \"2024-07-01T00:00:00Z\",\n  \"last_run_at\": null,\n"
       "  \"last_task_id\": \"\",\n  \"last_error\": \"\",\n  \"created_at\": \"0001-01-01T00:00:00Z\",\n"
       "  \"updated_at\": \"0001-01-01T00:00:00Z\"\n}\n"},
      {{"schedule", "rm", "web", "nightly"}, "DELETE", "", "Removed the schedule \"nightly\" from web.\n"},
      {{"schedule", "remove", "web", "nightly"}, "DELETE", "", "Removed the schedule \"nightly\" from web.\n"},
      {{"schedule", "delete", "web", "nightly", "--json"},
       "DELETE",
       "",
       "Removed the schedule \"nightly\" from web.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // c.method is a pointer to characters, so the std::string on the other side is needed for the
    // text to be compared and not the addresses.
    const bool removal = c.method == std::string("DELETE");
    api_.OnJSON(c.method, path, removal ? 204 : 200, removal ? "" : answer);
    size_t before = api_.Requests().size();
    auto sent = ExpectOneRequest(Run(c.args), c.out, before);
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, path);
    EXPECT_EQ(sent.body, c.body);
  }
  api_.OnJSON("DELETE", path, 404, R"({"error":{"code":"not_found","message":"no such schedule"}})");
  ExpectFailure(Run({"schedule", "rm", "web", "nightly"}), "error: no such schedule\n");
}

TEST_F(TaskCommands, ScheduleUsageAndUnknownWords) {
  const std::string rm = "error: usage: tarvolin schedule rm APP NAME\n";
  const std::string pause = "error: usage: tarvolin schedule pause|resume APP NAME\n";
  // The word after "schedule" is looked at before the app and the organisation, so "schedule web"
  // is an unknown command, and case matters. The other spellings of rm all get the usage text of
  // rm, and pause and resume share one.
  const UsageCase cases[] = {
      {{"schedule"}, "", "error: usage: tarvolin schedule list|add|run|pause|resume|rm APP [NAME]\n"},
      {{"schedule", "web"}, "", "error: unknown schedule command \"web\"\n"},
      {{"schedule", "LIST", "web"}, "acme", "error: unknown schedule command \"LIST\"\n"},
      {{"schedule", "rm", "web"}, "acme", rm},
      {{"schedule", "remove", "web"}, "acme", rm},
      {{"schedule", "delete"}, "", rm},
      {{"schedule", "delete", "web", "nightly"}, "", kNoOrg},
      {{"schedule", "pause", "web"}, "acme", pause},
      {{"schedule", "resume"}, "", pause},
      {{"schedule", "resume", "web", "nightly"}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
}

// ---- task and watch task: a task found again ----

class TaskAgain : public TaskCommands {
 protected:
  // Runs the signed-in binary with detailed exit codes turned on through the environment. Where
  // Run gives a plain 1, the tests expect 4 for something not found and 7 for work that failed or
  // was cancelled. It makes its requests anew, so a test must look at the calls of an earlier run
  // before calling this.
  RunResult Detailed(const std::vector<std::string>& args) {
    testlib::RunOptions o = Signed();
    o.env = {{"TARVOLIN_EXIT_CODES", "detailed"}};
    return testlib::Run(args, o);
  }
  // The calls made after the first `before`, as "METHOD target". `before` is the size of
  // api_.Requests() taken ahead of the run; it must not be greater than the number of calls, or
  // the range to erase runs past the end.
  std::vector<std::string> CallsSince(size_t before) const {
    std::vector<std::string> calls = api_.Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    return calls;
  }
  // The full id, as a user has to type it. It must match the end of kTask, where the answers are
  // registered.
  static constexpr char kID[] = "tsk_0123456789abcdef";
};

TEST_F(TaskAgain, UsageAndUnknownWords) {
  // Missing words are reported before a missing organisation, and an unknown word before either.
  // "watch task" has a usage line in its own spelling although it does the same as "task watch".
  const UsageCase cases[] = {
      {{"task"}, "", "error: usage: tarvolin task show|output|watch APP TASK\n"},
      {{"task", "web", kID}, "acme", "error: unknown task command \"web\"\n"},
      {{"task", "Show", "web", kID}, "acme", "error: unknown task command \"Show\"\n"},
      {{"task", "show", "web"}, "", "error: usage: tarvolin task show APP TASK\n"},
      {{"task", "output", "web"}, "acme", "error: usage: tarvolin task output APP TASK\n"},
      {{"task", "watch"}, "acme", "error: usage: tarvolin task watch APP TASK\n"},
      {{"watch", "task", "web"}, "acme", "error: usage: tarvolin watch task APP TASK\n"},
      {{"task", "show", "web", kID}, "", kNoOrg},
      {{"watch", "task", "web", kID}, "", kNoOrg},
  };
  ExpectUsageErrors(cases);
}

TEST_F(TaskAgain, ShowReportsOneTask) {
  struct Case {
    const char* name;
    std::string answer;
    std::string out;
  };
  // Values the task lacks show as "—", but the error line is left out altogether when there is no
  // error, as for the running task. Times are in the local zone with the day of the week: 08:00Z
  // in July is 10:00 CEST. The last case has an escape character in the server's text, which is
  // written out as \x1b so that the terminal does not act on it.
  const Case cases[] = {
      {"running", task("running", R"(,"started_at":"2024-03-01T13:05:00Z")"),
       "tsk_0123456789abcdef\n"
       "  status    running\n"
       "  exit      —\n"
       "  kind      one-off\n"
       "  command   rake db:migrate\n"
       "  started   Fri, 01 Mar 2024 14:05:00 CET\n"
       "  finished  —\n"},
      {"failed",
       task("failed", R"(,"exit_code":3,"error":"exit status 3","started_at":"2024-07-01T08:00:00Z",)"
                      R"("finished_at":"2024-07-01T08:01:30Z")"),
       "tsk_0123456789abcdef\n"
       "  status    failed\n"
       "  exit      3\n"
       "  kind      one-off\n"
       "  command   rake db:migrate\n"
       "  started   Mon, 01 Jul 2024 10:00:00 CEST\n"
       "  finished  Mon, 01 Jul 2024 10:01:30 CEST\n"
       "  error     exit status 3\n"},
      {"sparse, with a server's control characters",
       R"({"id":"tsk_0123456789abcdef","status":"queued","error":"\u001b[2Jgone"})",
       "tsk_0123456789abcdef\n"
       "  status    queued\n"
       "  exit      —\n"
       "  kind      —\n"
       "  command   —\n"
       "  started   —\n"
       "  finished  —\n"
       "  error     \\x1b[2Jgone\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.OnJSON("GET", kTask, 200, c.answer);
    size_t before = api_.Requests().size();
    auto sent = ExpectOneRequest(Run({"task", "show", "web", kID, "ignored"}), c.out, before);
    EXPECT_EQ(sent.target, kTask);
  }

  api_.OnJSON("GET", kTask, 200, task("succeeded", R"(,"exit_code":0)"));
  size_t before = api_.Requests().size();
  ExpectOneRequest(Run({"task", "show", "web", kID, "--json"}),
                   "{\n  \"id\": \"tsk_0123456789abcdef\",\n  \"deployment_id\": \"\",\n  \"kind\": \"one-off\",\n"
                   "  \"command\": [\n    \"rake\",\n    \"db:migrate\"\n  ],\n  \"image\": \"\",\n"
                   "  \"status\": \"succeeded\",\n  \"exit_code\": 0,\n  \"error\": \"\",\n  \"has_output\": false,\n"
                   "  \"timeout_seconds\": 0,\n  \"created_at\": \"0001-01-01T00:00:00Z\",\n"
                   "  \"started_at\": null,\n  \"finished_at\": null\n}\n",
                   before);
}

// An unknown id is the server's 404 for each of the task's words.
TEST_F(TaskAgain, AnUnknownTaskIsTheServersNotFound) {
  const std::string path = std::string(kTasks) + "/tsk_nope";
  api_.OnJSON("GET", path, 404, R"({"error":{"code":"not_found","message":"no task \"tsk_nope\" on web"}})");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"task", "show"}, {"task", "output"}, {"task", "watch"}, {"watch", "task"}}) {
    SCOPED_TRACE(words[1]);
    std::vector<std::string> args = words;
    args.insert(args.end(), {"web", "tsk_nope"});
    size_t before = api_.Requests().size();
    ExpectFailure(Run(args), "error: no task \"tsk_nope\" on web\n");
    // One request in all: output does not go on to ask for the logs, and the two watch spellings
    // do not poll again after a 404. This has to come before Detailed, which adds another request
    // to the log.
    EXPECT_EQ(CallsSince(before), std::vector<std::string>{"GET " + path});
    EXPECT_EQ(Detailed(args).status, 4);
  }
}

TEST_F(TaskAgain, OutputCopiesTheStoredOutputOfAnEndedTask) {
  struct Case {
    const char* name;
    std::string answer;
    int output_status;  // 0: no output request expected
    int status;
    std::string out, err;
  };
  // The exit status is that of the copying and not of the task, so a failed task whose output
  // could be read gives 0. A refused output request is an error here, while run passes over it.
  // For a running task has_output is not enough: nothing is fetched, and the message gives the
  // command to watch it with.
  const Case cases[] = {
      {"succeeded", task("succeeded", R"(,"has_output":true)"), 200, 0, "== migrating\n\x1b[32mdone\x1b[0m\n", ""},
      {"failed", task("failed", R"(,"has_output":true,"error":"exit status 3")"), 200, 0,
       "== migrating\n\x1b[32mdone\x1b[0m\n", ""},
      {"without output", task("succeeded"), 0, 0, "", ""},
      {"output refused", task("cancelled", R"(,"has_output":true)"), 500, 1, "", "error: database is down\n"},
      {"still running", task("running", R"(,"has_output":true)"), 0, 1, "",
       "error: task tsk_0123456789abcdef has not ended (it is running); watch it: tarvolin task watch web "
       "tsk_0123456789abcdef\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.OnJSON("GET", kTask, 200, c.answer);
    if (c.output_status == 200) {
      ServeOutput("== migrating\n\x1b[32mdone\x1b[0m\n");
    } else {
      // Cases that should make no output request get the refusal as well, so a stray request would
      // show both in the error text and in the list of calls.
      api_.OnJSON("GET", kOutput, 500, R"({"error":{"code":"internal","message":"database is down"}})");
    }
    size_t before = api_.Requests().size();
    RunResult r = Run({"task", "output", "web", kID});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);  // byte for byte, colours kept
    EXPECT_EQ(r.err, c.err);
    // The status is asked for first in each case, since whether to ask for the output depends on
    // the task having ended and having some.
    std::vector<std::string> want = {std::string("GET ") + kTask};
    if (c.output_status != 0) want.push_back(std::string("GET ") + kOutput);
    EXPECT_EQ(CallsSince(before), want);
  }
}

TEST_F(TaskAgain, WatchIsRunsWatchFromTheCurrentStatus) {
  // The watch begins with a task that is already running, so there is no "queued" line, and no
  // "Running" line either, as nothing was started. The calls below are polls and the output,
  // without a POST.
  ServePolls({task("running"), task("succeeded", R"(,"exit_code":0,"has_output":true)")});
  ServeOutput("migrated\n");
  RunResult r = Run({"task", "watch", "web", kID});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "  running\n  succeeded\n");
  EXPECT_EQ(r.out, "migrated\n");
  EXPECT_EQ(api_.Calls(), (std::vector<std::string>{std::string("GET ") + kTask, std::string("GET ") + kTask,
                                                    std::string("GET ") + kOutput}));
}

// Work that has ended already is reported at once, with run's outcome; the
// two spellings are one command.
TEST_F(TaskAgain, WatchOfEndedWork) {
  struct Case {
    const char* name;
    std::string answer;
    int status, detailed;
    std::string out, err;
  };
  // The fourth value is the exit status with detailed codes: failed and cancelled work both turn
  // from 1 into 7, and success stays 0. The cancelled task has no output, so "done" is not printed
  // for it although the answer is registered.
  const Case cases[] = {
      {"succeeded", task("succeeded", R"(,"has_output":true)"), 0, 0, "done\n", "  succeeded\n"},
      {"failed", task("failed", R"(,"exit_code":3,"error":"exit status 3","has_output":true)"), 1, 7, "done\n",
       "  failed\nerror: exit status 3\n"},
      {"cancelled", task("cancelled"), 1, 7, "", "  cancelled\nerror: the command cancelled\n"},
  };
  ServeOutput("done\n");
  for (const Case& c : cases) {
    // A fixed answer and not a sequence, because each case runs the binary four times, twice for
    // each spelling, and each run must find the task ended at its first poll.
    api_.OnJSON("GET", kTask, 200, c.answer);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"task", "watch", "web", kID},
                                                 std::vector<std::string>{"watch", "task", "web", kID}}) {
      SCOPED_TRACE(std::string(c.name) + " " + args[0]);
      RunResult r = Run(args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(Detailed(args).status, c.detailed);
    }
  }
  // --json prints the final task, and succeeds whatever it ended with.
  api_.OnJSON("GET", kTask, 200, task("failed", R"(,"exit_code":3)"));
  RunResult r = Run({"watch", "task", "web", kID, "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "  failed\n");
  EXPECT_TRUE(r.out.starts_with("{\n  \"id\": \"tsk_0123456789abcdef\",\n")) << r.out;
}

}  // namespace
