// The API client over the HTTP layer: the headers it sets, the failure
// table, approvals, decoding as bytes arrive, streams, cancellation and time
// limits as its callers see them. The HTTP layer's own tests are in tests/http.
#include "client/client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "support/context.h"
#include "support/error.h"
#include "testlib/fake_server.h"
#include "testlib/gate.h"

namespace {

// Decode target for the tests. kFields ties the JSON keys "id" and "n" to the members, and the
// defaults ("" and 0) let a test tell a destination that was filled from one that was left alone.
struct Thing {
  std::string ID;
  int64_t N = 0;
  static constexpr auto kFields =
      support::json::Fields(support::json::Field("id", &Thing::ID), support::json::Field("n", &Thing::N));
};

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Members are built top to bottom and destroyed in reverse, and both directions matter. c needs
// the URL of a running api, so api comes first; gate stands after api so that it goes away before
// the server does, which releases handlers still blocked in pass.Wait(). With gate above api, the
// server would be stopping while its handlers still wait.
class ClientTest : public ::testing::Test {
 protected:
  testlib::FakeServer api;
  testlib::Gate gate;  // opens before the server stops
  support::Context ctx;
  client::Client c = client::New(api.URL(), "tok");
};

TEST_F(ClientTest, NewRemovesEveryTrailingSlash) {
  for (const char* suffix : {"", "/", "//", "///"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(client::New(api.URL() + suffix, "t").BaseURL, api.URL());
  }
  api.OnJSON("GET", "/v1/me", 200, "{}");
  ASSERT_TRUE(client::New(api.URL() + "//", "t").Do(ctx, "GET", "/v1/me"));
  // The recorded path has a single leading slash. Had the two slashes stayed on the base URL, the
  // server would have seen "///v1/me" instead.
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"GET /v1/me"});
}

TEST_F(ClientTest, SendsExactlyTheNamedHeaders) {
  api.OnJSON("GET", "/v1/x", 200, "{}");
  api.OnJSON("POST", "/v1/x", 200, "{}");
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/x"));
  // The empty map is a body, while the POST further down passes no body at all. The two must stay
  // distinguishable on the wire, as the checks on reqs[1] and reqs[3] show.
  ASSERT_TRUE(c.Do(ctx, "POST", "/v1/x", std::map<std::string, std::string>{}));
  ASSERT_TRUE(client::New(api.URL(), "").Do(ctx, "GET", "/v1/x"));
  ASSERT_TRUE(c.Do(ctx, "POST", "/v1/x"));

  auto reqs = api.Requests();
  // Fatal on purpose, because the checks below index reqs by the order of the calls above: GET,
  // POST with a map, GET without a token, POST without a body.
  ASSERT_EQ(reqs.size(), 4u);
  // GET without body: no content type, no agent, no encoding, no Expect.
  EXPECT_EQ(reqs[0].HeaderNames(), (std::set<std::string>{"Accept", "Authorization", "Host"}));
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].body, "");
  // An empty map is sent as {} with a content type.
  EXPECT_EQ(reqs[1].HeaderNames(),
            (std::set<std::string>{"Accept", "Authorization", "Content-Length", "Content-Type", "Host"}));
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, "{}");
  // No token, no credentials.
  EXPECT_EQ(reqs[2].HeaderNames(), (std::set<std::string>{"Accept", "Host"}));
  // POST without body: an explicit zero length and still no content type.
  EXPECT_EQ(reqs[3].HeaderNames(), (std::set<std::string>{"Accept", "Authorization", "Content-Length", "Host"}));
  EXPECT_EQ(reqs[3].Header("Content-Length"), "0");
  EXPECT_EQ(reqs[3].body, "");
}

TEST_F(ClientTest, PathIsAppendedAsIs) {
  // Escapes and dot segments reach the server untouched.
  api.OnJSON("GET", "/v1/orgs/a%2Fb%20c/apps/..", 200, "{}");
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/orgs/a%2Fb%20c/apps/..?q=1"));
  // The query is part of the recorded call although the route was registered without it, so this
  // compares the complete target. A client that normalised the path would have dropped "apps/.."
  // or decoded %2F into a slash.
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"GET /v1/orgs/a%2Fb%20c/apps/..?q=1"});
}

