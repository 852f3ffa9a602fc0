// The transport under every API call: headers, the failure table, approvals,
// decoding as bytes arrive, streams, cancellation, TLS and proxies.
#include "client/client.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/context.h"
#include "support/error.h"
#include "testlib/fake_server.h"
#include "testlib/run.h"

// Name lookups of one host name take two seconds here: libcurl resolves in a
// thread through this function, so a test can cancel a request while the
// lookup is still going on. Every other name goes to the system's resolver.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (node != nullptr && std::strcmp(node, "slow-dns.tarvolin.invalid") == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return EAI_NONAME;
  }
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(node, service, hints, res);
}

namespace {

struct Thing {
  std::string ID;
  int64_t N = 0;
};

}  // namespace

template <>
inline constexpr auto support::json::kFields<Thing> =
    support::json::Fields(support::json::Field("id", &Thing::ID), support::json::Field("n", &Thing::N));

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The header names a request arrived with, without the server's own entries.
std::set<std::string> headerNames(const testlib::Recorded& r) {
  std::set<std::string> names;
  for (const auto& [k, v] : r.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    names.insert(k);
  }
  return names;
}

// Cancels a context from another thread after a pause.
class CancelAfter {
 public:
  CancelAfter(const support::Context& ctx, std::chrono::milliseconds after)
      : thread_([ctx, after] {
          std::this_thread::sleep_for(after);
          ctx.Cancel();
        }) {}
  ~CancelAfter() { thread_.join(); }

 private:
  std::thread thread_;
};

// Holds server handlers until opened (at the latest when the test ends), so
// a handler that "never answers" does not hold up the server's shutdown.
struct Gate {
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
  ~Gate() { *open = true; }
  // Waits until opened or 5 seconds passed.
  static void Wait(const std::shared_ptr<std::atomic<bool>>& open) {
    for (int i = 0; i < 500 && !*open; ++i) std::this_thread::sleep_for(10ms);
  }
};

class ClientTest : public ::testing::Test {
 protected:
  testlib::FakeServer api;
  Gate gate;  // destroyed before the server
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
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"GET /v1/me"});
}

TEST_F(ClientTest, SendsExactlyTheNamedHeaders) {
  api.OnJSON("GET", "/v1/x", 200, "{}");
  api.OnJSON("POST", "/v1/x", 200, "{}");
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/x"));
  ASSERT_TRUE(c.Do(ctx, "POST", "/v1/x", std::map<std::string, std::string>{}));
  ASSERT_TRUE(client::New(api.URL(), "").Do(ctx, "GET", "/v1/x"));
  ASSERT_TRUE(c.Do(ctx, "POST", "/v1/x"));

  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  // GET without body: no content type, no agent, no encoding, no Expect.
  EXPECT_EQ(headerNames(reqs[0]), (std::set<std::string>{"Accept", "Authorization", "Host"}));
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].body, "");
  // An empty map is sent as {} with a content type.
  EXPECT_EQ(headerNames(reqs[1]),
            (std::set<std::string>{"Accept", "Authorization", "Content-Length", "Content-Type", "Host"}));
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, "{}");
  // No token, no credentials.
  EXPECT_EQ(headerNames(reqs[2]), (std::set<std::string>{"Accept", "Host"}));
  // POST without body: an explicit zero length and still no content type.
  EXPECT_EQ(headerNames(reqs[3]), (std::set<std::string>{"Accept", "Authorization", "Content-Length", "Host"}));
  EXPECT_EQ(reqs[3].Header("Content-Length"), "0");
  EXPECT_EQ(reqs[3].body, "");
}

TEST_F(ClientTest, LargeBodyIsSentWithoutExpect) {
  api.OnJSON("PUT", "/v1/big", 200, "{}");
  std::map<std::string, std::string> big{{"k", std::string(3 << 20, 'x')}};
  ASSERT_TRUE(c.Do(ctx, "PUT", "/v1/big", big));
  auto r = api.Requests().at(0);
  EXPECT_FALSE(r.HasHeader("Expect"));
  EXPECT_EQ(r.body.size(), (3u << 20) + 8);
}

