// Process types, replica counts, containers, the scaling policy with its
// events, and the size ladder, with the real client against the sandbox.
#include <regex>

#include "fixture.h"

namespace sandbox {
namespace {

class Processes : public SandboxTest {
 protected:
  // The app exists but has no deployment, so the tests see the defaults of a new app: one web
  // process, at 500m and 512 MiB.
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
  }
};

// Walks a second process type from its creation to its removal. The order matters: the counts set
// in the middle add up to the total in the list of apps, and the last refusal relies on worker
// being gone already.
TEST_F(Processes, ProcessTypesAndReplicas) {
  EXPECT_EQ(Ok({"ps", "web"}),
            "PROCESS   REPLICAS   SIZE             COMMAND\n"
            "web       1          500m / 512 MiB   (image entrypoint)\n");
  EXPECT_EQ(Ok({"ps", "set", "web", "worker", "--", "bundle", "exec", "sidekiq"}),
            "web runs worker: bundle exec sidekiq\nReplicas: 1. Deploy or restart to roll it out.\n");
  EXPECT_EQ(Ok({"scale", "web", "web=3", "worker=2"}),
            "PROCESS   REPLICAS\n"
            "web       3\n"
            "worker    2\n");
  // The app settles a moment after it was made: wait for that, not for a number of tries.
  EXPECT_EQ(Masked(RunUntil({"apps"}, "web  running  web.")),
            "APP  STATE  HOSTNAME  REPLICAS\nweb  running  web.acme.sandbox.test  5\n");

  Fails({"scale", "web", "nope=1"}, "error: validation failed: nope is not a process type of web\n");
  // Both counts lie just outside the range of 0 to 20, and one message names both faults, so
  // validation does not stop at the first.
  Fails({"scale", "web", "web=21", "worker=-1"},
        "error: validation failed: web must be from 0 to 20 replicas; worker must be from 0 to 20 replicas\n");
  Fails({"ps", "set", "web", "Worker_2", "--", "x"},
        "error: validation failed: name must be lower-case letters, digits and dashes, starting with a letter\n");
  Fails({"ps", "rm", "web", "web"}, "error: the web process serves web's hostname and cannot be removed\n");
  EXPECT_EQ(Ok({"ps", "rm", "web", "worker"}), "Removed the worker process from web.\n");
  // Removing it a second time is an error and not a silent success.
  Fails({"ps", "rm", "web", "worker"}, "error: no process type called \"worker\" in web\n");
}

// Positions count from 1 and stay without gaps. Adding migrate, then seed at position 1, then warm
// with no position gives seed 1, migrate 2, warm 3: an insertion pushes the later ones back, and a
// container without a position goes last.
TEST_F(Processes, InitContainersKeepTheirOrder) {
  EXPECT_EQ(Ok({"containers", "set", "web", "migrate", "--role", "init", "--", "rake", "db:migrate"}),
            "migrate runs before web starts, at position 1.\n");
  EXPECT_EQ(Ok({"containers", "set", "web", "seed", "--role", "init", "--position", "1", "--", "rake", "db:seed"}),
            "seed runs before web starts, at position 1.\n");
  EXPECT_EQ(Ok({"containers", "set", "web", "warm", "--role", "init", "--", "curl", "localhost"}),
            "warm runs before web starts, at position 3.\n");
  // A sidecar has no position, as it runs beside the app and not before it. Just the CPU is given,
  // so the memory stays at the default of 64 MiB.
  EXPECT_EQ(Ok({"containers", "set", "web", "proxy", "--role", "sidecar", "--image", "envoy:1.30", "--cpu", "250m",
                "--env", "MODE=edge", "--", "envoy"}),
            "proxy runs beside web, at 250m / 64 MiB per replica.\n");
  EXPECT_EQ(Ok({"containers", "web"}),
            "CONTAINER   ROLE      SIZE            IMAGE             COMMAND\n"
            "seed        init #1   100m / 64 MiB   (the app's own)   rake db:seed\n"
            "migrate     init #2   100m / 64 MiB   (the app's own)   rake db:migrate\n"
            "warm        init #3   100m / 64 MiB   (the app's own)   curl localhost\n"
            "proxy       sidecar   250m / 64 MiB   envoy:1.30        envoy\n");
  // Replacing a container keeps its place unless a new one is given.
  EXPECT_EQ(Ok({"containers", "set", "web", "migrate", "--role", "init", "--memory", "128", "--", "rake",
                "db:migrate"}),
            "migrate runs before web starts, at position 2.\n");
  // Taking out the first container moves the others up: migrate goes from 2 to 1 and warm from 3
  // to 2.
  EXPECT_EQ(Ok({"containers", "rm", "web", "seed"}), "Removed the seed container from web's replica.\n");
  EXPECT_EQ(Ok({"containers", "web"}),
            "CONTAINER   ROLE      SIZE             IMAGE             COMMAND\n"
            "migrate     init #1   100m / 128 MiB   (the app's own)   rake db:migrate\n"
            "warm        init #2   100m / 64 MiB    (the app's own)   curl localhost\n"
            "proxy       sidecar   250m / 64 MiB    envoy:1.30        envoy\n");
  // The table has no column for the environment, so the JSON is searched for it. The raw string
  // spans lines, which makes its line breaks and indentation part of what must match.
  EXPECT_NE(Ok({"containers", "web", "--json"}).find(R"("env": {
      "MODE": "edge"
    })"),
            std::string::npos);