// One row of the failure table: the answer the server gives (status, body) and the status, code
// and message the caller must see. name only labels a failing row.
struct FailureCase {
  const char* name;
  int status;
  const char* body;
  int want_status;
  const char* want_code;
  const char* want_text;
};

// Two rules meet here. If the body holds an error object, its code and message win, and fields are
// appended as "key text" entries: slug and name become "name is required; slug is taken".
// Otherwise the code is "http_" plus the status and the message is the standard phrase, which is
// empty for 599. The HTTP status wins over a status in the body, so 418 stays 418 although the
// JSON says 200.
constexpr FailureCase kFailures[] = {
    {"html 500", 500, "<html><body>oops</body></html>", 500, "http_500", "Internal Server Error"},
    {"envelope 409", 409, R"({"error":{"code":"slug_taken","message":"that slug is taken"}})", 409, "slug_taken",
     "that slug is taken"},
    {"fields sorted by entry", 422,
     R"({"error":{"code":"invalid","message":"validation failed","fields":{"slug":"is taken","name":"is required"}}})",
     422, "invalid", "validation failed: name is required; slug is taken"},
    {"error null", 400, R"({"error":null})", 400, "http_400", "Bad Request"},
    {"no error key", 403, R"({"message":"nope"})", 403, "http_403", "Forbidden"},
    {"error of wrong kind", 404, R"({"error":"gone"})", 404, "http_404", "Not Found"},
    {"empty body", 502, "", 502, "http_502", "Bad Gateway"},
    {"no standard phrase", 599, "", 599, "http_599", ""},
    {"status in body ignored", 418, R"({"error":{"code":"c","message":"m","status":200}})", 418, "c", "m"},
    {"unauthorized", 401, R"({"error":{"code":"unauthorized","message":"token expired"}})", 401, "unauthorized",
     "token expired"},
};

TEST_F(ClientTest, FailureTable) {
  for (const auto& tc : kFailures) {
    SCOPED_TRACE(tc.name);
    // Every round registers the same route again, so the loop relies on the newest answer
    // replacing the previous one.
    api.OnJSON("GET", "/v1/fail", tc.status, tc.body);
    // Filled beforehand so that the last check of the round can show that a failed call does not
    // touch the destination, not even when the body is valid JSON.
    Thing out{.ID = "kept"};
    auto r = c.Do(ctx, "GET", "/v1/fail", nullptr, &out);
    ASSERT_FALSE(r);
    const auto* e = support::FindPayload<wire::APIError>(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Status, tc.want_status);
    EXPECT_EQ(e->Code, tc.want_code);
    EXPECT_EQ(r.error().Message(), tc.want_text);
    // The question is asked of a wrapped error, so the status has to be found beneath the added
    // context. It is true for the 401 row only.
    EXPECT_EQ(client::IsUnauthorized(support::Wrap("listing apps", r.error())), tc.status == 401);
    EXPECT_EQ(out.ID, "kept");
  }
}

TEST_F(ClientTest, RedirectIsNotFollowed) {
  api.OnJSON("GET", "/v1/moved", 302, "", {{"Location", "/v1/elsewhere"}});
  // The target would answer with a decodable body, so a client that followed the redirect would
  // succeed here and leave a second entry in Calls().
  api.OnJSON("GET", "/v1/elsewhere", 200, R"({"id":"x"})");
  Thing out;
  auto r = c.Do(ctx, "GET", "/v1/moved", nullptr, &out);
  ASSERT_FALSE(r);
  const auto* e = support::FindPayload<wire::APIError>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "http_302");
  EXPECT_EQ(r.error().Message(), "Found");
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"GET /v1/moved"});
}

