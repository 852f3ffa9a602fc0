// The HTTP layer on its own: what goes on the wire, what comes back, reading
// a bounded start of a body, cancellation and deadlines at every wait, the
// buffer that holds a server back, connection reuse, TLS trust and proxies.
#include "http/transport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "testlib/fake_server.h"
#include "testlib/gate.h"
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

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets an environment variable for one scope; a null value unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TransportTest : public ::testing::Test {
 protected:
  http::Request Req(const std::string& method, const std::string& path) const {
    return http::Request{.Ctx = ctx, .Method = method, .URL = api.URL() + path};
  }
  // GET /v1/silent answers only once the gate opens; GET /v1/stalls sends
  // its header and "hello\n" at once, and the rest once the gate opens.
  void ServeSlowly() {
    api.On("GET", "/v1/silent", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
      pass.Wait();
      res.set_content("{}", "application/json");
    });
    api.On("GET", "/v1/stalls", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [pass](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("hello\n", 6);
        pass.Wait();
        return false;
      });
    });
  }

  testlib::FakeServer api;
  testlib::Gate gate;  // opens before the server stops
  support::Context ctx;
  http::HTTPClient client{30s};
};

TEST_F(TransportTest, SendsExactlyTheRequestsOwnHeaders) {
  api.OnJSON("POST", "/v1/x", 200, "{}");
  api.OnJSON("PUT", "/v1/x", 200, "{}");
  api.OnJSON("DELETE", "/v1/x", 204, "");

  // No Accept, Expect, User-Agent or form content type of the library's own.
  http::Request post = Req("POST", "/v1/x");
  post.Headers = {{"X-One", "1"}};
  post.Body = std::string(3 << 20, 'b');  // large enough for the library to want "Expect: 100-continue"
  ASSERT_TRUE(client.Send(post));
  // A method that usually carries a body, sent without one: an explicit zero length.
  ASSERT_TRUE(client.Send(Req("PUT", "/v1/x")));
  ASSERT_TRUE(client.Send(Req("DELETE", "/v1/x")));

  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].HeaderNames(), (std::set<std::string>{"Content-Length", "Host", "X-One"}));
  EXPECT_EQ(reqs[0].body.size(), 3u << 20);
  EXPECT_EQ(reqs[1].HeaderNames(), (std::set<std::string>{"Content-Length", "Host"}));
  EXPECT_EQ(reqs[1].Header("Content-Length"), "0");
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].HeaderNames(), (std::set<std::string>{"Host"}));
}

// Loading libcurl's libraries sets GNUTLS_NO_IMPLICIT_INIT for a moment: the
// environment the program goes on with (and hands to what it starts) is the
// one it was given, with or without a value of the user's own. Each case
// needs a process in which nothing has loaded libcurl yet.
class Loading : public ::testing::TestWithParam<const char*> {};

