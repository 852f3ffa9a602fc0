// The HTTP layer over WinHTTP against a fake server on loopback: exactly the
// request's header fields, the answer as sent (a redirect included), bodies
// handed over as they arrive and cut at a limit, and waits that end at once
// on cancellation, at the time limit, or on a broken body.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "http/transport.h"
#include "fake_api.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;

class WinHTTPTransport : public ::testing::Test {
 protected:
  http::Request Get(const std::string& path, support::Context ctx = {}) {
    return http::Request{.Ctx = ctx, .Method = "GET", .URL = api_.URL() + path};
  }
  testwin::FakeAPI api_;
  testlib::Gate gate_;
  http::HTTPClient client_{30s};
};

TEST_F(WinHTTPTransport, SendsExactlyTheRequestAndReturnsTheAnswerAsSent) {
  api_.OnJSON("POST", "/v1/things", 201, R"({"ok":true})", {{"X-Tarvolin-Approval", "ap_1"}});
  http::Request req{.Ctx = {},
                    .Method = "POST",
                    .URL = api_.URL() + "/v1/things?x=%2F#frag",
                    .Headers = {{"Authorization", "Bearer t"},
                                {"Content-Type", "application/json"},
                                {"Accept", "application/json"}},
                    .Body = std::string(R"({"name":"web"})")};
  auto resp = client_.Send(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 201);
  EXPECT_EQ(resp->Headers.Get("x-tarvolin-approval"), "ap_1");
  auto body = resp->Body->ReadAtMost(1 << 20);
  EXPECT_EQ(body.Bytes, R"({"ok":true})");
  EXPECT_FALSE(body.Cut);
  EXPECT_FALSE(body.Err);

  auto sent = api_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/things?x=%2F");
  EXPECT_EQ(sent[0].body, R"({"name":"web"})");
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].Header("Accept"), "application/json");
  EXPECT_EQ(sent[0].Header("Content-Length"), "14");
  EXPECT_FALSE(sent[0].HasHeader("Cookie"));
  EXPECT_FALSE(sent[0].HasHeader("User-Agent"));
}

TEST_F(WinHTTPTransport, ARedirectIsTheAnswerAndNoCookieIsKept) {
  api_.OnJSON("GET", "/old", 302, "", {{"Location", "/new"}, {"Set-Cookie", "s=1"}});
  api_.OnJSON("GET", "/new", 200, "{}");
  for (int i = 0; i < 2; ++i) {
    auto resp = client_.Send(Get("/old"));
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->StatusCode, 302);
    EXPECT_EQ(resp->Headers.Get("Location"), "/new");
  }
  auto sent = api_.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].HasHeader("Cookie"));
}

TEST_F(WinHTTPTransport, ABodyComesAsItArrivesAndIsCutAtTheLimit) {
  // (With a stated length: Wine holds a chunk back until the next one's
  // header is in.)
  api_.On("GET", "/stream", [pass = gate_.Share()](const testwin::Recorded&, testwin::Answer& a) {
    a.headers = {{"Content-Length", "14"}};
    a.stream = [pass](const auto& write) {
      write("line 1\n");
      pass.Wait();  // the second line only once the first was read
      write("line 2\n");
    };
  });
  auto resp = client_.Send(Get("/stream"));
  ASSERT_TRUE(resp) << resp.error().Message();
  char buf[64];
  auto n = resp->Body->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "line 1\n");
  gate_.Open();
  auto rest = resp->Body->ReadAtMost(3);
  EXPECT_EQ(rest.Bytes, "lin");
  EXPECT_TRUE(rest.Cut);

  api_.On("GET", "/chunked", [](const testwin::Recorded&, testwin::Answer& a) {
    a.stream = [](const auto& write) {
      write("one ");
      write("two");
    };
  });
  auto chunked = client_.Send(Get("/chunked"));
  ASSERT_TRUE(chunked);
  auto both = chunked->Body->ReadAtMost(100);
  EXPECT_EQ(both.Bytes, "one two");
  EXPECT_FALSE(both.Cut);
  EXPECT_FALSE(both.Err);

  api_.OnJSON("GET", "/exact", 200, "12345");
  auto exact = client_.Send(Get("/exact"));
  ASSERT_TRUE(exact);
  auto whole = exact->Body->ReadAtMost(5);
  EXPECT_EQ(whole.Bytes, "12345");
  EXPECT_FALSE(whole.Cut);
}

