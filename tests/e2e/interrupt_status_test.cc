// The exit status after an interrupt, through the real binary against a
// fake API: every watch and the log stream stop with success as before,
// and under TARVOLIN_EXIT_CODES=detailed with 130 after SIGINT and 143
// after SIGTERM, printing the same lines.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "testlib/cli_fixture.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;
using testlib::RunOptions;
using testlib::RunResult;

// Runs the real binary once for each mix of command, signal and exit-code mode: seven commands,
// two signals and two modes make 28 runs. The fake API's answers never reach an end state, so a
// run stops only because of the signal. Each run waits until the expected progress text appears,
// sends the signal, then compares status, standard output and standard error in full.
constexpr char kApp[] = "/v1/orgs/acme/apps/web";
constexpr char kTaskID[] = "tsk_0123456789abcdef";
constexpr char kBuildID[] = "0f3c9a2e-1b4d-4c8e-9f00-123456789abc";

class InterruptStatus : public testlib::CLITest {};

TEST_F(InterruptStatus, EachWatchAndTheLogStream) {
  const std::string app = kApp;
  // The same body answers the creating POSTs and the later GET. Its status stays "running", so a
  // watch can't finish by itself before the signal arrives.
  const std::string running = std::string(R"({"id":")") + kTaskID + R"(","command":["rake"],"status":"running"})";
  api_.OnJSON("POST", app + "/tasks", 201, running);
  api_.OnJSON("POST", app + "/schedules/nightly/run", 201, running);
  api_.OnJSON("GET", app + "/tasks/" + kTaskID, 200, running);
  api_.OnJSON("GET", app + "/source", 200,
              R"({"repo_url":"https://github.com/acme/web","branch":"main","webhook_url":"https://h/w"})");
  api_.OnJSON("POST", app + "/builds", 201, std::string(R"({"id":")") + kBuildID + R"(","status":"queued"})");
  api_.OnJSON("GET", app + "/builds", 200,
              std::string(R"({"items":[{"id":")") + kBuildID + R"(","status":"queued"}]})");
  testlib::Gate held;  // the log stream's second line, never sent
  api_.On("GET", app + "/logs", [pass = held.Share()](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [pass](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("line 1\n", 7);
      pass.Wait();
      return false;
    });
  });

  const std::string task_stopped =
      "  running\n\nStopped watching. The command is still running: tarvolin tasks web\n";
  const std::string build_stopped = "  queued\n\nStopped watching. The build is still running: tarvolin builds web\n";
  // Ids are shown as their first 12 characters and an ellipsis: 0f3c9a2e-1b4d-… becomes
  // 0f3c9a2e-1b4….
  const std::string queued = "Queued a build of https://github.com/acme/web@main (0f3c9a2e-1b4…).\n";
  const std::string scheduled = "Running \"nightly\" on web now (task tsk_01234567…). Its timetable is unchanged.\n";
  struct Case {
    std::vector<std::string> args;
    // This text must also be part of `out` or `err`, which hold the whole expected output.
    std::string shown;  // on standard output or error once it waits
    bool on_stdout;
    std::string out;
    std::string err;
  };
  const Case kCases[] = {
      {{"run", "web", "rake"}, "  running\n", false, "", "Running rake on web (tsk_01234567…)\n" + task_stopped},
      {{"schedule", "run", "web", "nightly"}, "  running\n", false, scheduled, task_stopped},
      {{"task", "watch", "web", kTaskID}, "  running\n", false, "", task_stopped},
      {{"watch", "task", "web", kTaskID}, "  running\n", false, "", task_stopped},
      {{"build", "web", "--wait"}, "  queued\n", true, queued + build_stopped, ""},
      {{"watch", "build", "web", kBuildID}, "  queued\n", true, build_stopped, ""},
      {{"logs", "web"}, "line 1\n", true, "line 1\n", ""},
  };
  for (const Case& c : kCases) {
    for (int sig : {SIGINT, SIGTERM}) {
      for (bool detailed : {false, true}) {
        // The trace reads args[1], so every case needs at least two words.
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (sig == SIGINT ? ", SIGINT" : ", SIGTERM") +
                     (detailed ? ", detailed" : ""));
        RunOptions opts = Signed();
        if (detailed) opts.env = {{"TARVOLIN_EXIT_CODES", "detailed"}};
        testlib::Process p(c.args, opts);
        // Signalling earlier could hit the program before its watch has begun, and the output
        // would then lack this text.
        ASSERT_TRUE(c.on_stdout ? p.WaitForStdout(c.shown, 5s) : p.WaitForStderr(c.shown, 5s));
        p.Signal(sig);
        RunResult r = p.Wait(5s);
        EXPECT_FALSE(r.timed_out);
        // SIGINT is 2 and SIGTERM 15 on Linux, giving 130 and 143.
        EXPECT_EQ(r.status, detailed ? 128 + sig : 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
      }
    }
  }
}

}  // namespace