TEST_F(ClientTest, PathIsAppendedAsIs) {
  // Escapes and dot segments reach the server untouched.
  api.OnJSON("GET", "/v1/orgs/a%2Fb%20c/apps/..", 200, "{}");
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/orgs/a%2Fb%20c/apps/..?q=1"));
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"GET /v1/orgs/a%2Fb%20c/apps/..?q=1"});
}

struct FailureCase {
  const char* name;
  int status;
  const char* body;
  int want_status;
  const char* want_code;
  const char* want_text;
};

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
    api.OnJSON("GET", "/v1/fail", tc.status, tc.body);
    Thing out{.ID = "kept"};
    auto r = c.Do(ctx, "GET", "/v1/fail", nullptr, &out);
    ASSERT_FALSE(r);
    const auto* e = support::FindPayload<client::APIError>(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Status, tc.want_status);
    EXPECT_EQ(e->Code, tc.want_code);
    EXPECT_EQ(r.error().Message(), tc.want_text);
    EXPECT_EQ(client::IsUnauthorized(support::Wrap("listing apps", r.error())), tc.status == 401);
    EXPECT_EQ(out.ID, "kept");
  }
}

TEST_F(ClientTest, RedirectIsNotFollowed) {
  api.OnJSON("GET", "/v1/moved", 302, "", {{"Location", "/v1/elsewhere"}});
  api.OnJSON("GET", "/v1/elsewhere", 200, R"({"id":"x"})");
  Thing out;
  auto r = c.Do(ctx, "GET", "/v1/moved", nullptr, &out);
  ASSERT_FALSE(r);
  const auto* e = support::FindPayload<client::APIError>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "http_302");
  EXPECT_EQ(r.error().Message(), "Found");
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"GET /v1/moved"});
}

TEST_F(ClientTest, ErrorBodyIsReadToOneMiBOnly) {
  // A valid envelope that only ends after 1 MiB is not understood...
  std::string padded = R"({"error":{"code":"c","message":")" + std::string(1 << 20, 'm') + "\"}}";
  api.OnJSON("GET", "/v1/padded", 500, padded);
  auto r = c.Do(ctx, "GET", "/v1/padded");
  ASSERT_FALSE(r);
  EXPECT_EQ(support::FindPayload<client::APIError>(r.error())->Code, "http_500");
  // ...and an error body that never ends does not hold the call.
  auto open = gate.open;
  api.On("GET", "/v1/endless", [open](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_chunked_content_provider("text/plain", [open](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'z');
      return !*open && sink.write(block.data(), block.size());
    });
  });
  auto start = Clock::now();
  r = c.Do(ctx, "GET", "/v1/endless");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Service Unavailable");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(ClientTest, PendingApproval) {
  struct Case {
    const char* name;
    int status;
    httplib::Headers headers;
    const char* body;
    const char* want;  // null: success
  };
  const Case cases[] = {
      {"with summary", 202, {{"X-Tarvolin-Approval", "apr_1"}}, R"({"approval":{"summary":"delete app web"}})",
       "this change waits for an owner of the team to accept it (approval apr_1): delete app web. Nothing has "
       "changed yet"},
      {"body not JSON", 202, {{"X-Tarvolin-Approval", "apr_2"}}, "<html>",
       "this change waits for an owner of the team to accept it (approval apr_2): . Nothing has changed yet"},
      {"broken after the summary", 202, {{"X-Tarvolin-Approval", "apr_3"}}, R"({"approval":{"summary":"x"},)",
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
  api.OnJSON("GET", "/v1/ignored", 200, "not JSON at all");
  EXPECT_TRUE(c.Do(ctx, "GET", "/v1/ignored"));

  // A body cut short by the server.
  api.On("GET", "/v1/cut", [](const httplib::Request&, httplib::Response& res) {
    testlib::CutBody(res, 100, R"({"id":"a",)");
  });
  r = c.Do(ctx, "GET", "/v1/cut", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/cut: ")) << r.error().Message();
}

TEST_F(ClientTest, RequestFailures) {
  Thing out;
  auto r = client::New("", "tok").Do(ctx, "GET", "/v1/me", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no API URL is configured; run: tarvolin login --api-url https://api.example.com");

  r = client::New("http://exa mple.com", "tok").Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("building the request: ")) << r.error().Message();

  r = c.Do(ctx, "POST", "/v1/x", std::map<std::string, double>{{"bad", std::nan("")}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("encoding the request body: ")) << r.error().Message();
  EXPECT_TRUE(api.Requests().empty());

  // A token that would break the header apart (one that a hostile server
  // handed out, say) is refused before anything is sent, and the message
  // does not show it.
  api.OnJSON("GET", "/v1/me", 200, "{}");
  for (const std::string& token :
       {std::string("abc\r\nX-Injected: 1"), std::string("abc\nX-Injected: 1"), std::string("abc\0def", 7),
        std::string("a\x7f")}) {
    SCOPED_TRACE(token);
    r = client::New(api.URL(), token).Do(ctx, "GET", "/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "calling GET /v1/me: invalid value for header field \"Authorization\"");
  }
  EXPECT_TRUE(api.Requests().empty());
  ASSERT_TRUE(client::New(api.URL(), "a\tb c").Do(ctx, "GET", "/v1/me"));  // tab and space are fine

  // Nothing listens on the port of a server that is gone.
  int port;
  {
    testlib::FakeServer gone;
    port = gone.Port();
  }
  r = client::New("http://127.0.0.1:" + std::to_string(port), "t").Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("calling GET /v1/me: ")) << r.error().Message();
  EXPECT_FALSE(support::IsCanceled(r.error()));
  EXPECT_EQ(support::FindPayload<client::APIError>(r.error()), nullptr);

  r = client::New("ftp://127.0.0.1:" + std::to_string(port), "t").Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("calling GET /v1/me: ")) << r.error().Message();
}

TEST_F(ClientTest, CancellationWhileWaitingForTheAnswer) {
  auto open = gate.open;
  api.On("GET", "/v1/slow", [open](const httplib::Request&, httplib::Response& res) {
    Gate::Wait(open);
    res.set_content("{}", "application/json");
  });
  auto start = Clock::now();
  support::Result<void> r;
  {
    CancelAfter cancel(ctx, 100ms);
    r = c.Do(ctx, "GET", "/v1/slow");
  }
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "calling GET /v1/slow: context canceled");
  EXPECT_TRUE(support::IsCanceled(r.error()));
  EXPECT_LT(took, 400ms);
}

