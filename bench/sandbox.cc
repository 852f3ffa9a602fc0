// The sandbox under load, for bench/sandbox.sh:
//
//   bench_sandbox state FILE MB    writes a state file of about MB megabytes:
//                                  the demo installation and apps full of
//                                  finished tasks, builds, releases, events
//   bench_sandbox signins URL N    signs in N times, as N CI jobs would
//   bench_sandbox writes URL N     signs in, then N writes (a configuration
//                                  value each); prints their latency
//   bench_sandbox mix URL          what a team does for a while: listings of
//                                  every app, tasks, builds, writes
//   bench_sandbox followers URL N [+1]
//                                  N log followers open at once, then
//                                  ordinary requests beside them; prints
//                                  how many were held and the requests'
//                                  latency; with +1, then one follower
//                                  more, and whether it is held or refused
//
// Every request is checked: a failure prints it and exits with status 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "sandbox/state.h"
#include "support/json.h"
#include "support/time.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the whole process with status 1, so callers need no error path of their own: code after a
// failed check can rely on the check having held. The message goes to stderr and leaves stdout to
// the results.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sandbox: %s\n", what.c_str());
  std::exit(1);
}

// Unwraps a result by moving its value out, or stops the program with `what` in front of the
// error's own message.
template <class T>
T must(support::Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().Message());
  return std::move(*r);
}

// ---- state ----

// One app as a busy team leaves it: the kept tasks, builds and releases,
// a history of scaling, some settings.
sandbox::AppRecord busyApp(sandbox::OrgRecord& org, int n, support::Time now) {
  std::string slug = "app-" + std::to_string(n);
  // The record is copied out of the organization here, while AddApp's entry is still in place;
  // everything below fills in the copy.
  sandbox::AppRecord a = *must(
      sandbox::AddApp(
          org,
          {.Slug = slug, .Name = "App " + std::to_string(n), .ContainerPort = 0, .CPUMillicores = 0, .MemoryMiB = 0},
          now),
      "adding an app");
  // AddApp left its entry in the organization. It is taken out again because writeState appends
  // the finished record itself; otherwise the app would be there twice.
  org.Apps.pop_back();
  a.App.ObservedState = "running";
  a.App.Settled = true;
  a.Transition.clear();
  // Settings 0, 3, 6 and 9 are secret, the other six plain.
  for (int i = 0; i < 10; i++)
    a.Env["SETTING_" + std::to_string(i)] = {.Value = "value-" + std::to_string(i), .Secret = i % 3 == 0};
  a.Source = wire::Source{.Provider = "github",
                          .RepoURL = "https://github.com/acme/" + slug + ".git",
                          .Branch = "main",
                          .AutoDeploy = true,
                          .WebhookURL = "http://127.0.0.1:8780/hooks/github/" + a.App.ID,
                          .LastDelivery = std::nullopt,
                          .LastEvent = ""};
  // Newest first: i = 0 lies one hour back, i = 49 fifty hours. Versions run the other way, from
  // 50 down to 1, so the newest release has the highest.
  for (int i = 0; i < 50; i++) {
    std::string id = must(sandbox::NewUUID(), "uuid");
    support::Time at = sandbox::Later(now, -int64_t{3600000} * (i + 1));
    // The hashes are made from the build's own ID, which keeps them distinct between builds. The
    // commit is cut to 40 hex digits, the length of a Git SHA-1.
    a.Builds.push_back({.ID = id,
                        .Status = i % 7 == 0 ? "failed" : "succeeded",
                        .GitRepoURL = a.Source->RepoURL,
                        .GitRef = "main",
                        .GitCommit = sandbox::SHA256Hex(id).substr(0, 40),
                        .ImageDigest = "sha256:" + sandbox::SHA256Hex(id + "image"),
                        .Error = i % 7 == 0 ? "step 3 of 4 (compile) exited with status 2" : "",
                        .CreatedAt = at,
                        .FinishedAt = sandbox::Later(at, 4000)});
    // Hashing the same text as for the build gives the release that build's image digest. Only the
    // first entry is active, and the tasks below rely on it being at the front.
    a.Deployments.push_back({.ID = must(sandbox::NewUUID(), "uuid"),
                             .Version = 50 - i,
                             .ImageDigest = "sha256:" + sandbox::SHA256Hex(id + "image"),
                             .Status = i == 0 ? "active" : "superseded",
                             .Error = "",
                             .CreatedAt = at});
  }
  for (int i = 0; i < 100; i++) {
    sandbox::TaskRun t;
    support::Time at = sandbox::Later(now, -int64_t{60000} * (i + 1));
    // Each task refers to the active release, so the deployments must be filled in before this
    // loop.
    t.Task = {.ID = must(sandbox::NewUUID(), "uuid"),
              .DeploymentID = a.Deployments.front().ID,
              .Kind = i % 4 == 0 ? "scheduled" : "one-off",
              .Command = {"bundle", "exec", "rake", "reports:nightly"},
              .Image = a.Deployments.front().ImageDigest,
              .Status = "succeeded",
              .ExitCode = 0,
              .Error = "",
              .HasOutput = true,
              .TimeoutSeconds = 3600,
              .CreatedAt = at,
              .StartedAt = sandbox::Later(at, 1000),
              .FinishedAt = sandbox::Later(at, 3000)};
    // Agrees with the times above: finished at 3000 ms less started at 1000 ms.
    t.RunMillis = 2000;
    t.FinalStatus = "succeeded";
    t.FinalExitCode = 0;
    t.Output =
        "(the sandbox did not run \"bundle exec rake reports:nightly\"; on an installation its output would be here)\n";
    // The same test as for Kind above, so the 25 scheduled tasks, and no others, carry a schedule
    // name.
    if (i % 4 == 0) t.ScheduleName = "nightly";
    a.Tasks.push_back(std::move(t));
  }
  for (int i = 0; i < 60; i++) {
    // The replica counts cycle with i % 3: 1 to 2, 2 to 3, 3 to 4. The reason repeats the target
    // count, so the two expressions must change together.
    a.Events.push_back({.CreatedAt = sandbox::Later(now, -int64_t{600000} * (i + 1)),
                        .Move = "scale",
                        .FromSize = "small",
                        .ToSize = "small",
                        .FromReplicas = 1 + i % 3,
                        .ToReplicas = 2 + i % 3,
                        .Demand = 40,
                        .Capacity = 100,
                        .Disruptive = false,
                        .Reason = "scaled by hand: web=" + std::to_string(2 + i % 3)});
  }
  return a;
}

