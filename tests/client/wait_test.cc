// GetBuild and the two waiters: the callback rules, the interval, and
// cancellation between fetches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "client/client.h"
#include "testlib/fake_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::Context;

// Answers a sequence of task statuses, one per fetch (the last repeats), and
// notes when each fetch came.
class TaskScript {
 public:
  // The handler holds its own share of the state, because it stays registered with the server
  // after the script has gone out of scope, as happens in the tests that build one script per loop
  // pass. The list of statuses must not be empty.
  TaskScript(testlib::FakeServer& api, std::vector<std::string> statuses) : state_(std::make_shared<State>()) {
    state_->statuses = std::move(statuses);
    auto s = state_;
    api.On("GET", "/v1/orgs/o/apps/web/tasks/t1", [s](const httplib::Request&, httplib::Response& res) {
      // Handlers run on the server's threads while the test reads the times from its own.
      std::lock_guard<std::mutex> lock(s->mu);
      // The number of fetches so far picks the status, held to the last one. With {"running",
      // "succeeded"} the indexes are 0, 1, 1 and so on.
      size_t i = std::min(s->times.size(), s->statuses.size() - 1);
      s->times.push_back(Clock::now());
      const std::string& st = s->statuses[i];
      // A marker, not a status: the fetch is answered with 500 and no body. Its time was already
      // stored above, so failed fetches are counted as well.
      if (st == "!500") {
        res.status = 500;
        return;
      }
      // The status is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
      res.set_content(R"({"id":"t1","status":")" + st + "\"}", "application/json");
    });
  }
  // Returns a copy taken under the lock, so the caller can examine it while the server goes on
  // answering.
  std::vector<Clock::time_point> Times() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->times;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> statuses;
    std::vector<Clock::time_point> times;
  };
  std::shared_ptr<State> state_;
};

// The members are built in order: c needs the URL of a running api, so api has to come before it.
// Each test gets a fresh fixture, and record appends to that fixture's seen.
class WaitTest : public ::testing::Test {
 protected:
  testlib::FakeServer api;
  Context ctx;
  client::Client c = client::New(api.URL(), "tok");
  std::vector<std::string> seen;
  client::Progress record = [this](const std::string& s) { seen.push_back(s); };
};

TEST_F(WaitTest, CallbackSeesEachChange) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    std::vector<std::string> want_seen;
  };
  // A status is reported when it is non-empty and differs from the one before it, not when it is
  // merely new: "A", "B", "A" gives three reports. "Failed" does not end the wait, but "failed"
  // does.
  const Case cases[] = {
      {"already final", {"succeeded"}, {"succeeded"}},
      {"repeats collapse", {"A", "A", "B", "B", "succeeded"}, {"A", "B", "succeeded"}},
      {"empty first status is not reported", {"", "running", "failed"}, {"running", "failed"}},
      {"a status coming back is reported again", {"A", "B", "A", "cancelled"}, {"A", "B", "A", "cancelled"}},
      {"letter case matters", {"Failed", "Succeeded", "failed"}, {"Failed", "Succeeded", "failed"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TaskScript script(api, tc.statuses);
    seen.clear();
    auto task = c.WaitForTask(ctx, "o", "web", "t1", 10ms, record);
    ASSERT_TRUE(task) << task.error().Message();
    EXPECT_EQ(task->Status, tc.statuses.back());
    EXPECT_EQ(seen, tc.want_seen);
    // One fetch per listed status: the wait neither stops early nor asks again after the final
    // one.
    EXPECT_EQ(script.Times().size(), tc.statuses.size());
  }
}

TEST_F(WaitTest, NoCallbackIsFine) {
  TaskScript script(api, {"running", "succeeded"});
  auto task = c.WaitForTask(ctx, "o", "web", "t1", 10ms, nullptr);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Status, "succeeded");
}

TEST_F(WaitTest, FinalOnFirstFetchReturnsWithoutWaiting) {
  TaskScript script(api, {"succeeded"});
  auto start = Clock::now();
  auto task = c.WaitForTask(ctx, "o", "web", "t1", 0s, record);
  ASSERT_TRUE(task);
  // An interval of 0 stands for 2 s, so finishing within 1 s shows that no pause comes before the
  // first fetch or after a final status.
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(seen, std::vector<std::string>{"succeeded"});
}