TEST_F(ClientTest, ErrorBodyIsReadToOneMiBOnly) {
  // A valid envelope that only ends after 1 MiB is not understood...
  std::string padded = R"({"error":{"code":"c","message":")" + std::string(1 << 20, 'm') + "\"}}";
  // The 'm' characters alone fill 1 MiB (1 << 20 bytes), so the closing quote and braces lie past
  // the cap. What is read is broken JSON, and the code falls back to "http_500" instead of "c".
  api.OnJSON("GET", "/v1/padded", 500, padded);
  auto r = c.Do(ctx, "GET", "/v1/padded");
  ASSERT_FALSE(r);
  EXPECT_EQ(support::FindPayload<wire::APIError>(r.error())->Code, "http_500");
  // ...and an error body that never ends does not hold the call.
  api.On("GET", "/v1/endless", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_chunked_content_provider("text/plain", [pass](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'z');
      return !pass.IsOpen() && sink.write(block.data(), block.size());
    });
  });
  auto start = Clock::now();
  r = c.Do(ctx, "GET", "/v1/endless");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Service Unavailable");
  // A generous bound: the call must return because of the size cap, well before the client's 30
  // second limit could end it.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(ClientTest, PendingApproval) {
  // One answer to a POST, and either the exact message of the pending approval or null when the
  // call must succeed and decode the body.
  struct Case {
    const char* name;
    int status;
    httplib::Headers headers;
    const char* body;
    const char* want;  // null: success
  };
  // Only a 202 with a non-empty approval header counts as pending; the last three rows each miss
  // one of these conditions and decode as ordinary answers. The summary is optional: when the body
  // does not parse as a whole, nothing of it is used, so the "x" in apr_3 is missing and the
  // message reads "(approval apr_3): .".
  const Case cases[] = {
      {"with summary",
       202,
       {{"X-Tarvolin-Approval", "apr_1"}},
       R"({"approval":{"summary":"delete app web"}})",
       "this change waits for an owner of the team to accept it (approval apr_1): delete app web. Nothing has "
       "changed yet"},
      {"body not JSON",
       202,
       {{"X-Tarvolin-Approval", "apr_2"}},
       "<html>",
       "this change waits for an owner of the team to accept it (approval apr_2): . Nothing has changed yet"},
      {"broken after the summary",
       202,
       {{"X-Tarvolin-Approval", "apr_3"}},
       R"({"approval":{"summary":"x"},)",
       "this change waits for an owner of the team to accept it (approval apr_3): . Nothing has changed yet"},
      {"header empty", 202, {{"X-Tarvolin-Approval", ""}}, R"({"id":"t1"})", nullptr},
      {"no header", 202, {}, R"({"id":"t1"})", nullptr},
      {"header on 200", 200, {{"X-Tarvolin-Approval", "apr_4"}}, R"({"id":"t1"})", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    api.OnJSON("POST", "/v1/change", tc.status, tc.body, tc.headers);
    Thing out;
    auto r = c.Do(ctx, "POST", "/v1/change", nullptr, &out);
    if (tc.want == nullptr) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(out.ID, "t1");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), tc.want);
    // The typed payload lets callers recognise a pending approval without comparing message text.
    const auto* p = support::FindPayload<client::PendingApprovalError>(r.error());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(out.ID, "");  // the destination is not filled
  }
}