int writeState(const std::string& path, double megabytes) {
  sandbox::State s = must(sandbox::DemoState(), "making the demo state");
  support::Time now = support::Now();
  // A reference into the state: apps added through it are in the next encoding of `s`.
  sandbox::OrgRecord& acme = s.Orgs.front();
  // An app's share of the file, indented as it is there.
  size_t empty = must(support::json::Encode(s, 2), "encoding the state").size();
  acme.Apps.push_back(busyApp(acme, 0, now));
  size_t one = must(support::json::Encode(s, 2), "encoding the state").size() - empty;
  // Apps of the same shape until the file reaches its size: their share
  // varies by a few bytes (ids, times), so the last few are measured.
  size_t apps = 1;
  std::string text;
  for (;;) {
    // Megabytes are counted as 1,000,000 bytes. A target already met by the demo state and one app
    // ends the loop on its first pass, so the file has at least that much.
    auto want = static_cast<size_t>(megabytes * 1e6);
    text = must(support::json::Encode(s, 2), "encoding the state") + "\n";
    if (text.size() >= want) break;
    // The missing bytes divided by one app's share, rounded up. With 9,000,000 bytes missing and
    // 400,000 per app, that is 9,399,999 / 400,000 = 23 apps. The subtraction cannot wrap, as the
    // break above has handled a text that is long enough.
    size_t more = std::max<size_t>(1, (want - text.size() + one - 1) / one);
    // `apps` is both the count and the next number. It starts at 1 because app-0 is already in,
    // and it keeps the slugs distinct across passes.
    for (size_t i = 0; i < more; i++, apps++) acme.Apps.push_back(busyApp(acme, static_cast<int>(apps), now));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open or write leaves the stream in a failed state, which shows here. Flushing first
  // also brings out errors in bytes still buffered, before success is printed.
  if (!out.flush()) die("writing " + path);
  std::printf("%s: %zu apps, %zu bytes\n", path.c_str(), apps, text.size());
  return 0;
}

// ---- requests ----

struct Session {
  explicit Session(const std::string& url) : http(url) {
    http.set_read_timeout(std::chrono::seconds(60));
    // Successive requests can share one connection, so the latencies are not mostly the cost of
    // connecting.
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);  // as libcurl, and so tarvolin, does
  }
  httplib::Client http;
  // Empty until signIn fills it. It goes out with every request, a repeated sign-in included.
  httplib::Headers auth;

  // Any method other than GET and PUT is sent as a POST, and a GET ignores the body. The result is
  // returned unchecked, for callers that expect a refusal.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "") {
    if (method == "GET") return http.Get(path.c_str(), auth);
    if (method == "PUT") return http.Put(path.c_str(), auth, body, "application/json");
    return http.Post(path.c_str(), auth, body, "application/json");
  }
  std::string ok(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Result r = send(method, path, body);
    // No response at all must be ruled out first: `r->status` exists only when there is one. A
    // redirect counts as a failure too.
    if (!r) die(method + " " + path + ": " + httplib::to_string(r.error()));
    if (r->status >= 300) die(method + " " + path + ": " + std::to_string(r->status) + " " + r->body);
    return r->body;
  }
  void signIn() {
    std::string body = ok("POST", "/v1/auth/login", R"({"email":"dana@sandbox.test","password":"try-tarvolin"})");
    // A plain text search, not a JSON parse: it needs the key and value written without a space
    // between them. The marker is 9 characters long, and the token runs from there to the next
    // quote.
    size_t at = body.find("\"token\":\"");
    if (at == std::string::npos) die("no token in " + body);
    at += 9;
    auth = {{"Authorization", "Bearer " + body.substr(at, body.find('"', at) - at)}};
  }
  void ensureApp(const std::string& slug) {
    // Uses send and not ok, because a missing app is an expected answer here. Whatever else went
    // wrong shows up in the checked POST below.
    httplib::Result r = send("GET", "/v1/orgs/acme/apps/" + slug);
    if (r && r->status == 200) return;
    ok("POST", "/v1/orgs/acme/apps", R"({"slug":")" + slug + "\"}");
  }
};

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "median 1.2 ms, 90th 1.9 ms, max 3.0 ms"
std::string spread(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    // The index is the fraction of the count, rounded down and kept within the list. Of 20 sorted
    // values, 0.5 picks index 10 and 0.9 picks index 18.
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  char out[128];
  std::snprintf(out, sizeof out, "median %.1f ms, 90th %.1f ms, max %.1f ms", at(0.5), at(0.9), ms.back());
  return out;
}