TEST_F(ClientTest, CancellationWhileLookingUpTheHost) {
  auto slow = client::New("http://slow-dns.tarvolin.invalid:1", "t");
  auto start = Clock::now();
  support::Result<void> r;
  {
    CancelAfter cancel(ctx, 100ms);
    r = slow.Do(ctx, "GET", "/v1/me");
  }
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "calling GET /v1/me: context canceled");
  EXPECT_LT(took, 400ms);  // not the two seconds of the lookup
}

TEST_F(ClientTest, CancellationWhileReadingTheBody) {
  auto open = gate.open;
  api.On("GET", "/v1/slow-body", [open](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [open](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write(R"({"id":)", 6);
      Gate::Wait(open);
      return false;
    });
  });
  Thing out;
  auto start = Clock::now();
  support::Result<void> r;
  {
    CancelAfter cancel(ctx, 100ms);
    r = c.Do(ctx, "GET", "/v1/slow-body", nullptr, &out);
  }
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/slow-body: "))
      << r.error().Message();
  EXPECT_TRUE(support::IsCanceled(r.error()));
  EXPECT_LT(took, 400ms);
}

TEST_F(ClientTest, AlreadyCancelledContextSendsNothing) {
  api.OnJSON("GET", "/v1/me", 200, "{}");
  ctx.Cancel();
  auto r = c.Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "calling GET /v1/me: context canceled");
  EXPECT_TRUE(api.Requests().empty());
}

TEST_F(ClientTest, TimeLimitCoversDoButNotStream) {
  // A client whose limit is short stands in for the 30 seconds.
  c.HTTP = std::make_shared<client::HTTPClient>(300ms);
  api.On("GET", "/v1/drip", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {R"({"id":")", "a", "b", "c", "d", R"("})"}, 150ms);
  });
  // The header arrives in time; reading the body is what runs over.
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/drip"));
  Thing out;
  auto r = c.Do(ctx, "GET", "/v1/drip", nullptr, &out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decoding the response from GET /v1/drip: ")) << r.error().Message();
  EXPECT_FALSE(support::IsCanceled(r.error()));

  auto body = c.Stream(ctx, "GET", "/v1/drip");
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ((*body)->ReadAtMost(1000), R"({"id":"abcd"})");  // 750 ms of output
}