TEST_F(ClientTest, DecodingSuccessBodies) {
  // One value is decoded; what follows it is not read.
  api.OnJSON("GET", "/v1/trailing", 200, R"({"id":"a","n":5} this is not JSON)");
  Thing out;
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/trailing", nullptr, &out));
  // Decoding stops at the brace that closes the first value, so the words after it cause no error.
  EXPECT_EQ(out.ID, "a");
  EXPECT_EQ(out.N, 5);

  // An empty 200 body does not decode: the message names the call.
  api.OnJSON("GET", "/v1/empty", 200, "");
  auto r = c.Do(ctx, "GET", "/v1/empty", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/empty: ")) << r.error().Message();

  // A value of the wrong kind.
  api.OnJSON("GET", "/v1/wrong", 200, R"({"n":"five"})");
  r = c.Do(ctx, "GET", "/v1/wrong", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/wrong: ")) << r.error().Message();

  // 204 leaves the destination alone; so does a call without destination.
  api.OnJSON("DELETE", "/v1/gone", 204, "");
  Thing kept{.ID = "kept"};
  ASSERT_TRUE(c.Do(ctx, "DELETE", "/v1/gone", nullptr, &kept));
  EXPECT_EQ(kept.ID, "kept");
  // Without a destination the body is not decoded, so even text that is not JSON counts as success
  // on a 200.
  api.OnJSON("GET", "/v1/ignored", 200, "not JSON at all");
  EXPECT_TRUE(c.Do(ctx, "GET", "/v1/ignored"));

  // A body cut short by the server.
  api.On("GET", "/v1/cut",
         [](const httplib::Request&, httplib::Response& res) { testlib::CutBody(res, 100, R"({"id":"a",)"); });
  // The header had already arrived when the body broke off, so the failure is reported as
  // "decoding" and not as "calling".
  r = c.Do(ctx, "GET", "/v1/cut", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/cut: ")) << r.error().Message();
}

// A decoded answer is held whole: one past the limit fails, whether its
// length is announced (nothing is read then) or it just goes on.
TEST_F(ClientTest, AnswersPastTheLimitAreRefused) {
  // A small limit keeps the test bodies short; the field can be changed on an existing client.
  c.AnswerLimit = 1000;
  // The JSON around the letters takes 15 bytes, 7 before and 8 after, so 985 letters give exactly
  // 1000. A body as large as the limit still passes; the limit is inclusive.
  const std::string fits = R"({"id":")" + std::string(1000 - 15, 'a') + R"(","n":1})";
  ASSERT_EQ(fits.size(), 1000u);
  api.OnJSON("GET", "/v1/fits", 200, fits);
  Thing out;
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/fits", nullptr, &out));
  EXPECT_EQ(out.N, 1);

  // 7 + 1000 + 2 = 1009 bytes. The chunked route sends them as 600 and 409, each below the limit,
  // so only a running total across chunks can catch the excess.
  const std::string longer = R"({"id":")" + std::string(1000, 'a') + R"("})";
  api.OnJSON("GET", "/v1/announced", 200, longer);
  api.On("GET", "/v1/chunked", [longer](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {longer.substr(0, 600), longer.substr(600)}, 0ms, "application/json");
  });
  for (const char* path : {"/v1/announced", "/v1/chunked"}) {
    auto r = c.Do(ctx, "GET", path, nullptr, &out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              std::string("decoding the response from GET ") + path + ": the answer is larger than 1000 bytes");
  }
  EXPECT_EQ(out.N, 1);
}

// A listing handed on task by task is never held, so it has no ceiling,
// announced or not; unless its reader keeps a row of every task, or it is
// decoded whole.
TEST_F(ClientTest, AListingReadTaskByTaskHasNoCeiling) {
  // Low enough that the listing below, 1301 bytes for 100 tasks, is past it in both rounds.
  c.AnswerLimit = 1000;
  constexpr char kTasks[] = "/v1/orgs/acme/apps/web/tasks";
  std::string listing = R"({"items":[)";
  for (int i = 0; i < 100; i++)
    listing += (i == 0 ? "" : ",") + std::string(R"({"id":"t)") + std::to_string(i) + R"("})";
  listing += "]}";
  ASSERT_GT(listing.size(), 1000u);
  const std::string too_large =
      "decoding the response from GET /v1/orgs/acme/apps/web/tasks: the answer is larger than 1000 bytes";
  // Both rounds serve the same bytes, once with the length known up front and once in two chunks,
  // because a size check on the announced length and one on the bytes read are separate ways to
  // refuse.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "chunked");
    if (announced) {
      api.OnJSON("GET", kTasks, 200, listing);
    } else {
      api.On("GET", kTasks, [listing](const httplib::Request&, httplib::Response& res) {
        testlib::StreamChunks(res, {listing.substr(0, 600), listing.substr(600)}, 0ms, "application/json");
      });
    }
    std::vector<std::string> seen;
    // Called for each task in the order of the listing. It copies the ID out, so nothing here
    // depends on the task living past the call.
    auto each = [&](wire::Task& t) -> support::Result<void> {
      seen.push_back(t.ID);
      return {};
    };
    auto r = c.EachTask(ctx, "acme", "web", each);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(*r);
    // Checked before the next call, since that call uses the same callback and could append to
    // seen again. Ending at "t99" shows that nothing was dropped once the listing passed 1000
    // bytes.
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(seen.back(), "t99");

    // Same listing and same callback; only the keeps flag differs, and it alone brings the limit
    // back.
    r = c.EachTask(ctx, "acme", "web", each, /*keeps=*/true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), too_large);
    // ListTasks returns the listing as one value, so it has to hold everything and falls under the
    // limit.
    auto whole = c.ListTasks(ctx, "acme", "web");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().Message(), too_large);
  }
}