TEST_P(Loading, LeavesTheEnvironmentAsItWas) {
  if (dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr) GTEST_SKIP() << "libcurl is loaded already";
  ScopedEnv given("GNUTLS_NO_IMPLICIT_INIT", GetParam());
  testlib::FakeServer api;
  api.OnJSON("GET", "/v1/x", 200, "{}");
  http::HTTPClient client{30s};
  support::Context ctx;
  ASSERT_TRUE(client.Send(http::Request{.Ctx = ctx, .Method = "GET", .URL = api.URL() + "/v1/x"}));
  const char* after = std::getenv("GNUTLS_NO_IMPLICIT_INIT");
  if (GetParam() == nullptr) {
    EXPECT_EQ(after, nullptr);
  } else {
    EXPECT_STREQ(after, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Given, Loading, ::testing::Values(nullptr, "0"));

TEST_F(TransportTest, RefusesWhatItCannotSendFaithfully) {
  struct Case {
    const char* name;
    std::string url;  // relative to the server when it starts with "/"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;  // the whole message, or its start when ending in "..."
  };
  const Case kCases[] = {
      {"line break in a value",
       "/v1/x",
       {{"Authorization", "a\r\nX-Injected: 1"}},
       "invalid value for header field \"Authorization\""},
      {"NUL in a value", "/v1/x", {{"A", std::string("a\0b", 3)}}, "invalid value for header field \"A\""},
      {"DEL in a value", "/v1/x", {{"A", "a\x7f"}}, "invalid value for header field \"A\""},
      {"space in a name", "/v1/x", {{"Bad Name", "v"}}, "invalid header field name \"Bad Name\""},
      {"empty name", "/v1/x", {{"", "v"}}, "invalid header field name \"\""},
      {"ftp", "ftp://127.0.0.1:1/x", {}, "unsupported protocol scheme \"ftp\""},
      {"file", "file:///etc/passwd", {}, "unsupported protocol scheme \"file\""},
      {"no scheme", "127.0.0.1:1/x", {}, "..."},
      {"space in the host", "http://exa mple.com/x", {}, "..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    http::Request req = Req("GET", "");
    req.URL = c.url.starts_with("/") ? api.URL() + c.url : c.url;
    req.Headers = c.headers;
    auto r = client.Send(req);
    ASSERT_FALSE(r);
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.error().Message().starts_with(c.want.substr(0, c.want.size() - 3))) << r.error().Message();
      EXPECT_FALSE(http::CheckURL(req.URL));
    } else {
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
  EXPECT_TRUE(api.Requests().empty());
  EXPECT_TRUE(http::CheckURL(api.URL() + "/v1/a%2Fb/..?q=1"));
  EXPECT_TRUE(http::CheckURL("ftp://127.0.0.1/x"));  // parses: the scheme is Send's matter

  // Tab and space are fine in a value; the path goes out as given.
  api.OnJSON("GET", "/v1/a%2Fb%20c/..", 200, "{}");
  http::Request req = Req("GET", "/v1/a%2Fb%20c/..?q=1");
  req.Headers = {{"Authorization", "a\tb c"}};
  auto r = client.Send(req);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->StatusCode, 200);
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"GET /v1/a%2Fb%20c/..?q=1"});
}

TEST_F(TransportTest, ARedirectIsTheAnswer) {
  api.OnJSON("POST", "/v1/moved", 302, "", {{"Location", "/v1/elsewhere"}, {"X-Two", "a"}});
  api.OnJSON("POST", "/v1/elsewhere", 201, "{}");
  http::Request req = Req("POST", "/v1/moved");
  req.Body = "{}";
  auto r = client.Send(req);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->StatusCode, 302);
  // Header names compare without regard to case.
  EXPECT_EQ(r->Headers.Get("location"), "/v1/elsewhere");
  EXPECT_TRUE(r->Headers.Has("X-TWO"));
  EXPECT_FALSE(r->Headers.Has("X-Three"));
  EXPECT_EQ(r->Headers.Get("X-Three"), "");
  EXPECT_EQ(api.Calls(), std::vector<std::string>{"POST /v1/moved"});
}