TEST_F(ClientTest, StreamHandsOverEachChunkAtOnce) {
  api.On("GET", "/v1/logs", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {"first line\n", "second line\n"}, 400ms);
  });
  auto body = c.Stream(ctx, "GET", "/v1/logs");
  ASSERT_TRUE(body) << body.error().Message();
  char buf[4096];
  auto start = Clock::now();
  auto n = (*body)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "first line\n");
  EXPECT_LT(Clock::now() - start, 300ms);
  n = (*body)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "second line\n");
  n = (*body)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);

  auto req = api.Requests().at(0);
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "Bearer tok");
}

TEST_F(ClientTest, StreamReportsErrorsAndCancellation) {
  api.OnJSON("GET", "/v1/nolog", 404, R"({"error":{"code":"not_found","message":"no such app"}})");
  auto body = c.Stream(ctx, "GET", "/v1/nolog");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "no such app");

  auto open = gate.open;
  api.On("GET", "/v1/quiet", [open](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [open](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("hello\n", 6);
      Gate::Wait(open);
      return false;
    });
  });
  body = c.Stream(ctx, "GET", "/v1/quiet");
  ASSERT_TRUE(body) << body.error().Message();
  char buf[100];
  ASSERT_EQ((*body)->Read(buf, sizeof buf).value_or(0), 6u);
  auto start = Clock::now();
  support::Result<size_t> n;
  {
    CancelAfter cancel(ctx, 100ms);
    n = (*body)->Read(buf, sizeof buf);
  }
  ASSERT_FALSE(n);
  EXPECT_TRUE(support::IsCanceled(n.error()));
  EXPECT_LT(Clock::now() - start, 400ms);
  (*body)->Close();
  EXPECT_EQ((*body)->Read(buf, sizeof buf).value_or(99), 0u);
}

TEST_F(ClientTest, UnreadStreamHoldsTheServerBack) {
  // A stream that is not being read pauses once its buffer is full, even
  // while other requests of the same client keep the connections busy: the
  // server cannot push the whole body into the client's memory.
  auto written = std::make_shared<std::atomic<size_t>>(0);
  auto open = gate.open;
  api.On("GET", "/v1/flood", [written, open](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [written, open](size_t offset, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'f');
      if (*open || offset >= (512u << 20)) {
        sink.done();
        return true;
      }
      if (!sink.write(block.data(), block.size())) return false;
      *written += block.size();
      return true;
    });
  });
  api.OnJSON("GET", "/v1/ping", 200, "{}");
  auto body = c.Stream(ctx, "GET", "/v1/flood");
  ASSERT_TRUE(body);
  char buf[16];
  ASSERT_TRUE((*body)->Read(buf, sizeof buf));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(c.Do(ctx, "GET", "/v1/ping"));
    std::this_thread::sleep_for(5ms);
  }
  // The client's buffer, libcurl's and the kernel's socket buffers: a few MiB.
  EXPECT_LT(written->load(), 16u << 20);
  auto before = written->load();
  std::vector<char> big(1 << 16);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE((*body)->Read(big.data(), big.size()));
  EXPECT_GT(written->load(), before);  // reading lets the server go on
}

TEST_F(ClientTest, ConnectionsAreReused) {
  api.OnJSON("GET", "/v1/a", 200, R"({"id":"a"})");
  api.OnJSON("GET", "/v1/b", 200, R"({"id":"b"})");
  Thing out;
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/a", nullptr, &out));
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/b", nullptr, &out));
  ASSERT_TRUE(c.Do(ctx, "GET", "/v1/a", nullptr, &out));
  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("REMOTE_PORT"), reqs[1].Header("REMOTE_PORT"));
  EXPECT_EQ(reqs[1].Header("REMOTE_PORT"), reqs[2].Header("REMOTE_PORT"));
}