int signIns(const std::string& url, int n) {
  Session s(url);
  std::vector<double> ms;
  for (int i = 0; i < n; i++) {
    auto start = Clock::now();
    s.signIn();
    ms.push_back(millisSince(start));
  }
  std::printf("%d sign-ins: %s\n", n, spread(ms).c_str());
  return 0;
}

int writes(const std::string& url, int n) {
  Session s(url);
  // Signing in and creating the app come before the clock starts, so only the writes are measured.
  s.signIn();
  s.ensureApp("bench");
  std::vector<double> ms;
  for (int i = 0; i < n; i++) {
    auto start = Clock::now();
    // Ten names are used in turn, so the app's settings do not grow with N, while the value
    // differs each time: write 23 sets BENCH_3 to "23".
    s.ok("PUT", "/v1/orgs/acme/apps/bench/env/BENCH_" + std::to_string(i % 10),
         R"({"value":")" + std::to_string(i) + "\"}");
    ms.push_back(millisSince(start));
  }
  std::printf("%d writes: %s\n", n, spread(ms).c_str());
  return 0;
}

int mix(const std::string& url) {
  Session s(url);
  s.signIn();
  std::string apps = s.ok("GET", "/v1/orgs/acme/apps");
  std::vector<std::string> slugs;
  // Each pass moves `at` past the 8-character marker, so the next search starts at the value just
  // read and the loop advances. Like signIn, it needs JSON without a space after the colon.
  for (size_t at = apps.find("\"slug\":\""); at != std::string::npos; at = apps.find("\"slug\":\"", at)) {
    at += 8;
    slugs.push_back(apps.substr(at, apps.find('"', at) - at));
  }
  for (size_t i = 0; i < slugs.size(); i++) {
    const std::string app = "/v1/orgs/acme/apps/" + slugs[i];
    s.ok("GET", app + "/tasks");
    s.ok("GET", app + "/builds");
    s.ok("GET", app + "/deployments");
    // One app in four is also written to: 10 apps make 30 reads and 3 writes, to apps 0, 4 and 8.
    if (i % 4 == 0) s.ok("PUT", app + "/env/MIX", R"({"value":")" + std::to_string(i) + "\"}");
  }
  std::printf("%zu apps listed, read and written\n", slugs.size());
  return 0;
}