TEST_F(ClientTest, RequestFailures) {
  Thing out;
  // An empty base URL fails with advice on how to set one, before a request is built.
  auto r = client::New("", "tok").Do(ctx, "GET", "/v1/me", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no API URL is configured; run: tarvolin login --api-url https://api.example.com");

  r = client::New("http://exa mple.com", "tok").Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("building the request: ")) << r.error().Message();

  // JSON has no way to write NaN, so encoding fails and the request never leaves; the server's
  // empty request list confirms it.
  r = c.Do(ctx, "POST", "/v1/x", std::map<std::string, double>{{"bad", std::nan("")}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("encoding the request body: ")) << r.error().Message();
  EXPECT_TRUE(api.Requests().empty());

  // A token that would break the header apart (one that a hostile server
  // handed out, say) is refused before anything is sent, and the message
  // does not show it.
  api.OnJSON("GET", "/v1/me", 200, "{}");
  // The length 7 is needed for the token with a NUL inside: built from the plain literal, the
  // string would end at "abc", which is a valid token, and the case would test nothing.
  for (const std::string& token : {std::string("abc\r\nX-Injected: 1"), std::string("abc\nX-Injected: 1"),
                                   std::string("abc\0def", 7), std::string("a\x7f")}) {
    SCOPED_TRACE(token);
    r = client::New(api.URL(), token).Do(ctx, "GET", "/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "calling GET /v1/me: invalid value for header field \"Authorization\"");
  }
  // Has to come before the next call, which is the first one in this test that reaches the server.
  EXPECT_TRUE(api.Requests().empty());
  ASSERT_TRUE(client::New(api.URL(), "a\tb c").Do(ctx, "GET", "/v1/me"));  // tab and space are fine

  // Nothing listens on the port of a server that is gone.
  int port;
  {
    // Lives only for this block. Its destructor frees the port, and the number is kept to dial an
    // address where nobody answers.
    testlib::FakeServer gone;
    port = gone.Port();
  }
  r = client::New("http://127.0.0.1:" + std::to_string(port), "t").Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("calling GET /v1/me: ")) << r.error().Message();
  // A refused connection is neither a cancellation nor an answer from the API, so neither question
  // may say yes.
  EXPECT_FALSE(support::IsCanceled(r.error()));
  EXPECT_EQ(support::FindPayload<wire::APIError>(r.error()), nullptr);

  // An unsupported scheme is reported by the call itself, under "calling", unlike the malformed
  // host above, which fails under "building the request".
  r = client::New("ftp://127.0.0.1:" + std::to_string(port), "t").Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("calling GET /v1/me: ")) << r.error().Message();
}

TEST_F(ClientTest, CancellationWhileWaitingForTheAnswer) {
  // The handler blocks until the gate opens, which happens only after the test body, so the call
  // can end early through nothing but the cancellation.
  api.On("GET", "/v1/slow", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    pass.Wait();
    res.set_content("{}", "application/json");
  });
  auto start = Clock::now();
  // Declared outside the block because the result is examined after the cancelling helper is gone.
  support::Result<void> r;
  {
    testlib::CancelAfter cancel(ctx, 100ms);
    r = c.Do(ctx, "GET", "/v1/slow");
  }
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "calling GET /v1/slow: context canceled");
  EXPECT_TRUE(support::IsCanceled(r.error()));
  // Cancellation comes at 100 ms, which leaves 300 ms for the blocked call to notice it and
  // return.
  EXPECT_LT(took, 400ms);
}