TEST(StatusText, StandardPhrases) {
  EXPECT_EQ(client::StatusText(200), "OK");
  EXPECT_EQ(client::StatusText(302), "Found");
  EXPECT_EQ(client::StatusText(418), "I'm a teapot");
  EXPECT_EQ(client::StatusText(502), "Bad Gateway");
  EXPECT_EQ(client::StatusText(306), "");
  EXPECT_EQ(client::StatusText(0), "");
}

TEST(APIErrorText, FieldsSortedAsWholeEntries) {
  client::APIError e{.Status = 422, .Code = "invalid", .Message = "bad", .Fields = {{"a", "z"}, {"a b", "c"}}};
  // "a b c" sorts before "a z" by bytes, although "a" < "a b" as keys.
  EXPECT_EQ(e.Error(), "bad: a b c; a z");
  e.Fields.clear();
  EXPECT_EQ(e.Error(), "bad");
  auto err = support::Wrap("deleting", client::MakeError(e));
  EXPECT_EQ(err.Message(), "deleting: bad");
  ASSERT_NE(support::FindPayload<client::APIError>(err), nullptr);
  EXPECT_EQ(support::FindPayload<client::APIError>(err)->Status, 422);
}

// ---- TLS ----

// A self-signed certificate for 127.0.0.1 and its key.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tarvolin test"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    pem.assign(data, len);
    BIO_free(bio);
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ClientTLS, SelfSignedRefusedUnlessNamedBySSLCertFile) {
  SelfSigned ss;
  httplib::SSLServer server(ss.cert, ss.key);
  server.Get("/v1/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"me"})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(1ms);

  support::Context ctx;
  std::string url = "https://127.0.0.1:" + std::to_string(port);
  Thing out;
  {
    auto r = client::New(url, "t").Do(ctx, "GET", "/v1/me", nullptr, &out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("calling GET /v1/me: ")) << r.error().Message();
    EXPECT_EQ(out.ID, "");
  }
  {
    testlib::TempDir dir;
    std::string file = dir.path() + "/ca.pem";
    std::ofstream(file) << ss.pem;
    ScopedEnv env("SSL_CERT_FILE", file);
    auto r = client::New(url, "t").Do(ctx, "GET", "/v1/me", nullptr, &out);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(out.ID, "me");
  }
  server.stop();
  thread.join();
}

TEST(ClientTLS, HTTPSProxyIsTrustedThroughSSLCertFile) {
  // The self-signed server plays an https proxy for a plain-http API.
  SelfSigned ss;
  httplib::SSLServer proxy(ss.cert, ss.key);
  std::mutex mu;
  std::vector<std::string> targets;
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    targets.push_back(req.path);
    res.set_content(R"({"id":"via proxy"})", "application/json");
  });
  int port = proxy.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { proxy.listen_after_bind(); });
  for (int i = 0; i < 500 && !proxy.is_running(); ++i) std::this_thread::sleep_for(1ms);

  support::Context ctx;
  ScopedEnv env("HTTP_PROXY", "https://127.0.0.1:" + std::to_string(port));
  Thing out;
  {
    auto r = client::New("http://api.tarvolin.invalid", "t").Do(ctx, "GET", "/v1/me", nullptr, &out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("calling GET /v1/me: ")) << r.error().Message();
  }
  {
    testlib::TempDir dir;
    std::string file = dir.path() + "/ca.pem";
    std::ofstream(file) << ss.pem;
    ScopedEnv ca("SSL_CERT_FILE", file);
    auto r = client::New("http://api.tarvolin.invalid", "t").Do(ctx, "GET", "/v1/me", nullptr, &out);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(out.ID, "via proxy");
  }
  proxy.stop();
  thread.join();
  EXPECT_EQ(targets, std::vector<std::string>{"http://api.tarvolin.invalid/v1/me"});
}

// ---- Proxies ----

