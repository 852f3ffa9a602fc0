// Trying GET requests again: the pause (its doubling, jitter and cap, and
// Retry-After in both forms), which answers and failures are retried, the
// notes, and what is never sent twice. The sleep, jitter and clock are
// stood in for, so no test waits for a pause.
#include "client/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "client/client.h"
#include "testlib/fake_server.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using SysClock = std::chrono::system_clock;

// 1994-11-06T08:49:37Z: the instant the three HTTP-date forms below spell.
const SysClock::time_point kExampleDate = SysClock::from_time_t(784111777);

TEST(Backoff, DoublesFromASecondToThirtyWithJitter) {
  struct Case {
    int n;
    double jitter;
    Clock::duration want;
  } cases[] = {
      {1, 0.5, 1s},     {2, 0.5, 2s},     {3, 0.5, 4s},      {5, 0.5, 16s},
      {6, 0.5, 30s},    {10, 0.5, 30s},   {1, 0.0, 750ms},   {1, 1.0, 1250ms},
      {4, 0.0, 6s},     {5, 1.0, 20s},    {6, 0.0, 22500ms}, {9, 1.0, 30s},  // the cap holds after the jitter too
      {1, -3.0, 750ms}, {1, 7.0, 1250ms},  // a draw outside [0, 1) is held to it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.jitter));
    EXPECT_EQ(client::Backoff(c.n, c.jitter), c.want);
  }
}

TEST(RetryAfter, SecondsAndEachFormOfDate) {
  struct Case {
    const char* value;
    std::optional<Clock::duration> want;
  } cases[] = {
      {"0", 0s},
      {"5", 5s},
      {" 7\t", 7s},
      {"60", 60s},
      {"61", 60s},  // capped
      {"99999999999999999999", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:17 GMT", 40s},
      {"Sunday, 06-Nov-94 08:50:17 GMT", 40s},
      {"Sun Nov  6 08:50:17 1994", 40s},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 60s},  // an hour ahead, capped
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},  // gone by
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 31 Apr 1994 08:50:17 GMT", std::nullopt},
      {"Sun, 06 Nox 1994 08:50:17 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:50:17 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:17 CET", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(client::RetryAfter(c.value, kExampleDate), c.want);
  }
}

TEST(PauseText, TenthsOfASecond) {
  EXPECT_EQ(client::PauseText(0s), "now");
  EXPECT_EQ(client::PauseText(40ms), "now");
  EXPECT_EQ(client::PauseText(750ms), "in 0.7s");
  EXPECT_EQ(client::PauseText(1250ms), "in 1.2s");
  EXPECT_EQ(client::PauseText(30s), "in 30.0s");
}

// A client against a fake server whose retries record their notes and
// pauses instead of sleeping.
class Retries : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Retry = {.Retries = 3,
               .Note = [this](const std::string& line) { notes.push_back(line); },
               .Sleep = [this](const support::Context&, Clock::duration d) -> support::Result<void> {
                 pauses.push_back(d);
                 return {};
               },
               .Jitter = [] { return 0.5; },
               .Now = [] { return kExampleDate; }};
  }
  // Answers METHOD PATH with each of `answers` in turn (status and
  // Retry-After, "" for none), then 200 with {"id":"x"}.
  void Serve(const std::string& method, const std::string& path, std::vector<std::pair<int, std::string>> answers) {
    auto n = std::make_shared<std::atomic<size_t>>(0);
    api.On(method, path, [n, answers](const httplib::Request&, httplib::Response& res) {
      size_t i = n->fetch_add(1);
      if (i >= answers.size()) return res.set_content(R"({"id":"x"})", "application/json");
      res.status = answers[i].first;
      if (!answers[i].second.empty()) res.set_header("Retry-After", answers[i].second);
      res.set_content(R"({"error":{"code":"busy","message":"try later"}})", "application/json");
    });
  }

  testlib::FakeServer api;
  support::Context ctx;
  client::Client c = client::New(api.URL(), "tok");
  std::vector<std::string> notes;
  std::vector<Clock::duration> pauses;
};

struct Thing {
  std::string ID;
  static constexpr auto kFields = support::json::Fields(support::json::Field("id", &Thing::ID));
};

