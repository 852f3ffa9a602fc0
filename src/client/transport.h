// The HTTP layer under the API client: libcurl driven through its multi
// interface, so that every wait (connecting, sending, waiting for the answer,
// reading the body) also watches the request's context and ends at once when
// it is cancelled.
//
//   HTTPClient http(std::chrono::seconds(30));
//   Request req{.Ctx = ctx, .Method = "GET", .URL = "https://api.example.com/v1/me"};
//   auto resp = TRY(http.Send(req));          // returns once the header is in
//   char buf[4096];
//   size_t n = TRY(resp.Body->Read(buf, sizeof buf));
//
// The body is pulled: bytes land in a bounded buffer and the transfer pauses
// while the buffer is full, so a long stream or a large listing never sits
// whole in memory. Redirects are never followed; TLS peers are always
// verified (against SSL_CERT_FILE / SSL_CERT_DIR when set, otherwise the
// system store); proxies come from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or
// their lower-case forms). Connections are kept and reused by every request
// of one HTTPClient and of the clients made from it with WithTimeout.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace client {

// Header fields of a response, in the order received. Names compare without
// regard to letter case.
class Header {
 public:
  // The first value of the named field, or "" when it is absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Add(std::string name, std::string value);
  // Continues the last field's value (a folded header line).
  void ExtendLast(std::string_view more);
  void Clear() { fields_.clear(); }
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A request ready to send. The context governs every wait of the exchange,
// reading the response body included.
struct Request {
  support::Context Ctx;
  std::string Method;
  std::string URL;
  // Header fields, each sent once, in this order.
  std::vector<std::pair<std::string, std::string>> Headers;
  // The body; absent means the request has none.
  std::optional<std::string> Body;
};

namespace detail {
struct Transfer;
struct Pool;
}  // namespace detail

// The body of a response as it arrives. Read hands over whatever bytes are
// there as soon as there are any, so a line the server sends is seen at
// once. Closing (or destroying) it ends the transfer.
class ResponseBody : public support::json::Source {
 public:
  explicit ResponseBody(std::shared_ptr<detail::Transfer> t) : t_(std::move(t)) {}
  ~ResponseBody() override;
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;

  // Reads up to n bytes; 0 means the body has ended. Waits for bytes wake at
  // once when the request's context is cancelled, which fails the read with
  // the context's error. A broken transfer fails with the library's error.
  support::Result<size_t> Read(char* buf, size_t n) override;

  // Reads the rest of the body, at most `limit` bytes of it; a failure ends
  // the reading and keeps what was read.
  std::string ReadAtMost(size_t limit);

  // Ends the transfer; later reads return 0. Idempotent.
  void Close();

 private:
  std::shared_ptr<detail::Transfer> t_;
};

// A response whose header has arrived; the body is still unread.
struct Response {
  int StatusCode = 0;
  Header Headers;
  std::unique_ptr<ResponseBody> Body;
};

// An HTTP client: a pool of reusable connections and a time limit.
class HTTPClient {
 public:
  // `timeout` limits a whole request, from connecting to the last byte of the
  // body; zero means no limit.
  explicit HTTPClient(std::chrono::milliseconds timeout);

  // A client sharing this one's connections with another time limit.
  HTTPClient WithTimeout(std::chrono::milliseconds timeout) const;
  std::chrono::milliseconds Timeout() const { return timeout_; }

  // Sends the request and returns once the response header has arrived (a
  // 3xx answer included: redirects are not followed). The error is the one
  // the exchange failed with, unwrapped: the library's own message, or the
  // context's "context canceled" / "context deadline exceeded".
  support::Result<Response> Send(const Request& req) const;

 private:
  HTTPClient(std::shared_ptr<detail::Pool> pool, std::chrono::milliseconds timeout)
      : pool_(std::move(pool)), timeout_(timeout) {}
  std::shared_ptr<detail::Pool> pool_;
  std::chrono::milliseconds timeout_;
};

// Fails when `url` is not an absolute URL that a request can be built for.
support::Result<void> CheckURL(const std::string& url);

// The proxy a request to `url` goes through according to the environment
// (read with `getenv`), as a URL with scheme and port; "" for a direct
// connection. HTTPS_PROXY (or https_proxy) serves https URLs, HTTP_PROXY (or
// http_proxy, ignored for CGI programs) serves http URLs; a value without a
// scheme is taken as http://. NO_PROXY (or no_proxy) lists hosts to reach
// directly: "*" for all, a host name (itself and its sub-domains), ".domain"
// (sub-domains only), "*.domain", an IP address or a CIDR range, each with an
// optional ":port". localhost and loopback addresses are always direct.
std::string ProxyForURL(std::string_view url,
                        const std::function<const char*(const char*)>& getenv);

}  // namespace client