  Fails({"containers", "set", "web", "x", "--role", "helper", "--", "y"},
        "error: validation failed: role must be init or sidecar\n");
  // Containers and process types share one set of names within an app, so a sidecar cannot be
  // called web.
  Fails({"containers", "set", "web", "web", "--role", "sidecar", "--", "y"},
        "error: validation failed: name is the name of a process type\n");
  Fails({"containers", "rm", "web", "seed"}, "error: no container called \"seed\" in web's replica\n");
}

// The steps build on each other, since each change to the app adds to the history compared near
// the end. Capacity is the replica count times the concurrency of the size: 1 × 50 at the start, 3
// × 50 = 150 under the cpu policy, and 3 × 100 = 300 once the size is m.
TEST_F(Processes, ScalingPolicyEventsAndSizes) {
  EXPECT_EQ(Ok({"sizes"}),
            "SIZE   CPU     MEMORY     CONCURRENCY\n"
            "xxs    125m    128 MiB    10\n"
            "xs     250m    256 MiB    25\n"
            "s      500m    512 MiB    50\n"
            "m      1000m   1024 MiB   100\n"
            "l      2000m   2048 MiB   200\n"
            "xl     4000m   4096 MiB   400\n");
  EXPECT_EQ(Ok({"scaling-events", "web"}), "web has not been resized.\n");
  EXPECT_EQ(Ok({"scaling", "web"}),
            "mode      manual\n"
            "shape     1 × s (500m CPU, 512 MiB)\n"
            "capacity  50 concurrent requests\n");

  // Two replicas are fewer than the minimum of 3 set next, so the policy has to raise the count by
  // itself and leave an event for it.
  Ok({"scale", "web", "web=2"});
  EXPECT_EQ(Ok({"scaling", "web", "--mode", "cpu", "--min", "3", "--max", "6", "--target", "60%"}),
            "mode      cpu\n"
            "shape     3 × s (500m CPU, 512 MiB)\n"
            "replicas  3 to 6\n"
            "capacity  150 concurrent requests\n"
            "target    60%\n");
  // Under a policy the count cannot be set by hand, even though web=1 would be a valid number in
  // manual mode.
  Fails({"scale", "web", "web=1"},
        "error: web scales itself (mode cpu); set the mode to manual to choose replica counts\n");
  // No replica bounds are given, and the range of 3 to 6 from the cpu policy does not carry over:
  // it becomes 1 to 3. The running count of 3 fits in it, so just the size changes.
  EXPECT_EQ(Ok({"scaling", "web", "--mode", "sondrel", "--min-size", "s", "--max-size", "l", "--size", "m"}),
            "mode      sondrel\n"
            "shape     3 × m (1000m CPU, 1024 MiB)\n"
            "replicas  1 to 3\n"
            "sizes     s to l\n"
            "capacity  300 concurrent requests\n"
            "lead      30s ahead\n");
  Fails({"scaling", "web", "--mode", "manual", "--size", "huge"},
        "error: validation failed: size is not a size; see: tarvolin sizes\n");
  Fails({"scaling", "web", "--mode", "turbo"}, "error: validation failed: mode must be manual, cpu or sondrel\n");
  Fails({"scaling", "web", "--mode", "cpu", "--min", "5", "--max", "2"},
        "error: validation failed: max_replicas must not be below min_replicas\n");

  // Newest first, with one event for each of the three accepted changes. The refused commands left
  // none, which shows that they changed nothing.
  EXPECT_EQ(Masked(Ok({"scaling-events", "web"})),
            "WHEN  MOVE  FROM  TO  WHY\n"
            "<when>  resize  3 × s  3 × m  resized by a change of the policy (mode sondrel)\n"
            "<when>  scale  2 × s  3 × s  kept within the policy's replica bounds\n"
            "<when>  scale  1 × s  2 × s  scaled by hand: web=2\n");
  // A resize leaves the app running; it may still be settling from its creation.
  EXPECT_EQ(Masked(RunUntil({"app", "show", "web"}, "state  running\n")),
            "web\n  state  running\n  hostname  https://web.acme.sandbox.test\n"
            "  size  3 replica(s), 1000m CPU, 1024 MiB\n  port  8080\n"
            "  message  Nothing is deployed yet; it serves a placeholder page.\n");
}