TEST_F(Retries, TwoBusyAnswersThenTheRecord) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;
    std::vector<Clock::duration> pauses;
    std::vector<std::string> notes;
  } cases[] = {
      {"without Retry-After",
       {{503, ""}, {503, ""}},
       {1s, 2s},
       {"note: GET /v1/x answered 503 Service Unavailable; trying again in 1.0s (1 of 3)",
        "note: GET /v1/x answered 503 Service Unavailable; trying again in 2.0s (2 of 3)"}},
      {"with Retry-After in seconds and as a date",
       {{429, "3"}, {503, "Sun, 06 Nov 1994 08:49:47 GMT"}},
       {3s, 10s},
       {"note: GET /v1/x answered 429 Too Many Requests; trying again in 3.0s (1 of 3)",
        "note: GET /v1/x answered 503 Service Unavailable; trying again in 10.0s (2 of 3)"}},
      {"502, 504 and an unreadable Retry-After",
       {{502, "later"}, {504, "0"}},
       {1s, 0s},
       {"note: GET /v1/x answered 502 Bad Gateway; trying again in 1.0s (1 of 3)",
        "note: GET /v1/x answered 504 Gateway Timeout; trying again now (2 of 3)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    notes.clear();
    pauses.clear();
    size_t before = api.Requests().size();
    Serve("GET", "/v1/x", k.answers);
    Thing out;
    ASSERT_TRUE(c.Do(ctx, "GET", "/v1/x", nullptr, &out));
    EXPECT_EQ(out.ID, "x");
    EXPECT_EQ(api.Requests().size() - before, 3u);
    EXPECT_EQ(pauses, k.pauses);
    EXPECT_EQ(notes, k.notes);
  }
}

TEST_F(Retries, TheLastAnswerStandsOnceTheRetriesAreSpent) {
  c.Retry.Retries = 2;
  Serve("GET", "/v1/x", {{503, ""}, {503, ""}, {503, ""}, {503, ""}});
  auto r = c.Do(ctx, "GET", "/v1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "try later");
  EXPECT_TRUE(client::HasStatus(r.error(), 503));
  EXPECT_EQ(api.Requests().size(), 3u);
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(pauses, (std::vector<Clock::duration>{1s, 2s}));
}

TEST_F(Retries, OnlyGETAndOnlyTheseAnswers) {
  // A change may have been made before its answer went missing: never again.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    api.OnJSON(method, "/v1/change", 503, "{}");
    auto r = c.Do(ctx, method, "/v1/change");
    ASSERT_FALSE(r);
    EXPECT_TRUE(client::HasStatus(r.error(), 503));
  }
  // Any other failing answer is final for a GET too.
  for (int status : {500, 501, 404, 401, 409}) {
    SCOPED_TRACE(status);
    api.OnJSON("GET", "/v1/final", status, "{}");
    EXPECT_FALSE(c.Do(ctx, "GET", "/v1/final"));
  }
  EXPECT_EQ(api.Requests().size(), 9u);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(pauses.empty());

  // None by default.
  client::Client plain = client::New(api.URL(), "tok");
  Serve("GET", "/v1/x", {{503, "0"}});
  EXPECT_FALSE(plain.Do(ctx, "GET", "/v1/x"));
  EXPECT_EQ(api.Requests().size(), 10u);
}

TEST_F(Retries, AStreamIsAskedForAgainBeforeItsBodyIsRead) {
  Serve("GET", "/v1/log", {{503, "1"}});
  auto body = c.Stream(ctx, "GET", "/v1/log");
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ((*body)->ReadAtMost(100).Bytes, R"({"id":"x"})");
  EXPECT_EQ(pauses, std::vector<Clock::duration>{1s});
}

TEST_F(Retries, AConnectionThatFailsIsTriedAgain) {
  int port;
  {
    testlib::FakeServer gone;
    port = gone.Port();
  }
  c.BaseURL = "http://127.0.0.1:" + std::to_string(port);
  auto r = c.Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("calling GET /v1/me: ")) << r.error().Message();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_TRUE(notes[0].starts_with("note: GET /v1/me failed: ")) << notes[0];
  EXPECT_TRUE(notes[2].ends_with("; trying again in 4.0s (3 of 3)")) << notes[2];

  // Not a URL no request can be made for, and not a POST.
  notes.clear();
  c.BaseURL = "ftp://127.0.0.1:" + std::to_string(port);
  EXPECT_FALSE(c.Do(ctx, "GET", "/v1/me"));
  c.BaseURL = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_FALSE(c.Do(ctx, "POST", "/v1/me"));
  EXPECT_TRUE(notes.empty());
}

// The pause is the context's own sleep: cancelling it ends the request at
// once with the context's error, and nothing more is sent.
TEST_F(Retries, CancellationEndsThePauseAtOnce) {
  c.Retry.Sleep = nullptr;
  Serve("GET", "/v1/x", {{503, "60"}});
  auto start = Clock::now();
  support::Result<void> r;
  {
    testlib::CancelAfter cancel(ctx, 100ms);
    r = c.Do(ctx, "GET", "/v1/x");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "calling GET /v1/x: context canceled");
  EXPECT_TRUE(support::IsCanceled(r.error()));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(api.Requests().size(), 1u);
  EXPECT_EQ(notes, std::vector<std::string>{
                       "note: GET /v1/x answered 503 Service Unavailable; trying again in 60.0s (1 of 3)"});
}

}  // namespace