TEST_F(WinHTTPTransport, ReadViewHandsOverTheBodyAsReadDoes) {
  std::string lines;
  for (int i = 0; lines.size() < 300000; ++i) lines += "line " + std::to_string(i) + "\n";
  api_.On("GET", "/lines", [lines](const testwin::Recorded&, testwin::Answer& a) {
    a.stream = [lines](const auto& write) {
      for (size_t at = 0; at < lines.size(); at += 50000) write(lines.substr(at, 50000));
    };
  });
  auto resp = client_.Send(Get("/lines"));
  ASSERT_TRUE(resp) << resp.error().Message();
  std::string got;
  char buf[1000];
  for (bool view = true;; view = !view) {
    size_t n = 0;
    if (view) {
      auto v = resp->Body->ReadView(64 * 1024);
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_LE(v->size(), 64u * 1024);
      got.append(*v);
      n = v->size();
    } else {
      auto r = resp->Body->Read(buf, sizeof buf);
      ASSERT_TRUE(r) << r.error().Message();
      got.append(buf, *r);
      n = *r;
    }
    if (n == 0) break;
  }
  EXPECT_TRUE(got == lines) << got.size() << " bytes of " << lines.size();
}

TEST_F(WinHTTPTransport, ABodyCutShortOfItsLengthFailsAsOnLinux) {
  // WinHTTP (as Wine implements it) ends such a body as if it were whole;
  // the transport counts the bytes against Content-Length itself.
  api_.On("GET", "/short", [](const testwin::Recorded&, testwin::Answer& a) {
    a.headers = {{"Content-Length", "1000"}};
    a.stream = [](const auto& write) { write("partial\n"); };
    a.cut = true;
  });
  auto resp = client_.Send(Get("/short"));
  ASSERT_TRUE(resp) << resp.error().Message();
  auto body = resp->Body->ReadAtMost(1 << 20);
  EXPECT_EQ(body.Bytes, "partial\n");
  ASSERT_TRUE(body.Err);
  EXPECT_EQ(body.Err->Message(), "transfer closed with 992 bytes remaining to read");
  char more[8];
  auto again = resp->Body->Read(more, sizeof more);
  ASSERT_FALSE(again) << "the failure stays";
  EXPECT_EQ(again.error().Message(), body.Err->Message());

  // A chunked body cut before its last chunk: Wine's WinHTTP ends it as if
  // it were whole, and without a stated length nothing is left to count
  // against. What Windows itself reports here is not verified; this keeps
  // the bytes that came, and shows when Wine's answer changes.
  api_.On("GET", "/chunks", [](const testwin::Recorded&, testwin::Answer& a) {
    a.stream = [](const auto& write) { write("partial\n"); };
    a.cut = true;
  });
  auto chunked = client_.Send(Get("/chunks"));
  ASSERT_TRUE(chunked) << chunked.error().Message();
  auto cut = chunked->Body->ReadAtMost(1 << 20);
  EXPECT_EQ(cut.Bytes, "partial\n");
  EXPECT_FALSE(cut.Err) << "Wine now reports the cut: " << cut.Err->Message();
}