int followers(const std::string& url, int n, bool more) {
  Session s(url);
  s.signIn();
  s.ensureApp("followed");
  std::atomic<bool> stop{false};
  std::atomic<int> held{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    // The threads use `url`, `s`, `stop` and `held` by reference, so this function must not return
    // while they run. It either joins them or ends the process.
    threads.emplace_back([&] {
      httplib::Client c(url);
      c.set_read_timeout(std::chrono::seconds(60));
      bool counted = false;
      c.Get("/v1/orgs/acme/apps/followed/logs", s.auth, [&](const char*, size_t) {
        // A follower counts once, when its first bytes arrive; an open connection without any is
        // not enough.
        if (!counted) held++;
        counted = true;
        // Returning false ends the request. `stop` is looked at only when data arrives, so a quiet
        // stream ends at its next bytes or at the read timeout.
        return !stop;
      });
    });
  }
  // The wait is bounded because a follower that failed to connect would never be counted.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (held < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Listings beside them, each given up after 5 seconds.
  std::vector<double> ms;
  int answered = 0;
  for (int i = 0; i < 20; i++) {
    auto start = Clock::now();
    // A new client each time, so every listing needs its own connection while the followers occupy
    // theirs. Unanswered ones are timed as well and count in the spread.
    httplib::Client c(url);
    c.set_read_timeout(std::chrono::seconds(5));
    httplib::Result r = c.Get("/v1/orgs/acme/apps", s.auth);
    if (r && r->status == 200) answered++;
    ms.push_back(millisSince(start));
  }
  std::printf("%d of %d followers held; %d of 20 app listings answered beside them (5 s at most): %s\n", held.load(),
              n, answered, spread(ms).c_str());
  // Followers still waiting for their first line hang on: they are left
  // to the end of the process.
  if (held < n) {
    // _Exit does not flush stdio, so the line above would be lost without this. Returning instead
    // would destroy threads that are not joined, which terminates the program.
    std::fflush(stdout);
    std::_Exit(1);
  }
  if (more) {
    // One more follower beside them: held as well, or refused (with the
    // status and message it gets).
    httplib::Client c(url);
    c.set_read_timeout(std::chrono::seconds(5));
    int status = 0;
    std::string body;
    httplib::Result r = c.Get(
        "/v1/orgs/acme/apps/followed/logs", s.auth,
        [&](const httplib::Response& res) {
          // Runs once the headers are in and before any body, so the receiver below already knows
          // whether this is a stream or a refusal.
          status = res.status;
          return true;
        },
        [&](const char* data, size_t size) {
          // The first bytes of a 200 settle the matter, and returning false hangs up. That makes
          // `r` an error even for a held follower, so the outcome is judged by `status`, which
          // stays 0 when no headers came.
          if (status == 200) return false;
          body.append(data, size);
          return body.size() < 4096;
        });
    if (status == 200) {
      std::printf("one more follower: held as well\n");
    } else if (status != 0) {
      std::printf("one more follower: refused, %d %s\n", status, body.c_str());
    } else {
      std::printf("one more follower: no answer (%s)\n", httplib::to_string(r.error()).c_str());
    }
  }
  // Must come before the joins, which would otherwise wait on streams that go on.
  stop = true;
  for (auto& t : threads) t.join();
  // Only the listings decide the exit status; a refusal of the extra follower is reported but is
  // not a failure.
  return answered == 20 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "state") return writeState(a[1], std::atof(a[2].c_str()));
  if (a.size() == 3 && a[0] == "signins") return signIns(a[1], std::atoi(a[2].c_str()));
  if (a.size() == 3 && a[0] == "writes") return writes(a[1], std::atoi(a[2].c_str()));
  if (a.size() == 2 && a[0] == "mix") return mix(a[1]);
  // A fourth word is accepted only if it is "+1", so the count alone can stand for `more`. Any
  // other combination falls through to the usage text and status 2.
  if ((a.size() == 3 || (a.size() == 4 && a[3] == "+1")) && a[0] == "followers") {
    return followers(a[1], std::atoi(a[2].c_str()), a.size() == 4);
  }
  std::fprintf(
      stderr, "usage: bench_sandbox state FILE MB | signins URL N | writes URL N | mix URL | followers URL N [+1]\n");
  return 2;
}