TEST_F(TransportTest, ReadAtMostTellsWhetherTheBodyWentOn) {
  struct Case {
    const char* name;
    const char* path;
    size_t limit;
    std::string bytes;
    bool cut;
    bool failed;
  };
  const Case kCases[] = {
      {"shorter than the limit", "/whole", 10, "hello", false, false},
      {"exactly the limit", "/whole", 5, "hello", false, false},
      {"one byte over", "/whole", 4, "hell", true, false},
      {"nothing wanted", "/whole", 0, "", true, false},
      {"empty body", "/empty", 0, "", false, false},
      {"chunks, exactly the limit", "/chunks", 6, "abcdef", false, false},
      {"chunks, over", "/chunks", 3, "abc", true, false},
      {"broken body keeps what came", "/broken", 100, "abc", false, true},
  };
  api.On("GET", "/whole",
         [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  api.OnJSON("GET", "/empty", 200, "");
  api.On("GET", "/chunks",
         [](const httplib::Request&, httplib::Response& res) { testlib::StreamChunks(res, {"abc", "def"}, 50ms); });
  api.On("GET", "/broken", [](const httplib::Request&, httplib::Response& res) { testlib::CutBody(res, 50, "abc"); });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = client.Send(Req("GET", c.path));
    ASSERT_TRUE(r) << r.error().Message();
    auto prefix = r->Body->ReadAtMost(c.limit);
    EXPECT_EQ(prefix.Bytes, c.bytes);
    EXPECT_EQ(prefix.Cut, c.cut);
    EXPECT_EQ(prefix.Err.has_value(), c.failed);
  }
}

TEST_F(TransportTest, ReadViewHandsOverTheBodyWhereItLies) {
  // Longer than the body buffer, so that the transfer pauses and goes on.
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + "\n";
  std::vector<std::string> pieces;
  for (size_t at = 0; at < big.size(); at += 100000) pieces.push_back(big.substr(at, 100000));
  api.On("GET", "/whole",
         [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  api.On("GET", "/chunks",
         [](const httplib::Request&, httplib::Response& res) { testlib::StreamChunks(res, {"abc", "def"}, 50ms); });
  api.On("GET", "/big",
         [pieces](const httplib::Request&, httplib::Response& res) { testlib::StreamChunks(res, pieces, 0ms); });
  api.On("GET", "/broken", [](const httplib::Request&, httplib::Response& res) { testlib::CutBody(res, 50, "abc"); });
  struct Case {
    const char* path;
    size_t max;
    bool alternate;     // Read and ReadView take turns
    size_t stop;        // closes the body once this much is in; 0: reads to the end
    std::string bytes;  // what arrives before the end, the stop or the failure
    bool failed;
  };
  const Case kCases[] = {
      {"/whole", 2, false, 0, "hello", false},   {"/whole", 100, false, 0, "hello", false},
      {"/chunks", 4, false, 0, "abcdef", false}, {"/big", 256 << 10, false, 0, big, false},
      {"/big", 256 << 10, true, 0, big, false},  {"/big", 7, true, 700, big.substr(0, 700), false},
      {"/broken", 100, false, 0, "abc", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " by " + std::to_string(c.max) + (c.alternate ? ", alternating" : ""));
    auto r = client.Send(Req("GET", c.path));
    ASSERT_TRUE(r) << r.error().Message();
    std::string got;
    std::vector<char> buf(c.max);
    bool failed = false;
    for (bool view = true; c.stop == 0 || got.size() < c.stop; view = !c.alternate || !view) {
      support::Result<size_t> n = size_t{0};
      if (view) {
        auto v = r->Body->ReadView(c.max);
        if (v) {
          EXPECT_LE(v->size(), c.max);
          got.append(*v);
          n = v->size();
        } else {
          n = v.error();
        }
      } else {
        n = r->Body->Read(buf.data(), c.max);
        if (n) got.append(buf.data(), *n);
      }
      failed = !n;
      if (!n || *n == 0) break;
    }
    EXPECT_TRUE(got == c.bytes) << got.size() << " bytes of " << c.bytes.size();
    EXPECT_EQ(failed, c.failed);
    r->Body->Close();
    EXPECT_EQ(r->Body->ReadView(c.max).value_or("more"), "");  // closed: the body has ended
  }

  // Two bodies of one client read in turns, one slowly: reading the other
  // drives both transfers, so the slow one's bytes arrive while it still
  // holds some, and none is lost or moved out of order.
  auto slow = client.Send(Req("GET", "/big"));
  auto fast = client.Send(Req("GET", "/big"));
  ASSERT_TRUE(slow && fast);
  std::string slow_got, fast_got;
  for (bool slow_done = false, fast_done = false; !slow_done || !fast_done;) {
    if (!fast_done) {
      auto v = fast->Body->ReadView(64 << 10);
      ASSERT_TRUE(v) << v.error().Message();
      fast_got.append(*v);
      fast_done = v->empty();
    }
    auto v = slow->Body->ReadView(fast_done ? 256 << 10 : 48 << 10);
    ASSERT_TRUE(v) << v.error().Message();
    slow_got.append(*v);
    slow_done = v->empty();
  }
  EXPECT_TRUE(fast_got == big) << fast_got.size() << " bytes of " << big.size();
  EXPECT_TRUE(slow_got == big) << slow_got.size() << " bytes of " << big.size();
}

TEST_F(TransportTest, CancellationEndsEveryWaitAtOnce) {
  ServeSlowly();

  // Waiting for the answer.
  auto start = Clock::now();
  support::Result<http::Response> r = support::Error("not sent");
  {
    testlib::CancelAfter cancel(ctx, 100ms);
    r = client.Send(Req("GET", "/v1/silent"));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context canceled");  // unwrapped
  EXPECT_TRUE(support::IsCanceled(r.error()));
  EXPECT_LT(Clock::now() - start, 1s);

  // Looking up the host: not the two seconds of the lookup.
  support::Context lookup;
  start = Clock::now();
  {
    testlib::CancelAfter cancel(lookup, 100ms);
    r = client.Send(http::Request{.Ctx = lookup, .Method = "GET", .URL = "http://slow-dns.tarvolin.invalid:1/"});
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_LT(Clock::now() - start, 1s);

  // Reading the body.
  support::Context reading;
  r = client.Send(http::Request{.Ctx = reading, .Method = "GET", .URL = api.URL() + "/v1/stalls"});
  ASSERT_TRUE(r) << r.error().Message();
  char buf[100];
  ASSERT_EQ(r->Body->Read(buf, sizeof buf).value_or(0), 6u);
  start = Clock::now();
  support::Result<size_t> n;
  {
    testlib::CancelAfter cancel(reading, 100ms);
    n = r->Body->Read(buf, sizeof buf);
  }
  ASSERT_FALSE(n);
  EXPECT_TRUE(support::IsCanceled(n.error()));
  EXPECT_LT(Clock::now() - start, 1s);
  r->Body->Close();
  EXPECT_EQ(r->Body->Read(buf, sizeof buf).value_or(99), 0u);  // closed: the body has ended

  // Already cancelled: nothing is sent.
  size_t before = api.Requests().size();
  ctx.Cancel();
  r = client.Send(Req("GET", "/v1/silent"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_EQ(api.Requests().size(), before);
}

TEST_F(TransportTest, TheContextsDeadlineBoundsAClientWithoutALimit) {
  ServeSlowly();
  const http::HTTPClient unlimited(0ms);

  auto start = Clock::now();
  auto r =
      unlimited.Send(http::Request{.Ctx = ctx.WithTimeout(200ms), .Method = "GET", .URL = api.URL() + "/v1/silent"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(support::IsDeadlineExceeded(r.error()));
  EXPECT_LT(Clock::now() - start, 2s);

  // The deadline goes on to govern the body.
  r = unlimited.Send(http::Request{.Ctx = ctx.WithTimeout(500ms), .Method = "GET", .URL = api.URL() + "/v1/stalls"});
  ASSERT_TRUE(r) << r.error().Message();
  start = Clock::now();
  auto prefix = r->Body->ReadAtMost(100);
  EXPECT_EQ(prefix.Bytes, "hello\n");
  ASSERT_TRUE(prefix.Err);
  EXPECT_TRUE(support::IsDeadlineExceeded(*prefix.Err));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(TransportTest, TheClientsTimeLimitCoversTheBody) {
  const http::HTTPClient limited(300ms);
  api.On("GET", "/v1/drip", [](const httplib::Request&, httplib::Response& res) {
    testlib::StreamChunks(res, {"a", "b", "c", "d", "e"}, 150ms);
  });
  auto r = limited.Send(Req("GET", "/v1/drip"));  // the header arrives in time
  ASSERT_TRUE(r) << r.error().Message();
  auto prefix = r->Body->ReadAtMost(100);
  ASSERT_TRUE(prefix.Err);
  EXPECT_FALSE(support::IsCanceled(*prefix.Err));  // the library's own time-out, not the context's
  EXPECT_LT(prefix.Bytes.size(), 5u);

  // A client made from it without a limit shares its connections and reads to the end.
  r = limited.WithTimeout(0ms).Send(Req("GET", "/v1/drip"));
  ASSERT_TRUE(r) << r.error().Message();
  prefix = r->Body->ReadAtMost(100);
  EXPECT_FALSE(prefix.Err);
  EXPECT_EQ(prefix.Bytes, "abcde");
}

TEST_F(TransportTest, AnUnreadBodyHoldsTheServerBack) {
  // A body that is not being read pauses once its buffer is full, even while
  // other requests of the same client keep the connections busy: the server
  // cannot push the whole body into the client's memory.
  auto written = std::make_shared<std::atomic<size_t>>(0);
  api.On("GET", "/v1/flood", [written, pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [written, pass](size_t offset, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'f');
      if (pass.IsOpen() || offset >= (512u << 20)) {
        sink.done();
        return true;
      }
      if (!sink.write(block.data(), block.size())) return false;
      *written += block.size();
      return true;
    });
  });
  api.OnJSON("GET", "/v1/ping", 200, "{}");
  auto flood = client.Send(Req("GET", "/v1/flood"));
  ASSERT_TRUE(flood);
  char buf[16];
  ASSERT_TRUE(flood->Body->Read(buf, sizeof buf));
  for (int i = 0; i < 100; ++i) {
    auto ping = client.Send(Req("GET", "/v1/ping"));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->Body->ReadAtMost(10).Bytes, "{}");
    std::this_thread::sleep_for(5ms);
  }
  // The client's buffer, libcurl's and the kernel's socket buffers: a few MiB.
  EXPECT_LT(written->load(), 16u << 20);
  auto before = written->load();
  std::vector<char> big(1 << 16);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(flood->Body->Read(big.data(), big.size()));
  EXPECT_GT(written->load(), before);  // reading lets the server go on
}

TEST_F(TransportTest, ConnectionsAreReused) {
  api.OnJSON("GET", "/v1/a", 200, R"({"id":"a"})");
  const http::HTTPClient streaming = client.WithTimeout(0ms);
  for (const http::HTTPClient* c : {&std::as_const(client), &std::as_const(client), &streaming}) {
    auto r = c->Send(Req("GET", "/v1/a"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Body->ReadAtMost(100).Bytes, R"({"id":"a"})");
  }
  auto reqs = api.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("REMOTE_PORT"), reqs[1].Header("REMOTE_PORT"));
  EXPECT_EQ(reqs[1].Header("REMOTE_PORT"), reqs[2].Header("REMOTE_PORT"));
}

// ---- A kept connection that the server closes ----

// A server on loopback whose keep-alive runs out the moment the next
// request arrives: it answers a connection's first request and keeps the
// connection, then reads the next request on it and closes without a
// word, or after the status line of an answer. With `answer_once`, every
// request after the server's first meets that end, on any connection.
class ClosesKeptConnections {
 public:
  struct Seen {
    int connection;  // in the order they were accepted
    std::string call;  // "METHOD target"
    bool operator==(const Seen&) const = default;
    friend void PrintTo(const Seen& s, std::ostream* os) { *os << s.connection << " " << s.call; }
  };

  ClosesKeptConnections(bool after_status_line, bool answer_once)
      : after_status_line_(after_status_line), answer_once_(answer_once) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (int n = 0;; ++n) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // shut down: stopping
        std::lock_guard lock(mu_);
        open_.push_back(fd);
        workers_.emplace_back([this, fd, n] { serve(fd, n); });
      }
    });
  }
  ~ClosesKeptConnections() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) w.join();
    for (int fd : open_) close(fd);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(int fd, int connection) {
    std::string in;
    char buf[4096];
    for (int on_this = 0;; ++on_this) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      const std::string head = in.substr(0, end);
      size_t length = 0;
      if (size_t at = head.find("Content-Length: "); at != std::string::npos)
        length = std::stoul(head.substr(at + 16));
      while (in.size() < end + 4 + length) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      in.erase(0, end + 4 + length);
      bool answer;
      {
        std::lock_guard lock(mu_);
        answer = answer_once_ ? seen_.empty() : on_this == 0;
        seen_.push_back({connection, head.substr(0, head.find(" HTTP/1.1"))});
      }
      if (!answer) {
        if (after_status_line_) (void)!send(fd, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL);
        shutdown(fd, SHUT_RDWR);
        return;
      }
      const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      if (send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) return;
    }
  }

  const bool after_status_line_;
  const bool answer_once_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<Seen> seen_;
};

// A change is sent once at most: it never goes on a kept connection, so a
// server that closes one cannot make the library send it again. A GET whose
// kept connection closes before any byte of the answer goes once more, on a
// new connection; after part of an answer it does not.
TEST_F(TransportTest, AKeptConnectionThatClosesSendsNoChangeTwice) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    const std::string call = std::string(method) + " /v1/next";
    http::HTTPClient fresh(30s);
    auto twice = [&](ClosesKeptConnections& server) {
      auto first = fresh.Send(http::Request{.Ctx = ctx, .Method = "GET", .URL = server.URL() + "/v1/first"});
      EXPECT_TRUE(first) << first.error().Message();
      if (first) {
        EXPECT_EQ(first->Body->ReadAtMost(100).Bytes, "{}");
      }
      http::Request next{.Ctx = ctx, .Method = method, .URL = server.URL() + "/v1/next"};
      if (std::string_view(method) != "GET" && std::string_view(method) != "DELETE") next.Body = "{}";
      return fresh.Send(next);
    };
    const bool get = std::string_view(method) == "GET";
    {
      // The kept connection closes as the request arrives.
      ClosesKeptConnections server(false, false);
      auto r = twice(server);
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Body->ReadAtMost(100).Bytes, "{}");
      const std::vector<ClosesKeptConnections::Seen> want =
          get ? std::vector<ClosesKeptConnections::Seen>{{0, "GET /v1/first"}, {0, call}, {1, call}}
              : std::vector<ClosesKeptConnections::Seen>{{0, "GET /v1/first"}, {1, call}};
      EXPECT_EQ(server.Requests(), want);
    }
    {
      // Every connection closes at the request after the first: a change
      // fails with the transport's error, a GET once sent again.
      ClosesKeptConnections server(false, true);
      auto r = twice(server);
      ASSERT_FALSE(r);
      EXPECT_TRUE(http::IsTransportFailure(r.error())) << r.error().Message();
      size_t sent = 0;
      for (const auto& seen : server.Requests()) sent += seen.call == call;
      EXPECT_EQ(sent, get ? 2u : 1u);
    }
    if (get) {
      // Part of an answer had come: not sent again.
      ClosesKeptConnections server(true, false);
      auto r = twice(server);
      ASSERT_FALSE(r);
      EXPECT_EQ(server.Requests(), (std::vector<ClosesKeptConnections::Seen>{{0, "GET /v1/first"}, {0, call}}));
    }
  }
}

