// How the sandbox holds up as a shared service: streams beside ordinary
// requests, changes that cannot be saved, connections, and what it keeps.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "fixture.h"
#include "sandbox/state.h"

namespace sandbox {
namespace {

class Serving : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
  }

  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + Token()}}; }

  // The "count" of a listing.
  int Count(const std::string& path) {
    auto r = HTTP().Get(path, Auth());
    std::smatch m;
    std::string body = r ? r->body : "";
    return std::regex_search(body, m, std::regex(R"("count":(\d+))")) ? std::stoi(m[1].str()) : -1;
  }
};

TEST_F(Serving, StreamsLeaveRoomForOtherRequests) {
  Ok({"app", "create", "web"});
  Start({.max_streams = 64});

  // Sixty-four clients follow the log, each until it is told to stop.
  std::atomic<bool> stop{false};
  std::atomic<int> following{0};
  std::vector<std::thread> followers;
  httplib::Headers auth = Auth();
  for (int i = 0; i < 64; i++) {
    followers.emplace_back([&] {
      httplib::Client c = HTTP();
      bool counted = false;
      c.Get("/v1/orgs/acme/apps/web/logs", auth, [&](const char*, size_t) {
        if (!counted) following++;
        counted = true;
        return !stop;
      });
    });
  }
  for (int i = 0; i < 300 && following < 64; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(following, 64);

  // Beside them, commands are answered at once (the bound is only there to
  // end the test, far below the client's own 30 seconds).
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apps"}, {"env", "set", "web", "A", "1"}}) {
    testlib::RunResult r = testlib::Run(args, {.config = config_, .timeout = std::chrono::seconds(10)});
    EXPECT_FALSE(r.timed_out) << args[0];
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The one stream too many is refused in so many words.
  Fails({"logs", "web"},
        "error: the sandbox already serves 64 streams (logs and task output); end one and try "
        "again\n");

  stop = true;
  for (std::thread& t : followers) t.join();
}

TEST_F(Serving, EndedStreamsGiveBackTheirPlace) {
  Ok({"app", "create", "web"});
  Ok({"deploy", "web", "--image", "registry.example/web:1"});
  Start({.max_streams = 2});
  Run({"run", "web", "--no-wait", "--", "echo", "hi"});
  RunUntil({"tasks", "web"}, "succeeded");
  std::smatch m;
  std::string tasks = Ok({"tasks", "web", "--json"});
  ASSERT_TRUE(std::regex_search(tasks, m, std::regex(R"re("id": "([^"]+)")re"))) << tasks;
  // The output of a task that has ended streams whole and ends, one after
  // the other: more of them than there are places for streams at once.
  for (int i = 0; i < 3; i++) {
    auto r = HTTP().Get("/v1/orgs/acme/apps/web/tasks/" + m[1].str() + "/logs", Auth());
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200) << i << ": " << r->body;
  }
}

// Peers that send a request's head a line at a time: each holds a socket
// until its time is up, never a thread that answers requests.
TEST_F(Serving, SlowClientsHoldNoThread) {
  Start({.request_time = std::chrono::milliseconds(1500)});

  // Twice as many as there are threads, each dripping a line every 100 ms.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 16; i++) {
    slow.push_back(std::make_unique<RawConnection>(URL()));
    slow.back()->Send("GET /v1/me HTTP/1.1\r\nHost: " + listen_ + "\r\n");
  }
  std::atomic<bool> done{false};
  std::thread drip([&] {
    for (int i = 0; i < 100 && !done; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto& c : slow) c->Send("X-Drip: " + std::to_string(i) + "\r\n");
    }
  });

  // Meanwhile a plain request is answered at once.
  httplib::Client plain(URL());
  plain.set_read_timeout(std::chrono::seconds(3));
  auto r = plain.Get("/v1/me", Auth());
  EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));

  // And each slow one is refused once its time is up, and let go.
  const std::string body =
      R"({"error":{"code":"http_408","message":"the request did not arrive whole within 1.5 seconds of its first )"
      R"(byte"}})";
  for (auto& c : slow) {
    EXPECT_EQ(c->Read(1, std::chrono::seconds(10)),
              "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  done = true;
  drip.join();
  EXPECT_TRUE(slow.front()->Closes());
}

TEST_F(Serving, KeptAliveConnectionsOutlastAWatchsPolls) {
  RawConnection c(URL());
  const std::string me =
      "GET /v1/me HTTP/1.1\r\nHost: " + listen_ + "\r\nAuthorization: Bearer " + Token() + "\r\n\r\n";
  for (int poll = 0; poll < 2; poll++) {
    // A watch asks again every two seconds, on the same connection.
    if (poll > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(c.Send(me)) << poll;
    EXPECT_EQ(c.Read().substr(0, 17), "HTTP/1.1 200 OK\r\n") << poll;
  }
}

TEST_F(Serving, AChangeThatCannotBeSavedIsRefusedAndUndone) {
  // The state in a folder that goes away for a while, so nothing can be
  // saved meanwhile.
  std::string box = dir_.File("box"), away = dir_.File("away");
  ASSERT_EQ(mkdir(box.c_str(), 0700), 0);
  server_.reset();
  state_ = box + "/state.json";
  Start();
  SignIn();
  Ok({"app", "create", "kept"});
  RunUntil({"apps"}, "kept  running");
  std::string saved = testlib::ReadFile(state_);
  auto sessions = [](const std::string& text) {
    static const std::regex kToken(R"("token": "tvs_)");
    return std::distance(std::sregex_iterator(text.begin(), text.end(), kToken), std::sregex_iterator());
  };
  ASSERT_EQ(std::rename(box.c_str(), away.c_str()), 0);

  // Each kind of change: an app added, changed or removed, a device, a
  // sign-in.
  const std::string refused =
      "error: the sandbox could not save its state, so the change was undone: creating a "
      "temporary state file: open " +
      box + "/.state.json-*: no such file or directory\n";
  const std::vector<std::vector<std::string>> changes = {
      {"app", "create", "lost"},
      {"env", "set", "kept", "LOST", "1"},
      {"app", "delete", "kept"},
      {"vpn", "add", "lost-laptop", "--out", "-"},
  };
  for (const auto& args : changes) Fails(args, refused);
  testlib::RunResult login = Run({"login", "--api-url", URL()}, std::string(kDana) + "\n" + kDanaPassword + "\n");
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.err, refused);

  // Nothing of them is served, saved once the folder is back, or read
  // after a restart.
  for (const char* when : {"while saving fails", "once it works again", "after a restart"}) {
    SCOPED_TRACE(when);
    EXPECT_EQ(Masked(Ok({"apps"})), "APP  STATE  HOSTNAME  REPLICAS\nkept  running  kept.acme.sandbox.test  1\n");
    EXPECT_EQ(Ok({"vpn"}), "No devices yet. Add one with: tarvolin vpn add NAME\n");
    if (std::string(when) == "while saving fails") {
      ASSERT_EQ(std::rename(away.c_str(), box.c_str()), 0);
      continue;
    }
    EXPECT_EQ(Ok({"env", "set", "kept", "SAVED", "1"}),
              "Set configuration SAVED on kept. It applies to the next release.\n");
    std::string text = testlib::ReadFile(state_);
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_EQ(text.find("LOST"), std::string::npos);
    EXPECT_EQ(sessions(text), sessions(saved));
    server_.reset();
    Start();
  }
}

TEST_F(Serving, AnswersLeaveWithoutWaitingForAcknowledgements) {
  Ok({"app", "create", "web"});
  // While a log streams, its connection is open: find the sandbox's end of
  // it among this process's sockets.
  int port = std::stoi(URL().substr(URL().rfind(':') + 1));
  int checked = 0;
  HTTP().Get("/v1/orgs/acme/apps/web/logs", Auth(), [&](const char*, size_t) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(entry.path().filename().string());
      sockaddr_in local{}, peer{};
      socklen_t n = sizeof local, m = sizeof peer;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET ||
          ntohs(local.sin_port) != port || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) {
        continue;
      }
      int nodelay = 0;
      socklen_t size = sizeof nodelay;
      EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
      EXPECT_EQ(nodelay, 1) << "Nagle's algorithm holds back each answer's body";
      checked++;
    }
    return false;
  });
  EXPECT_EQ(checked, 1);
}

