// Process types, replica counts, containers, the scaling policy with its
// events, and the size ladder, with the real client against the sandbox.
#include "fixture.h"

namespace sandbox {
namespace {

class Processes : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
  }
};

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
  Fails({"scale", "web", "web=21", "worker=-1"},
        "error: validation failed: web must be from 0 to 20 replicas; worker must be from 0 to 20 replicas\n");
  Fails({"ps", "set", "web", "Worker_2", "--", "x"},
        "error: validation failed: name must be lower-case letters, digits and dashes, starting with a letter\n");
  Fails({"ps", "rm", "web", "web"}, "error: the web process serves web's hostname and cannot be removed\n");
  EXPECT_EQ(Ok({"ps", "rm", "web", "worker"}), "Removed the worker process from web.\n");
  Fails({"ps", "rm", "web", "worker"}, "error: no process type called \"worker\" in web\n");
}

TEST_F(Processes, InitContainersKeepTheirOrder) {
  EXPECT_EQ(Ok({"containers", "set", "web", "migrate", "--role", "init", "--", "rake", "db:migrate"}),
            "migrate runs before web starts, at position 1.\n");
  EXPECT_EQ(Ok({"containers", "set", "web", "seed", "--role", "init", "--position", "1", "--", "rake", "db:seed"}),
            "seed runs before web starts, at position 1.\n");
  EXPECT_EQ(Ok({"containers", "set", "web", "warm", "--role", "init", "--", "curl", "localhost"}),
            "warm runs before web starts, at position 3.\n");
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
  EXPECT_EQ(Ok({"containers", "rm", "web", "seed"}), "Removed the seed container from web's replica.\n");
  EXPECT_EQ(Ok({"containers", "web"}),
            "CONTAINER   ROLE      SIZE             IMAGE             COMMAND\n"
            "migrate     init #1   100m / 128 MiB   (the app's own)   rake db:migrate\n"
            "warm        init #2   100m / 64 MiB    (the app's own)   curl localhost\n"
            "proxy       sidecar   250m / 64 MiB    envoy:1.30        envoy\n");
  EXPECT_NE(Ok({"containers", "web", "--json"}).find(R"("env": {
      "MODE": "edge"
    })"),
            std::string::npos);

  Fails({"containers", "set", "web", "x", "--role", "helper", "--", "y"},
        "error: validation failed: role must be init or sidecar\n");
  Fails({"containers", "set", "web", "web", "--role", "sidecar", "--", "y"},
        "error: validation failed: name is the name of a process type\n");
  Fails({"containers", "rm", "web", "seed"}, "error: no container called \"seed\" in web's replica\n");
}

TEST_F(Processes, ScalingPolicyEventsAndSizes) {
  EXPECT_EQ(Ok({"sizes"}),
            "SIZE     CPU     MEMORY     CONCURRENCY\n"
            "nano     125m    128 MiB    10\n"
            "micro    250m    256 MiB    25\n"
            "small    500m    512 MiB    50\n"
            "medium   1000m   1024 MiB   100\n"
            "large    2000m   2048 MiB   200\n"
            "xlarge   4000m   4096 MiB   400\n");
  EXPECT_EQ(Ok({"scaling-events", "web"}), "web has not been resized.\n");
  EXPECT_EQ(Ok({"scaling", "web"}),
            "mode      manual\n"
            "shape     1 × small (500m CPU, 512 MiB)\n"
            "capacity  50 concurrent requests\n");

  Ok({"scale", "web", "web=2"});
  EXPECT_EQ(Ok({"scaling", "web", "--mode", "cpu", "--min", "3", "--max", "6", "--target", "60%"}),
            "mode      cpu\n"
            "shape     3 × small (500m CPU, 512 MiB)\n"
            "replicas  3 to 6\n"
            "capacity  150 concurrent requests\n"
            "target    60%\n");
  Fails({"scale", "web", "web=1"},
        "error: web scales itself (mode cpu); set the mode to manual to choose replica counts\n");
  EXPECT_EQ(Ok({"scaling", "web", "--mode", "sondrel", "--min-size", "small", "--max-size", "large", "--size",
                "medium"}),
            "mode      sondrel\n"
            "shape     3 × medium (1000m CPU, 1024 MiB)\n"
            "replicas  1 to 3\n"
            "sizes     small to large\n"
            "capacity  300 concurrent requests\n"
            "lead      30s ahead\n");
  Fails({"scaling", "web", "--mode", "manual", "--size", "huge"},
        "error: validation failed: size is not a size; see: tarvolin sizes\n");
  Fails({"scaling", "web", "--mode", "turbo"}, "error: validation failed: mode must be manual, cpu or sondrel\n");
  Fails({"scaling", "web", "--mode", "cpu", "--min", "5", "--max", "2"},
        "error: validation failed: max_replicas must not be below min_replicas\n");

  EXPECT_EQ(Masked(Ok({"scaling-events", "web"})),
            "WHEN  MOVE  FROM  TO  WHY\n"
            "<when>  resize  3 × small  3 × medium  resized by a change of the policy (mode sondrel)\n"
            "<when>  scale  2 × small  3 × small  kept within the policy's replica bounds\n"
            "<when>  scale  1 × small  2 × small  scaled by hand: web=2\n");
  // A resize leaves the app running; it may still be settling from its creation.
  EXPECT_EQ(Masked(RunUntil({"app", "show", "web"}, "state  running\n")),
            "web\n  state  running\n  hostname  https://web.acme.sandbox.test\n"
            "  size  3 replica(s), 1000m CPU, 1024 MiB\n  port  8080\n"
            "  message  Nothing is deployed yet; it serves a placeholder page.\n");
}

}  // namespace
}  // namespace sandbox