// The help's own example, as printed.
TEST_F(Processes, TheHelpsScalingExampleWorks) {
  // The size s that a new app has already lies between xs and xl, and one replica between 1 and
  // 10, so setting the policy leaves the shape alone and the capacity at 1 × 50.
  EXPECT_EQ(Ok({"scaling", "web", "--mode", "sondrel", "--min", "1", "--max", "10", "--min-size", "xs", "--max-size",
                "xl"}),
            "mode      sondrel\n"
            "shape     1 × s (500m CPU, 512 MiB)\n"
            "replicas  1 to 10\n"
            "sizes     xs to xl\n"
            "capacity  50 concurrent requests\n"
            "lead      30s ahead\n");
}

// Makes an old state file out of a current one by putting the former names back, then checks that
// both the policy and its recorded events are read with the present ones.
TEST_F(Processes, AnOlderStateFileReadsWithTodaysRungNames) {
  // Sets all three rungs in one command, so that the file holds s and l as bounds and a resize
  // from s to m as an event.
  Ok({"scaling", "web", "--mode", "sondrel", "--min-size", "s", "--max-size", "l", "--size", "m"});
  // The server has to be stopped before the file is read and rewritten, so that it cannot write
  // its own copy over the edit.
  server_->Stop();
  // The names the rungs had before.
  std::string state = testlib::ReadFile(state_);
  for (auto [now, then] : {std::pair{"s", "small"}, {"m", "medium"}, {"l", "large"}}) {
    // Just the values of the four size keys are replaced: "min_size": "s" becomes "min_size":
    // "small". The closing quote in the pattern makes it match the whole value, and other strings
    // in the file stay as they are.
    state = std::regex_replace(state, std::regex(std::string(R"re(("(min|max|from|to)_size": )")re") + now + "\""),
                               std::string("$1\"") + then + "\"");
  }
  // Guards against a rewrite that matched nothing, for instance after a change of the file's
  // layout; the checks below would then pass without an old name ever being read.
  ASSERT_NE(state.find(R"("min_size": "small")"), std::string::npos) << state;
  testlib::WriteFile(state_, state);
  // Comes back on the same port and state file, so the client is still signed in and needs no new
  // login.
  Start();
  EXPECT_NE(Ok({"scaling", "web"}).find("sizes     s to l\n"), std::string::npos);
  EXPECT_NE(Masked(Ok({"scaling-events", "web"})).find("  resize  1 × s  1 × m  "), std::string::npos);
}

}  // namespace
}  // namespace sandbox