TEST_F(WaitTest, Interval) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds interval;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {"zero means 2 s", 0s, 2000ms},
      {"negative means 2 s", -1s, 2000ms},
      {"500 ms", 500ms, 500ms},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TaskScript script(api, {"queued", "succeeded"});
    ASSERT_TRUE(c.WaitForTask(ctx, "o", "web", "t1", tc.interval, nullptr));
    auto times = script.Times();
    ASSERT_EQ(times.size(), 2u);
    auto gap = times[1] - times[0];
    // The gap is measured between arrivals at the server, so some slack is needed on both sides:
    // for 500 ms, anything from 490 up to but not including 800 ms passes.
    EXPECT_GE(gap, tc.want - 10ms);
    EXPECT_LT(gap, tc.want + 300ms);
  }
}

TEST_F(WaitTest, CancellationDuringThePauseEndsAtOnce) {
  TaskScript script(api, {"running"});
  std::thread canceller([this] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  // The status never becomes final and the pause lasts 2 s, so the cancel after 100 ms lands
  // inside the first pause. Returning within 500 ms proves that the pause was cut short.
  auto task = c.WaitForTask(ctx, "o", "web", "t1", 0s, record);
  auto took = Clock::now() - start;
  // Joined before any fatal check: leaving the test with a joinable thread would terminate the
  // whole program.
  canceller.join();
  ASSERT_FALSE(task);
  EXPECT_EQ(task.error().Message(), "context canceled");
  EXPECT_TRUE(support::IsCanceled(task.error()));
  EXPECT_LT(took, 500ms);
  EXPECT_EQ(script.Times().size(), 1u);  // no further fetch
  EXPECT_EQ(seen, std::vector<std::string>{"running"});
}

TEST_F(WaitTest, FailedFetchEndsTheWaitWithoutRetry) {
  TaskScript script(api, {"running", "!500", "succeeded"});
  auto task = c.WaitForTask(ctx, "o", "web", "t1", 10ms, record);
  ASSERT_FALSE(task);
  // With no body to take a message from, the error falls back to the standard phrase for 500. The
  // "succeeded" that comes next in the script is never asked for.
  EXPECT_EQ(task.error().Message(), "Internal Server Error");
  EXPECT_EQ(script.Times().size(), 2u);
}

TEST_F(WaitTest, GetBuildFindsTheExactID) {
  api.OnJSON("GET", "/v1/orgs/o/apps/web/builds", 200,
             R"({"items":[{"id":"B1","status":"x"},{"id":"b1","status":"first"},{"id":"b1","status":"second"}]})");
  // "B1" is passed over because letter case counts, and of the two builds named "b1" the earlier
  // one wins.
  auto b = c.GetBuild(ctx, "o", "web", "b1");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->Status, "first");

  b = c.GetBuild(ctx, "o", "web", "b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "no such build");
  // The server answered 200 with a list; the 404 payload is made by the client, so callers can
  // treat a missing build like any other not-found answer.
  const auto* e = support::FindPayload<wire::APIError>(b.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 404);
  EXPECT_EQ(e->Code, "not_found");
  EXPECT_TRUE(e->Fields.empty());
}

TEST_F(WaitTest, WaitForBuild) {
  auto n = std::make_shared<std::atomic<int>>(0);
  api.On("GET", "/v1/orgs/o/apps/web/builds", [n](const httplib::Request&, httplib::Response& res) {
    // The first two fetches see "building" and the third "succeeded". The final status of b0,
    // listed first, must not end the wait for b1.
    const char* status = ++*n < 3 ? "building" : "succeeded";
    res.set_content(std::string(R"({"items":[{"id":"b0","status":"failed"},{"id":"b1","status":")") + status +
                        "\"}],\"count\":2}",
                    "application/json");
  });
  auto b = c.WaitForBuild(ctx, "o", "web", "b1", 10ms, record);
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->ID, "b1");
  EXPECT_EQ(b->Status, "succeeded");
  EXPECT_EQ(seen, (std::vector<std::string>{"building", "succeeded"}));
  EXPECT_EQ(*n, 3);

  // An id the list does not hold fails on the first fetch.
  seen.clear();
  b = c.WaitForBuild(ctx, "o", "web", "nope", 10ms, record);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "no such build");
  EXPECT_TRUE(seen.empty());
  // Three fetches for the wait above and one here: a missing build is not waited for.
  EXPECT_EQ(*n, 4);
}

}  // namespace
