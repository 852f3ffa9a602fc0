// One-off commands, the release command and schedules, with the real client
// against the sandbox.
#include <regex>

#include "fixture.h"
#include "support/time.h"

namespace sandbox {
namespace {

// Follows commands through the three ways they start: by hand, before a release and from a
// schedule. All three need a release of the app and end up in the same task list, told apart by
// their kind. Each test starts with an app that has none, so the refusals that depend on this come
// before its first deploy. Where a state takes time to arrive, the test repeats a listing until it
// shows, and only then goes on.
class Tasks : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
  }
};

TEST_F(Tasks, RunWatchAndList) {
  // Must come before the deploy below, which gives the app its first release.
  Fails({"run", "web", "--", "echo", "hi"}, "error: web has no release to run the command in; deploy it first\n");
  EXPECT_EQ(Ok({"deploy", "web", "--image", "registry.example/web:1"}), "Released v1 of web.\n");

  // The sandbox never runs a command: echo, false and sleep are played out.
  testlib::RunResult ok = Run({"run", "web", "--", "echo", "hello", "world"});
  EXPECT_EQ(ok.status, 0);
  // The command's own output goes to standard output and the progress to standard error, so the
  // two are checked apart.
  EXPECT_EQ(ok.out, "hello world\n");
  // A short command can pass through pending and running before the client looks, so those two
  // lines may be absent. The final state must be there, and the match has to cover the whole text.
  static const std::regex kWatched(
      "Running echo hello world on web \\(<id>…\\)\n(  pending\n)?(  running\n)?  succeeded\n");
  EXPECT_TRUE(std::regex_match(Masked(ok.err), kWatched)) << ok.err;

  // Here the command follows the app without "--", and its failure becomes the client's own
  // non-zero status.
  testlib::RunResult failed = Run({"run", "web", "false"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  static const std::regex kFailed(
      "Running false on web \\(<id>…\\)\n(  pending\n)?(  running\n)?  failed\n"
      "error: the command exited with status 1\n");
  EXPECT_TRUE(std::regex_match(Masked(failed.err), kFailed)) << failed.err;

  // Status 0 here means only that the task was started; the client does not wait for its 30
  // seconds.
  testlib::RunResult bg = Run({"run", "web", "--no-wait", "--", "sleep", "30"});
  EXPECT_EQ(bg.status, 0);
  EXPECT_EQ(Masked(bg.err), "Running sleep 30 on web (<id>…)\n");
  // Waits for the sleeping task to leave pending. The newest task is first, and one that still
  // runs has a dash in place of an exit status.
  EXPECT_EQ(Masked(RunUntil({"tasks", "web"}, "running")),
            "TASK  STATUS  EXIT  KIND  COMMAND  STARTED\n"
            "<id>…  running  —  one-off  sleep 30  <time>\n"
            "<id>…  failed  1  one-off  false  <time>\n"
            "<id>…  succeeded  0  one-off  echo hello world  <time>\n");
}

// A new release takes over only when its command has succeeded; until then, and after a failure,
// the one before it stays active.
TEST_F(Tasks, TheReleaseCommandGatesReleases) {
  Ok({"deploy", "web", "--image", "registry.example/web:1"});
  // "sleep 8" holds the release back long enough to look at it.
  EXPECT_EQ(Ok({"release-command", "web", "--", "sleep", "8"}),
            "web now runs \"sleep 8\" before each release. A failure blocks the release.\n");
  // Returns while the command still runs, so the next lines can see v2 releasing and v1 still
  // active.
  Ok({"deploy", "web", "--image", "registry.example/web:2"});
  EXPECT_EQ(Masked(Ok({"releases", "web"})),
            "VERSION  STATUS  IMAGE  CREATED  ID\n"
            "v2  releasing  sha256:<d>…  <time>  <id>…\n"
            "v1  active  sha256:<d>…  <time>  <id>…\n");
  // One release may wait at a time. The refused deploy uses up no version number: the next one
  // accepted is v3.
  Fails({"deploy", "web", "--image", "registry.example/web:3"},
        "error: v2 is still waiting for its release command; try again when it is done\n");
  // Without this wait the deploy below would be refused like the one above.
  RunUntil({"releases", "web"}, "v2  active");

  Ok({"release-command", "web", "--", "false"});
  Ok({"deploy", "web", "--image", "registry.example/web:3"});
  // v3 failed, so v2 keeps serving. v1 was superseded earlier, when v2 became active.
  EXPECT_EQ(Masked(RunUntil({"releases", "web"}, "failed")),
            "VERSION  STATUS  IMAGE  CREATED  ID\n"
            "v3  failed  sha256:<d>…  <time>  <id>…\n"
            "v2  active  sha256:<d>…  <time>  <id>…\n"
            "v1  superseded  sha256:<d>…  <time>  <id>…\n");
  // The table has no room for the reason of a failure; the JSON carries it.
  EXPECT_NE(Ok({"releases", "web", "--json"})
                .find(R"("error": "the release command failed: the command exited with status 1")"),
            std::string::npos);
  // Two tasks for three releases: v1 was deployed before there was a release command, and the
  // refused deploy started none.
  EXPECT_EQ(Masked(Ok({"tasks", "web"})),
            "TASK  STATUS  EXIT  KIND  COMMAND  STARTED\n"
            "<id>…  failed  1  release  false  <time>\n"
            "<id>…  succeeded  0  release  sleep 8  <time>\n");
  EXPECT_EQ(Ok({"release-command", "web", "--clear"}),
            "Cleared the release command on web. Deploys are no longer gated.\n");
}

// Covers the life of a schedule from adding to removing. The order matters: running it by hand is
// refused before the deploy and accepted after it.
TEST_F(Tasks, Schedules) {
  testlib::RunResult added = Run(
      {"schedule", "add", "web", "nightly", "--at", "0 2 * * *", "--tz", "Europe/Berlin", "--", "rake", "cleanup"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(Masked(added.out), "Scheduled \"nightly\" on web: rake cleanup\nNext run: <date> (Europe/Berlin)\n");
  Ok({"schedule", "add", "web", "weekly", "--at", "@weekly", "--", "rake", "report"});

  // The next run is the next 02:00 in Berlin, whatever the season.
  std::string json = Ok({"schedule", "list", "web", "--json"});
  std::smatch m;
  // Berlin is at +01:00 in winter and +02:00 in summer, and both match. The match points into the
  // JSON text, which must stay unchanged until its last use near the end of the test.
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"re("next_run_at": "([^"]+T02:00:00\+0[12]:00)")re"))) << json;
  auto next = support::ParseRFC3339(m[1].str());
  ASSERT_TRUE(next.has_value());
  // Compared in seconds since the epoch, so the offset in the text makes no difference.
  int64_t ahead = next->unix_seconds - support::Now().unix_seconds;
  EXPECT_GT(ahead, 0);
  EXPECT_LE(ahead, 24 * 3600);

  // Without a time zone a schedule runs in UTC.
  EXPECT_EQ(Masked(Ok({"schedule", "list", "web"})),
            "NAME  SCHEDULE  TZ  NEXT RUN  STATE  COMMAND\n"
            "nightly  0 2 * * *  Europe/Berlin  <time>  active  rake cleanup\n"
            "weekly  @weekly  UTC  <time>  active  rake report\n");

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  // The rows hold only in this state of the app: "nightly" is taken, and there is no release yet
  // to run it in. The name "x" can be used again and again because no row succeeds in adding it.
  // "0 0 30 2 *" has each field within its range but asks for 30 February.
  const Bad bad[] = {
      {{"schedule", "add", "web", "x", "--at", "61 * * * *", "--", "true"},
       "error: validation failed: schedule minute: 61 is not between 0 and 59\n"},
      {{"schedule", "add", "web", "x", "--at", "@daily", "--tz", "Mars/Base", "--", "true"},
       "error: validation failed: timezone unknown time zone \"Mars/Base\"\n"},
      {{"schedule", "add", "web", "x", "--at", "0 0 30 2 *", "--", "true"},
       "error: validation failed: schedule names no date the calendar has\n"},
      {{"schedule", "add", "web", "x", "--at", "@daily", "--overrun", "later", "--", "true"},
       "error: validation failed: overrun must be skip or allow\n"},
      {{"schedule", "add", "web", "nightly", "--at", "@daily", "--", "true"},
       "error: validation failed: name is taken on web\n"},
      {{"schedule", "run", "web", "nightly"}, "error: web has no release to run the command in; deploy it first\n"},
      {{"schedule", "pause", "web", "nope"}, "error: no schedule called \"nope\" on web\n"},
  };
  for (const Bad& b : bad) Fails(b.args, b.err);

  EXPECT_EQ(Ok({"schedule", "pause", "web", "nightly"}),
            "Paused \"nightly\" on web. It will not run until resumed.\n");
  // Resuming sets a next run again; the check near the end finds it at the same time as before the
  // pause.
  EXPECT_EQ(Masked(Ok({"schedule", "resume", "web", "nightly"})), "Resumed \"nightly\" on web. Next run: <date>\n");

  // From here on there is a release, so the run refused in the table above goes through.
  Ok({"deploy", "web", "--image", "registry.example/web:1"});
  testlib::RunResult run = Run({"schedule", "run", "web", "nightly"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Masked(run.out),
            "Running \"nightly\" on web now (task <id>…). Its timetable is unchanged.\n"
            "(the sandbox did not run \"rake cleanup\"; on an installation its output would be here)\n");
  // The full time captured at the start is still in the listing, so neither the pause nor the run
  // by hand moved it.
  EXPECT_NE(Ok({"schedule", "list", "web", "--json"}).find(m[1].str()), std::string::npos)
      << "the next run stays where it was";
  EXPECT_EQ(Ok({"schedule", "rm", "web", "weekly"}), "Removed the schedule \"weekly\" from web.\n");
}

// Moves the due times in the saved state instead of waiting for them. The three commands stand for
// a run that succeeds, one that goes on and one that fails.
TEST_F(Tasks, SchedulesRunWhenTheyComeDue) {
  Ok({"deploy", "web", "--image", "registry.example/web:1"});
  // Yearly, so that only the runs made due below happen during the test.
  Ok({"schedule", "add", "web", "tick", "--at", "@yearly", "--", "echo", "tick"});
  // An hour outlasts the test, so this task is still running when the list is read.
  Ok({"schedule", "add", "web", "slow", "--at", "@yearly", "--", "sleep", "3600"});
  // A status other than 1, so that the error below can be traced to this command.
  Ok({"schedule", "add", "web", "boom", "--at", "@yearly", "--", "exit", "3"});
  // Adding a schedule runs nothing by itself, so the tasks seen later come from the due times
  // alone.
  EXPECT_EQ(Ok({"tasks", "web"}), "No commands have been run on web.\n");

  // Pretend the sandbox was stopped for a while: every run came due long ago.
  server_->Stop();
  // Read after the stop, so that the server cannot save over the edited file; the new due times
  // count once it starts again.
  std::string state = testlib::ReadFile(state_);
  // Replaces every match, so all three schedules come due at once.
  state = std::regex_replace(state, std::regex(R"re("next_run_at": "[^"]+")re"),
                             R"("next_run_at": "2020-01-01T00:00:00Z")");
  testlib::WriteFile(state_, state);
  Start();

  // One run each, not one per missed minute; a failed run is the schedule's
  // last error.
  EXPECT_EQ(Masked(RunUntil({"schedule", "list", "web"}, "skipped")),
            "NAME  SCHEDULE  TZ  NEXT RUN  STATE  COMMAND\n"
            "tick  @yearly  UTC  <time>  active  echo tick\n"
            "slow  @yearly  UTC  <time>  active  sleep 3600\n"
            "boom  @yearly  UTC  <time>  skipped  exit 3\n"
            "\nboom: the command exited with status 3\n");
  // The three start together, so each row is looked for by itself and their order is left open.
  std::string tasks = Masked(Ok({"tasks", "web"}));
  EXPECT_NE(tasks.find("<id>…  succeeded  0  scheduled  echo tick  <time>\n"), std::string::npos) << tasks;
  EXPECT_NE(tasks.find("<id>…  running  —  scheduled  sleep 3600  <time>\n"), std::string::npos) << tasks;
  // One heading and three tasks. A run for each year missed since 2020 would add more lines.
  EXPECT_EQ(std::count(tasks.begin(), tasks.end(), '\n'), 4) << tasks;
}

}  // namespace
}  // namespace sandbox
