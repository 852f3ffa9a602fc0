// Work found again with the real client against the sandbox: task show,
// task output and task watch (and watch task) on a running, a finished and
// a failed task, watch build on a build that goes on, one that failed and
// one of an app no longer connected, and unknown ids.
#include <regex>

#include "fixture.h"

namespace sandbox {
namespace {

class Watch : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
  }
  // The first id in a command's JSON output.
  std::string FirstID(const std::vector<std::string>& args) {
    std::smatch m;
    std::string json = Ok(args);
    EXPECT_TRUE(std::regex_search(json, m, std::regex(R"re("id": "([^"]+)")re"))) << json;
    return m.empty() ? "" : m[1].str();
  }
  testlib::RunResult Detailed(const std::vector<std::string>& args) {
    return testlib::Run(args, {.config = config_, .env = {{"TARVOLIN_EXIT_CODES", "detailed"}}});
  }
};

TEST_F(Watch, TasksRunningFinishedFailedAndUnknown) {
  Ok({"deploy", "web", "--image", "registry.example/web:1"});

  // Running: shown, no output yet, and a watch that an interrupt stops.
  const std::string sleeping = FirstID({"run", "web", "--json", "--", "sleep", "30"});
  EXPECT_EQ(Masked(RunUntil({"task", "show", "web", sleeping}, "status  running")),
            "<uuid>\n  status  running\n  exit  —\n  kind  one-off\n  command  sleep 30\n  started  <date>\n"
            "  finished  —\n");
  Fails({"task", "output", "web", sleeping},
        "error: task " + sleeping + " has not ended (it is running); watch it: tarvolin task watch web " + sleeping +
            "\n");
  testlib::Process p({"task", "watch", "web", sleeping}, {.config = config_});
  ASSERT_TRUE(p.WaitForStderr("  running\n", std::chrono::seconds(10)));
  auto [stopped, took] = p.Interrupt(std::chrono::seconds(5));
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, "  running\n\nStopped watching. The command is still running: tarvolin tasks web\n");
  EXPECT_LT(took, std::chrono::seconds(1));

  // Finished: watched to its end, then shown and its output copied again.
  const std::string echoed = FirstID({"run", "web", "--json", "--", "echo", "hello", "world"});
  testlib::RunResult r = Run({"task", "watch", "web", echoed});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello world\n");
  EXPECT_TRUE(std::regex_match(r.err, std::regex("(  pending\n)?(  running\n)?  succeeded\n"))) << r.err;
  EXPECT_EQ(Masked(Ok({"task", "show", "web", echoed})),
            "<uuid>\n  status  succeeded\n  exit  0\n  kind  one-off\n  command  echo hello world\n"
            "  started  <date>\n  finished  <date>\n");
  EXPECT_EQ(Ok({"task", "output", "web", echoed}), "hello world\n");

  // Failed: watch task ends as run does, 7 with the detailed statuses.
  const std::string failing = FirstID({"run", "web", "--json", "--", "false"});
  r = Detailed({"watch", "task", "web", failing});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("(  pending\n)?(  running\n)?  failed\nerror: the command exited with status 1\n")))
      << r.err;
  EXPECT_EQ(Masked(Ok({"task", "show", "web", failing})),
            "<uuid>\n  status  failed\n  exit  1\n  kind  one-off\n  command  false\n  started  <date>\n"
            "  finished  <date>\n  error  the command exited with status 1\n");

  for (const char* sub : {"show", "output", "watch"}) {
    Fails({"task", sub, "web", "tsk_nope"}, "error: no task \"tsk_nope\" on web\n");
  }
  EXPECT_EQ(Detailed({"watch", "task", "web", "tsk_nope"}).status, 4);
}

TEST_F(Watch, BuildsGoingOnFailedAndOfAnAppNoLongerConnected) {
  Ok({"connect", "web", "https://github.com/acme/web.git", "--no-auto-deploy"});
  Ok({"build", "web"});
  const std::string built = FirstID({"builds", "web", "--json"});
  std::string out = Ok({"watch", "build", "web", built});
  static const std::regex kBuilt(
      "(  queued\n)?(  building\n)?  succeeded\n\nBuilt sha256:<digest>\nRelease it: tarvolin deploy web --build "
      "<uuid>\n");
  EXPECT_TRUE(std::regex_match(Masked(out), kBuilt)) << out;
  EXPECT_TRUE(out.ends_with(" --build " + built + "\n")) << "the hint carries the full id";

  Ok({"connect", "web", "https://github.com/acme/fail-on-purpose.git"});
  Ok({"build", "web"});
  const std::string failed = FirstID({"builds", "web", "--json"});
  testlib::RunResult r = Detailed({"watch", "build", "web", failed});
  EXPECT_EQ(r.status, 7);
  EXPECT_TRUE(std::regex_match(Masked(r.out), std::regex("(  queued\n)?(  building\n)?  failed\n"))) << r.out;
  EXPECT_EQ(r.err,
            "\nstep 3 of 4 (compile) exited with status 2: the sandbox fails every build of a repository whose URL "
            "holds \"fail\"\nerror: the build failed\n");

  Fails({"watch", "build", "web", "no-such-build"}, "error: no such build\n");
  EXPECT_EQ(Detailed({"watch", "build", "web", "no-such-build"}).status, 4);

  // Without a connection the build is still there to be released by hand.
  Ok({"disconnect", "web"});
  EXPECT_EQ(Masked(Ok({"watch", "build", "web", built})),
            "  succeeded\n\nBuilt sha256:<digest>\nRelease it: tarvolin deploy web --build <uuid>\n");
}

}  // namespace
}  // namespace sandbox