TEST_F(Serving, HistoryMakesWayForTheNew) {
  Ok({"app", "create", "web"});
  // A CI job that signs in on every run revokes its oldest sign-ins.
  auto signIn = [&] {
    auto r = HTTP().Post("/v1/auth/login",
                         std::string(R"({"email":")") + kDana + R"(","password":")" + kDanaPassword + "\"}",
                         "application/json");
    std::smatch m;
    std::string body = r ? r->body : "";
    return std::regex_search(body, m, std::regex(R"re("token":"([^"]+)")re")) ? m[1].str() : "";
  };
  auto me = [&](const std::string& token) {
    auto r = HTTP().Get("/v1/me", {{"Authorization", "Bearer " + token}});
    return r ? r->status : -1;
  };
  // The client's own sign-in is the oldest; with it, exactly as many as kept.
  std::string second = signIn(), last;
  for (size_t i = 2; i < kSessionsPerAccount; i++) last = signIn();
  EXPECT_EQ(me(Token()), 200);
  EXPECT_EQ(me(last), 200);
  // One more revokes the oldest, and only it.
  last = signIn();
  EXPECT_EQ(me(Token()), 401);
  EXPECT_EQ(me(second), 200);
  EXPECT_EQ(me(last), 200);

  // Finished builds past the newest few go; unfinished ones stay.
  SignIn();
  std::string build = R"({"git_repo_url":"https://github.com/acme/web.git","git_ref":"main"})";
  for (size_t i = 0; i < kKeptBuilds + 5; i++)
    HTTP().Post("/v1/orgs/acme/apps/web/builds", Auth(), build, "application/json");
  RunUntil({"builds", "web"}, "CREATED\n<id>…  succeeded");
  EXPECT_EQ(Count("/v1/orgs/acme/apps/web/builds"), static_cast<int>(kKeptBuilds + 5));
  HTTP().Post("/v1/orgs/acme/apps/web/builds", Auth(), build, "application/json");
  EXPECT_EQ(Count("/v1/orgs/acme/apps/web/builds"), static_cast<int>(kKeptBuilds + 1));
}

TEST_F(Serving, RemovedDevicesFreeTheirAddresses) {
  httplib::Client http = HTTP();
  httplib::Headers auth = Auth();
  std::map<std::string, std::string> ids;  // by address
  for (int i = 2; i <= 254; i++) {
    auto r =
        http.Post("/v1/orgs/acme/vpn/devices", auth, R"({"name":"d)" + std::to_string(i) + "\"}", "application/json");
    ASSERT_TRUE(r && r->status == 201) << (r ? r->body : "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r->body, m, std::regex(R"re("id":"([^"]+)","name":"[^"]+","address":"([^"]+)")re")));
    ids[m[2].str()] = m[1].str();
  }
  Fails({"vpn", "add", "one-more", "--out", "-"},
        "error: the team VPN of acme has no free addresses left; remove a device first\n");
  // Freed addresses go again, the lowest first.
  for (const char* freed : {"10.77.0.100", "10.77.0.2"}) {
    ASSERT_EQ(http.Delete(("/v1/orgs/acme/vpn/devices/" + ids[freed]).c_str(), auth)->status, 204);
  }
  for (const char* address : {"10.77.0.2/32", "10.77.0.100/32"}) {
    EXPECT_NE(
        Ok({"vpn", "add", std::string("again-") + address, "--out", "-"}).find(std::string("Address = ") + address),
        std::string::npos);
  }
}

}  // namespace
}  // namespace sandbox