// ---- TLS ----

// A self-signed CA certificate for 127.0.0.1 and its key.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
  explicit SelfSigned(const char* common_name) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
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
  SelfSigned(const SelfSigned&) = delete;
  SelfSigned& operator=(const SelfSigned&) = delete;

  // The name OpenSSL looks the certificate up by in a directory of roots.
  std::string HashedName() const {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    return name;
  }
};

// An https server on 127.0.0.1 for one scope, answering every GET.
class TLSServer {
 public:
  TLSServer(const SelfSigned& ss, httplib::Server::Handler handler) : server_(ss.cert, ss.key) {
    server_.Get(".*", std::move(handler));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~TLSServer() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(TLS, TheServerIsTrustedOnlyThroughTheRootsInForce) {
  SelfSigned server_ca("tarvolin test"), other_ca("someone else");
  TLSServer server(server_ca, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"me"})", "application/json");
  });
  ASSERT_GT(server.Port(), 0);
  testlib::TempDir dir;
  const std::string right = dir.File("right.pem"), wrong = dir.File("wrong.pem"), roots = dir.File("roots");
  testlib::WriteFile(right, server_ca.pem);
  testlib::WriteFile(wrong, other_ca.pem);
  ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
  testlib::WriteFile(roots + "/" + server_ca.HashedName(), server_ca.pem);
  const std::map<std::string, std::string> files = {{"right", right}, {"wrong", wrong}, {"roots", roots}};
  auto path = [&](const char* key) { return key != nullptr ? files.at(key).c_str() : nullptr; };

  struct Case {
    const char* name;
    const char* cert_file;  // SSL_CERT_FILE: a key of `files`, or null for none
    const char* cert_dir;   // SSL_CERT_DIR
    const char* ca_file;    // the client's own roots
    bool trusted;
    const char* extra = nullptr;  // ExtraRoots: roots beside the others
  };
  const Case kCases[] = {
      {"system roots only", nullptr, nullptr, nullptr, false},
      {"SSL_CERT_FILE", "right", nullptr, nullptr, true},
      {"SSL_CERT_DIR", nullptr, "roots", nullptr, true},
      {"SSL_CERT_FILE of another CA", "wrong", nullptr, nullptr, false},
      {"own CA file", nullptr, nullptr, "right", true},
      {"own CA file beats the variables' other CA", "wrong", nullptr, "right", true},
      {"own CA file alone: the file variable does not add", "right", nullptr, "wrong", false},
      {"own CA file alone: the directory variable does not add", nullptr, "roots", "wrong", false},
      {"extra roots", nullptr, nullptr, nullptr, true, "right"},
      {"extra roots of another CA", nullptr, nullptr, nullptr, false, "wrong"},
      {"extra roots beside SSL_CERT_FILE of another CA", "wrong", nullptr, nullptr, true, "right"},
      {"SSL_CERT_FILE still counts beside extra roots", "right", nullptr, nullptr, true, "wrong"},
      {"SSL_CERT_DIR still counts beside extra roots", nullptr, "roots", nullptr, true, "wrong"},
      {"own CA file alone: extra roots do not add", nullptr, nullptr, "wrong", false, "right"},
  };
  support::Context ctx;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv file("SSL_CERT_FILE", path(c.cert_file));
    ScopedEnv directory("SSL_CERT_DIR", path(c.cert_dir));
    http::ClientConfig config;
    if (c.ca_file != nullptr) config.CAFile = path(c.ca_file);
    if (c.extra != nullptr) config.ExtraRoots = path(c.extra);
    const http::HTTPClient client(30s, config);  // fresh: no connection carries over
    auto r = client.Send(http::Request{.Ctx = ctx, .Method = "GET", .URL = server.URL() + "/v1/me"});
    if (c.trusted) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Body->ReadAtMost(100).Bytes, R"({"id":"me"})");
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message().find("certificate"), std::string::npos) << r.error().Message();
    }
  }
}