TEST_F(WinHTTPTransport, CancellationEndsAWaitForTheAnswerOrTheBodyAtOnce) {
  testlib::Gate arrived;
  api_.On("GET", "/slow", [pass = gate_.Share(), &arrived](const testwin::Recorded&, testwin::Answer& a) {
    arrived.Open();
    pass.Wait(60s);
    a.body = "{}";
  });
  support::Context ctx;
  std::thread canceller([ctx, arrived = arrived.Share()] {
    // Cancels once the request is at the server; the gate stays shut.
    arrived.Wait(30s);
    ctx.Cancel();
  });
  auto resp = client_.Send(Get("/slow", ctx));
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "context canceled");
  EXPECT_FALSE(gate_.Share().IsOpen()) << "the wait ended before the server answered";

  // The client's own time limit ends a body that stops coming.
  // (A client of its own: Wine lets the cancelled request's session wait for
  // the server to answer.)
  api_.On("GET", "/stall", [pass = gate_.Share()](const testwin::Recorded&, testwin::Answer& a) {
    a.headers = {{"Content-Length", "10"}};
    a.stream = [pass](const auto& write) {
      write("x");
      pass.Wait(60s);
    };
  });
  http::HTTPClient quick = http::HTTPClient(30s).WithTimeout(1000ms);
  auto stalled = quick.Send(Get("/stall"));
  ASSERT_TRUE(stalled) << stalled.error().Message();
  auto body = stalled->Body->ReadAtMost(100);
  EXPECT_EQ(body.Bytes, "x");
  ASSERT_TRUE(body.Err);
  EXPECT_EQ(body.Err->Message(), "operation timed out after 1000 milliseconds");
  EXPECT_FALSE(gate_.Share().IsOpen());
}

// Sets an environment variable for one scope; "" unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { _putenv_s(name, value.c_str()); }
  ~ScopedEnv() { _putenv_s(name_, ""); }

 private:
  const char* name_;
};

TEST_F(WinHTTPTransport, ProxiesComeFromTheEnvironmentAsOnLinux) {
  // The fake API plays the proxy: it sees the absolute URL.
  // (Wine's WinHTTP names the port in it, ":80", where libcurl does not.)
  const std::string url = "http://api.tarvolin.invalid/v1/me";
  for (const char* target : {"http://api.tarvolin.invalid/v1/me", "http://api.tarvolin.invalid:80/v1/me"}) {
    api_.OnJSON("GET", target, 200, R"({"via":"proxy"})");
  }
  auto send = [&](const std::string& to) -> std::string {
    auto r = client_.Send(http::Request{.Ctx = {}, .Method = "GET", .URL = to});
    if (!r) return r.error().Message();
    return std::to_string(r->StatusCode) + " " + r->Body->ReadAtMost(100).Bytes;
  };
  // Without the variables, the system's settings: Wine's are direct.
  EXPECT_EQ(send(url), "Could not resolve host: api.tarvolin.invalid");
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(var);
    ScopedEnv proxy(var, api_.URL());
    EXPECT_EQ(send(url), R"(200 {"via":"proxy"})");
  }
  ASSERT_EQ(api_.Requests().size(), 2u);
  EXPECT_TRUE(api_.Requests()[1].target.starts_with("http://api.tarvolin.invalid")) << api_.Requests()[1].target;
  {
    // NO_PROXY alone turns the system's proxy off too.
    ScopedEnv no_proxy("NO_PROXY", "tarvolin.invalid");
    EXPECT_EQ(send(url), "Could not resolve host: api.tarvolin.invalid");
    ScopedEnv proxy("HTTP_PROXY", api_.URL());
    EXPECT_EQ(send(url), "Could not resolve host: api.tarvolin.invalid");
  }
  {
    // Loopback is always reached directly.
    ScopedEnv proxy("HTTP_PROXY", "http://127.0.0.1:1");
    api_.OnJSON("GET", "/here", 200, "{}");
    EXPECT_EQ(send(api_.URL() + "/here"), "200 {}");
  }
  {
    ScopedEnv proxy("HTTPS_PROXY", "proxy.tarvolin.invalid:3128");
    EXPECT_EQ(send("https://api.tarvolin.invalid/v1/me"), "Could not resolve proxy: proxy.tarvolin.invalid");
    // HTTPS_PROXY serves https URLs only.
    EXPECT_EQ(send(url), "Could not resolve host: api.tarvolin.invalid");
  }
  // What WinHTTP cannot speak to a proxy is refused, never sent directly.
  for (const char* proxy : {"socks5://127.0.0.1:1", "https://127.0.0.1:1", "http://user:pw@127.0.0.1:1"}) {
    SCOPED_TRACE(proxy);
    ScopedEnv env("HTTPS_PROXY", proxy);
    EXPECT_NE(send("https://api.tarvolin.invalid/").find("not supported on Windows"), std::string::npos);
  }
  EXPECT_EQ(api_.Requests().size(), 3u);
}