TEST_F(ClientTest, CancellationWhileReadingTheBody) {
  api.On("GET", "/v1/slow-body", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [pass](size_t offset, httplib::DataSink& sink) {
      // Offset 0 is the first call: it sends the 6 bytes {"id": and no value. The next call waits
      // at the gate, so the client has a header and half an object when the cancellation comes.
      if (offset == 0) return sink.write(R"({"id":)", 6);
      pass.Wait();
      return false;
    });
  });
  Thing out;
  auto start = Clock::now();
  support::Result<void> r;
  {
    testlib::CancelAfter cancel(ctx, 100ms);
    r = c.Do(ctx, "GET", "/v1/slow-body", nullptr, &out);
  }
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  // Cancelled after the header, the call fails under "decoding" and not "calling", yet IsCanceled
  // must still find the cause.
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/slow-body: "))
      << r.error().Message();
  EXPECT_TRUE(support::IsCanceled(r.error()));
  EXPECT_LT(took, 400ms);
}

TEST_F(ClientTest, AlreadyCancelledContextSendsNothing) {
  api.OnJSON("GET", "/v1/me", 200, "{}");
  // Cancelled before the call starts; the message is the same as for a cancellation while waiting,
  // but no request may reach the server.
  ctx.Cancel();
  auto r = c.Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "calling GET /v1/me: context canceled");
  EXPECT_TRUE(api.Requests().empty());
}

TEST_F(ClientTest, TimeLimitCoversDoButNotStream) {
  // A client whose limit is short stands in for the 30 seconds.
  c.HTTP = std::make_shared<http::HTTPClient>(300ms);
  // Six pieces with 150 ms between them take 750 ms, more than twice the 300 ms limit, while every
  // single gap stays below it. The limit therefore has to cover the whole exchange and not just a
  // pause.
  api.On("GET", "/v1/drip", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {R"({"id":")", "a", "b", "c", "d", R"("})"}, 150ms);
  });
  // The header arrives in time; reading the body is what runs over.
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/drip"));
  Thing out;
  auto r = c.Do(ctx, "GET", "/v1/drip", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/drip: ")) << r.error().Message();
  // Running out of time must stay distinguishable from a cancellation by the caller.
  EXPECT_FALSE(support::IsCanceled(r.error()));

  // Same client and same route: the 300 ms limit does not apply to the body of a stream.
  auto body = c.Stream(ctx, "GET", "/v1/drip");
  ASSERT_TRUE(body) << body.error().Message();
  // The body has 13 bytes, so asking for up to 1000 reads to its end and shows that no piece was
  // lost.
  EXPECT_EQ((*body)->ReadAtMost(1000).Bytes, R"({"id":"abcd"})");  // 750 ms of output
}

TEST_F(ClientTest, StreamHandsOverEachChunkAtOnce) {
  api.On("GET", "/v1/logs", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {"first line\n", "second line\n"}, 400ms);
  });
  auto body = c.Stream(ctx, "GET", "/v1/logs");
  ASSERT_TRUE(body) << body.error().Message();
  char buf[4096];
  auto start = Clock::now();
  // The buffer has room for both lines, so a reader that tried to fill it would wait about 400 ms
  // for the second. The bound of 300 ms below catches that.
  auto n = (*body)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "first line\n");
  EXPECT_LT(Clock::now() - start, 300ms);
  n = (*body)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "second line\n");
  n = (*body)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  // A successful read of zero bytes marks the end of the stream.
  EXPECT_EQ(*n, 0u);

  auto req = api.Requests().at(0);
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "Bearer tok");
}

TEST_F(ClientTest, StreamReportsErrorsAndCancellation) {
  // Stream reads the error envelope just as Do does, so the caller gets the server's message and
  // no body.
  api.OnJSON("GET", "/v1/nolog", 404, R"({"error":{"code":"not_found","message":"no such app"}})");
  auto body = c.Stream(ctx, "GET", "/v1/nolog");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "no such app");

  api.On("GET", "/v1/quiet", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [pass](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("hello\n", 6);
      pass.Wait();
      return false;
    });
  });
  body = c.Stream(ctx, "GET", "/v1/quiet");
  ASSERT_TRUE(body) << body.error().Message();
  char buf[100];
  // value_or(0) turns a failed read into a count that cannot match, so this one check covers both
  // failure and a wrong length. It also uses up the only data, so the next read has to block.
  ASSERT_EQ((*body)->Read(buf, sizeof buf).value_or(0), 6u);
  auto start = Clock::now();
  support::Result<size_t> n;
  {
    testlib::CancelAfter cancel(ctx, 100ms);
    n = (*body)->Read(buf, sizeof buf);
  }
  ASSERT_FALSE(n);
  EXPECT_TRUE(support::IsCanceled(n.error()));
  EXPECT_LT(Clock::now() - start, 400ms);
  (*body)->Close();
  // After Close a read reports the end of the stream, not the earlier cancellation; an error would
  // show up as 99.
  EXPECT_EQ((*body)->Read(buf, sizeof buf).value_or(99), 0u);
}