TEST(TLS, AnHTTPSProxyIsTrustedThroughSSLCertFile) {
  // The self-signed server plays an https proxy for a plain-http API.
  SelfSigned ss("tarvolin proxy");
  auto targets = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  TLSServer proxy(ss, [targets, mu](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(*mu);
    targets->push_back(req.path);
    res.set_content(R"({"id":"via proxy"})", "application/json");
  });
  ASSERT_GT(proxy.Port(), 0);

  support::Context ctx;
  ScopedEnv env("HTTP_PROXY", proxy.URL());
  ScopedEnv no_dir("SSL_CERT_DIR", nullptr);
  const http::Request req{.Ctx = ctx, .Method = "GET", .URL = "http://api.tarvolin.invalid/v1/me"};
  {
    ScopedEnv no_file("SSL_CERT_FILE", nullptr);
    auto r = http::HTTPClient(30s).Send(req);
    ASSERT_FALSE(r);
  }
  {
    testlib::TempDir dir;
    testlib::WriteFile(dir.File("ca.pem"), ss.pem);
    ScopedEnv ca("SSL_CERT_FILE", dir.File("ca.pem"));
    auto r = http::HTTPClient(30s).Send(req);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Body->ReadAtMost(100).Bytes, R"({"id":"via proxy"})");
  }
  std::lock_guard<std::mutex> lock(*mu);
  EXPECT_EQ(*targets, std::vector<std::string>{"http://api.tarvolin.invalid/v1/me"});
}