TEST_F(WinHTTPTransport, RefusedAndMalformedRequestsFailWithTheirReason) {
  struct Case {
    std::string url, error;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\""},
      {"127.0.0.1/x", "Bad scheme"},
      {"http:///x", "No host part in the URL"},
      {"http://127.0.0.1:1/x", "could not connect to the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto resp = client_.Send(http::Request{.Ctx = {}, .Method = "GET", .URL = c.url});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Message(), c.error);
  }
  auto bad_header = client_.Send(http::Request{
      .Ctx = {}, .Method = "GET", .URL = api_.URL() + "/", .Headers = {{"X-Evil", "a\r\nInjected: 1"}}});
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().Message(), "invalid value for header field \"X-Evil\"");
  EXPECT_TRUE(api_.Requests().empty());
}

// A server whose keep-alive runs out the moment the next request arrives:
// WinHTTP, unlike libcurl, sends nothing again by itself. A GET whose kept
// connection closes at the request goes once more, on a new connection; a
// change never does: it fails with the transport's error.
TEST(WinHTTPKeptConnection, ClosedAsTheRequestArrivesSendsAGETOnceMoreAndNoChangeTwice) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    const bool get = std::string_view(method) == "GET";
    for (bool answer_once : {false, true}) {
      SCOPED_TRACE(answer_once ? "every later request closed" : "each kept connection closed");
      testwin::FakeAPI api;
      // Each connection's first request is answered, the next closes it;
      // or only the server's very first request is answered.
      auto served = std::make_shared<std::pair<std::mutex, std::set<int>>>();
      auto handler = [served, answer_once](const testwin::Recorded& req, testwin::Answer& a) {
        std::lock_guard lock(served->first);
        const bool first = answer_once ? served->second.empty() : served->second.insert(req.connection).second;
        served->second.insert(req.connection);
        if (!first) a.close_after = "";
        a.headers = {{"Content-Type", "application/json"}};
        a.body = "{}";
      };
      api.On("GET", "/v1/first", handler);
      api.On(method, "/v1/next", handler);
      http::HTTPClient client(30s);
      auto first = client.Send(http::Request{.Ctx = {}, .Method = "GET", .URL = api.URL() + "/v1/first"});
      ASSERT_TRUE(first) << first.error().Message();
      EXPECT_EQ(first->Body->ReadAtMost(100).Bytes, "{}");
      http::Request next{.Ctx = {}, .Method = method, .URL = api.URL() + "/v1/next"};
      if (!get && std::string_view(method) != "DELETE") next.Body = "{}";
      auto r = client.Send(next);
      std::vector<std::pair<int, std::string>> seen;
      for (const auto& req : api.Requests()) seen.emplace_back(req.connection, req.method + " " + req.target);
      const std::string call = std::string(method) + " /v1/next";
      if (get && !answer_once) {
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_EQ(r->Body->ReadAtMost(100).Bytes, "{}");
        EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "GET /v1/first"}, {0, call}, {1, call}}));
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_TRUE(http::IsTransportFailure(r.error())) << r.error().Message();
      size_t sent = 0;
      for (const auto& [connection, what] : seen) sent += what == call;
      EXPECT_EQ(sent, get ? 2u : 1u);
    }
  }
  // Part of an answer had come: not sent again. (Wine's WinHTTP takes a
  // status line and the end of the connection for a whole answer.)
  testwin::FakeAPI api;
  api.OnJSON("GET", "/v1/first", 200, "{}");
  api.On("GET", "/v1/next",
         [](const testwin::Recorded&, testwin::Answer& a) { a.close_after = "HTTP/1.1 200 OK\r\n"; });
  http::HTTPClient client(30s);
  auto first = client.Send(http::Request{.Ctx = {}, .Method = "GET", .URL = api.URL() + "/v1/first"});
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Body->ReadAtMost(100).Bytes, "{}");
  (void)client.Send(http::Request{.Ctx = {}, .Method = "GET", .URL = api.URL() + "/v1/next"});
  EXPECT_EQ(api.Requests().size(), 2u);
}

}  // namespace