TEST(StatusText, StandardPhrases) {
  EXPECT_EQ(client::StatusText(200), "OK");
  EXPECT_EQ(client::StatusText(302), "Found");
  EXPECT_EQ(client::StatusText(418), "I'm a teapot");
  EXPECT_EQ(client::StatusText(502), "Bad Gateway");
  // Codes without a standard phrase give an empty string, which is also the message the failure
  // table expects for 599.
  EXPECT_EQ(client::StatusText(306), "");
  EXPECT_EQ(client::StatusText(0), "");
}

TEST(APIErrorText, FieldsSortedAsWholeEntries) {
  // Sorting by key would give "a z; a b c". Sorting the finished entries compares 'b' with 'z' at
  // the third byte and puts "a b c" first.
  wire::APIError e{.Status = 422, .Code = "invalid", .Message = "bad", .Fields = {{"a", "z"}, {"a b", "c"}}};
  // "a b c" sorts before "a z" by bytes, although "a" < "a b" as keys.
  EXPECT_EQ(e.Error(), "bad: a b c; a z");
  e.Fields.clear();
  // Without fields the message stands alone, with no colon after it.
  EXPECT_EQ(e.Error(), "bad");
  auto err = support::Wrap("deleting", client::MakeError(e));
  EXPECT_EQ(err.Message(), "deleting: bad");
  ASSERT_NE(support::FindPayload<wire::APIError>(err), nullptr);
  // Wrapping changes the text but keeps the payload, so the status can still be read from the
  // outer error.
  EXPECT_EQ(support::FindPayload<wire::APIError>(err)->Status, 422);
}

TEST(APIErrorQuestions, LookThroughTheWholeChain) {
  auto api = [](int status, std::string code) {
    return client::MakeError(wire::APIError{.Status = status, .Code = std::move(code), .Message = "m", .Fields = {}});
  };
  // An error and the expected answer to each question about it. status is what HasStatus is asked,
  // which may differ from what the error carries: the 409 row asks for 404 and expects no.
  struct Case {
    const char* name;
    support::Error err;
    int status;  // asked of HasStatus
    bool has_status, not_found, unauthorized;
    const char* code;
  };
  // The answers must come from the APIError payload, however deep, and not from the text: WrapAs
  // rewords the 401 and it is still unauthorized. A pending approval carries a different payload,
  // so asking it for 202 gives no and its code is empty, as for errors that never came from the
  // API.
  const Case cases[] = {
      {"404 at the top", api(404, "not_found"), 404, true, true, false, "not_found"},
      {"404 under two wraps", support::Wrap("a", support::Wrap("b", api(404, "not_found"))), 404, true, true, false,
       "not_found"},
      {"401 under a rewording", support::WrapAs("refused", api(401, "unauthorized")), 401, true, false, true,
       "unauthorized"},
      {"403 is neither", support::Wrap("turning off", api(403, "totp_required")), 403, true, false, false,
       "totp_required"},
      {"another status", api(409, "conflict"), 404, false, false, false, "conflict"},
      // A missing file is support::IsNotFound, never the API's not-found.
      {"missing file", support::Wrap("reading x", support::Error::FromErrno(ENOENT)), 404, false, false, false, ""},
      {"approval", client::MakeError(client::PendingApprovalError{.ID = "a1", .Summary = "s"}), 202, false, false,
       false, ""},
      {"plain error", support::Error("boom"), 404, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client::HasStatus(c.err, c.status), c.has_status);
    EXPECT_EQ(client::IsNotFound(c.err), c.not_found);
    EXPECT_EQ(client::IsUnauthorized(c.err), c.unauthorized);
    EXPECT_EQ(client::ErrorCode(c.err), c.code);
  }
}

}  // namespace