TEST(ProxyForURL, Table) {
  struct Case {
    const char* name;
    const char* url;
    std::map<std::string, std::string> env;
    const char* want;
  };
  const Case cases[] = {
      {"none set", "https://api.example.com/v1", {}, ""},
      {"https upper", "https://api.example.com/v1", {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
      {"https lower", "https://api.example.com/v1", {{"https_proxy", "http://p:3128"}}, "http://p:3128"},
      {"upper wins", "https://api.example.com/v1",
       {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}}, "http://up:1"},
      {"http upper", "http://api.example.com/v1", {{"HTTP_PROXY", "http://p:8080"}}, "http://p:8080"},
      {"http lower", "http://api.example.com/v1", {{"http_proxy", "http://p:8080"}}, "http://p:8080"},
      {"http proxy not for https", "https://api.example.com/v1", {{"HTTP_PROXY", "http://p:8080"}}, ""},
      {"CGI ignores HTTP_PROXY", "http://api.example.com/v1",
       {{"HTTP_PROXY", "http://p:8080"}, {"REQUEST_METHOD", "GET"}}, ""},
      {"no scheme means http, port 80", "https://api.example.com", {{"HTTPS_PROXY", "proxy.corp"}},
       "http://proxy.corp:80"},
      {"https proxy default port", "https://api.example.com", {{"HTTPS_PROXY", "https://user:pw@proxy.corp"}},
       "https://user:pw@proxy.corp:443"},
      {"socks default port", "https://api.example.com", {{"HTTPS_PROXY", "socks5://proxy.corp"}},
       "socks5://proxy.corp:1080"},
      {"localhost direct", "http://localhost:8080/v1", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"loopback direct", "http://127.0.0.5/v1", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"v6 loopback direct", "http://[::1]:80/v1", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"no_proxy star", "https://api.example.com", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, ""},
      {"no_proxy domain matches itself", "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, ""},
      {"no_proxy domain matches sub-domain", "https://api.Example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "other.org, EXAMPLE.com"}}, ""},
      {"no_proxy domain is not a suffix of a word", "https://badexample.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http://p:1"},
      {"no_proxy leading dot: sub-domains only", "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "http://p:1"},
      {"no_proxy star dot", "https://a.example.com", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}},
       ""},
      {"no_proxy port must match", "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}}, "http://p:1"},
      {"no_proxy port matches", "https://example.com:8443/v1",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}}, ""},
      {"no_proxy ip", "http://10.1.2.3/v1", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3"}}, ""},
      {"no_proxy cidr", "http://10.1.2.3/v1", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, ""},
      {"no_proxy cidr miss", "http://11.1.2.3/v1", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http://p:1"},
      {"no_proxy v6 cidr", "http://[fd00::5]/v1", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}}, ""},
      {"upper NO_PROXY wins", "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}}, "http://p:1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto getenv = [&](const char* name) -> const char* {
      auto it = tc.env.find(name);
      return it == tc.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(client::ProxyForURL(tc.url, getenv), tc.want);
  }
}

TEST_F(ClientTest, RequestsGoThroughTheProxyFromTheEnvironment) {
  // The fake server plays the proxy: it sees the absolute URL.
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(var);
    ScopedEnv proxy(var, api.URL());
    auto r = client::New("http://api.tarvolin.invalid", "t").Do(ctx, "GET", "/v1/me");
    ASSERT_FALSE(r);  // the fake answers 404 for the unknown target
  }
  EXPECT_EQ(api.Calls(), (std::vector<std::string>{"GET http://api.tarvolin.invalid/v1/me",
                                                    "GET http://api.tarvolin.invalid/v1/me"}));
  ScopedEnv proxy("HTTP_PROXY", api.URL());
  {
    // The upper-case exception list wins over the lower-case one, as for the
    // proxy variables: this host is not excepted, so the proxy serves it.
    ScopedEnv no_proxy("NO_PROXY", "other.invalid");
    ScopedEnv no_proxy_lower("no_proxy", "tarvolin.invalid");
    auto r = client::New("http://api.tarvolin.invalid", "t").Do(ctx, "GET", "/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(api.Requests().size(), 3u) << r.error().Message();
  }
  {
    // A leading dot excepts sub-domains only.
    ScopedEnv no_proxy("NO_PROXY", ".tarvolin.invalid");
    auto r = client::New("http://tarvolin.invalid", "t").Do(ctx, "GET", "/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(api.Requests().size(), 4u) << r.error().Message();
  }
  ScopedEnv no_proxy("NO_PROXY", "tarvolin.invalid");
  auto r = client::New("http://api.tarvolin.invalid", "t").Do(ctx, "GET", "/v1/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(api.Requests().size(), 4u);  // went direct, and the name does not resolve
}

}  // namespace