// ---- Proxies ----

TEST_F(TransportTest, RequestsGoThroughTheProxyFromTheEnvironment) {
  // The fake server plays the proxy: it sees the absolute URL.
  auto send = [&](const std::string& url) {
    auto r = client.Send(http::Request{.Ctx = ctx, .Method = "GET", .URL = url});
    return r ? r->StatusCode : 0;  // 0: it went direct, and the name does not resolve
  };
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(var);
    ScopedEnv proxy(var, api.URL());
    EXPECT_EQ(send("http://api.tarvolin.invalid/v1/me"), 404);  // the fake's answer for an unknown target
  }
  EXPECT_EQ(api.Calls(), (std::vector<std::string>{"GET http://api.tarvolin.invalid/v1/me",
                                                   "GET http://api.tarvolin.invalid/v1/me"}));
  ScopedEnv proxy("HTTP_PROXY", api.URL());
  {
    // The upper-case exception list wins over the lower-case one, as for the
    // proxy variables: this host is not excepted, so the proxy serves it.
    ScopedEnv no_proxy("NO_PROXY", "other.invalid");
    ScopedEnv no_proxy_lower("no_proxy", "tarvolin.invalid");
    EXPECT_EQ(send("http://api.tarvolin.invalid/v1/me"), 404);
  }
  {
    // A leading dot excepts sub-domains only.
    ScopedEnv no_proxy("NO_PROXY", ".tarvolin.invalid");
    EXPECT_EQ(send("http://tarvolin.invalid/v1/me"), 404);
  }
  ScopedEnv no_proxy("NO_PROXY", "tarvolin.invalid");
  EXPECT_EQ(send("http://api.tarvolin.invalid/v1/me"), 0);
  EXPECT_EQ(api.Requests().size(), 4u);
}

}  // namespace
