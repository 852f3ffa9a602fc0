// The one HTTP layer of the program: the API client and the enrolment both
// send their requests through an HTTPClient. Every wait of an exchange
// (looking up the host, connecting, sending, waiting for the answer, reading
// the body) also watches the request's context and ends at once when it is
// cancelled or its deadline passes.
//
//   http::HTTPClient client(std::chrono::seconds(30));
//   http::Request req{.Ctx = ctx, .Method = "GET", .URL = "https://api.example.com/v1/me"};
//   auto resp = TRY(client.Send(req));        // returns once the header is in
//   char buf[4096];
//   size_t n = TRY(resp.Body->Read(buf, sizeof buf));
//   auto head = resp.Body->ReadAtMost(65536);  // or: at most this much of it
//
// The body is pulled: bytes land in a bounded buffer and the transfer pauses
// while the buffer is full, so a long stream or a large listing never sits
// whole in memory. Redirects are never followed: a 3xx answer is the answer.
// TLS peers are always verified (against SSL_CERT_FILE / SSL_CERT_DIR when
// set, otherwise the system store, or only against the client's own CA file;
// the roots of its ExtraRoots file are trusted beside the system's);
// proxies come from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their lower-case
// forms, see proxy.h). Connections are kept and reused by every GET of one
// HTTPClient and of the clients made from it with WithTimeout; any other
// method goes out on a new connection, so that a change is never sent
// twice. A GET whose kept connection turns out closed before any byte of
// the answer came is sent once more, on a new one.
//
// A client made with Trace writes one line to standard error for each
// exchange when it is sent and one when its answer has ended: method, URL
// (its password replaced), status, milliseconds, bytes received and the
// proxy, never a header or a body.
//
// The layer reads only the system's variables (SSL_CERT_FILE, SSL_CERT_DIR,
// the proxies): the program's own settings arrive in a ClientConfig.
//
// This interface names no type of the library underneath (libcurl here), so
// that another platform's HTTP stack can stand behind it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace http {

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
  support::Context Ctx{};
  std::string Method{};
  std::string URL{};
  // Header fields, each sent once, in this order.
  std::vector<std::pair<std::string, std::string>> Headers{};
  // The body; absent means the request has none.
  std::optional<std::string> Body{};
};

namespace detail {
struct Transfer;
struct Pool;
class Trace;
}  // namespace detail

// The payload of an error of the exchange itself: the host could not be
// reached or looked up, the connection broke, a time limit ran out, the TLS
// handshake or the proxy failed. A refused request, a bad URL or setting,
// and a cancelled context carry none.
struct TransportFailure {};
// True when any link of the chain is a failure of the exchange.
bool IsTransportFailure(const support::Error& err);


// The body of a response as it arrives. Read hands over whatever bytes are
// there as soon as there are any, so a line the server sends is seen at
// once. Closing (or destroying) it ends the transfer.
class ResponseBody : public support::json::Source {
 public:
  explicit ResponseBody(std::shared_ptr<detail::Transfer> t);
  ~ResponseBody() override;
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;

  // Reads up to n bytes; 0 means the body has ended. Waits for bytes wake at
  // once when the request's context is cancelled, which fails the read with
  // the context's error. A broken transfer fails with the library's error.
  support::Result<size_t> Read(char* buf, size_t n) override;

  // Reads as Read does, but hands over up to n of the bytes that have
  // arrived where they lie instead of copying them out: the view is valid
  // until the next call on the body. An empty view means the body has
  // ended. For copying a stream on.
  support::Result<std::string_view> ReadView(size_t n);

  // The start of a body as ReadAtMost hands it over.
  struct Prefix {
    std::string Bytes;                  // at most the limit
    bool Cut = false;                   // the body went on past the limit; the rest is not read
    std::optional<support::Error> Err;  // the failure that ended the reading early, if any
  };
  // Reads the rest of the body, at most `limit` bytes of it, and then whether
  // more follows (waiting, if need be, until a byte more or the end arrives).
  // A failure ends the reading and keeps what was read.
  Prefix ReadAtMost(size_t limit);

  // Ends the transfer; later reads return 0. Idempotent.
  void Close();

 private:
  friend class HTTPClient;
  // The transport's own reading and closing (transport_*.cc).
  support::Result<size_t> readBody(char* buf, size_t n);
  support::Result<std::string_view> viewBody(size_t n);
  void closeBody();
  // Tells the trace what a read got: its error, or `got` of `asked` bytes.
  void traceRead(const support::Error* err, size_t got, size_t asked);

  std::shared_ptr<detail::Transfer> t_;
  std::unique_ptr<detail::Trace> trace_;  // when the client traces
};

// A response whose header has arrived; the body is still unread.
struct Response {
  int StatusCode = 0;
  Header Headers;
  std::unique_ptr<ResponseBody> Body;
};

// How a client is set up beyond its time limit: whom its TLS connections
// trust, and whether its exchanges are traced. A server's certificate is
// always verified, its name included. The front end fills ExtraRoots and
// Trace from the program's settings (TARVOLIN_CA_FILE, TARVOLIN_DEBUG=api).
struct ClientConfig {
  // When set, the PEM file whose roots alone a server is checked against:
  // the system store, SSL_CERT_FILE and SSL_CERT_DIR then play no part. An
  // https proxy is still checked against the usual roots.
  std::string CAFile{};
  // When set (and CAFile is not), a PEM file of extra roots trusted beside
  // the system's (roots.h).
  std::string ExtraRoots{};
  // A line on standard error when each exchange is sent and when its answer
  // has ended (trace.h).
  bool Trace = false;
};

// Checks what a client's configuration asks before anything is sent: an
// ExtraRoots file must be readable and hold at least one PEM certificate.
// Every request checks the same; this reports it before a command starts.
support::Result<void> CheckConfig(const ClientConfig& config);

// An HTTP client: a pool of reusable connections, a time limit and a
// configuration.
class HTTPClient {
 public:
  // `timeout` limits a whole request, from connecting to the last byte of the
  // body; zero means no limit (the request's context may still set one).
  explicit HTTPClient(std::chrono::milliseconds timeout, ClientConfig config = {});

  // A client sharing this one's connections and configuration with another
  // time limit.
  HTTPClient WithTimeout(std::chrono::milliseconds timeout) const;
  std::chrono::milliseconds Timeout() const { return timeout_; }

  // Sends the request and returns once the response header has arrived (a
  // 3xx answer included: redirects are not followed). The error is the one
  // the exchange failed with, unwrapped: "unsupported protocol scheme %q"
  // for a URL that is neither http nor https, the library's own message, or
  // the context's "context canceled" / "context deadline exceeded".
  support::Result<Response> Send(const Request& req) const;

 private:
  // The transport's own sending (transport_*.cc); `proxy` receives the proxy
  // the request goes through, "" when it goes directly.
  support::Result<Response> send(const Request& req, std::string& proxy) const;

  HTTPClient(std::shared_ptr<detail::Pool> pool, std::chrono::milliseconds timeout, ClientConfig config)
      : pool_(std::move(pool)), timeout_(timeout), config_(std::move(config)) {}
  std::shared_ptr<detail::Pool> pool_;
  std::chrono::milliseconds timeout_;
  ClientConfig config_;
};

// Fails when `url` is not an absolute URL that a request can be built for,
// with the parser's message ("Bad scheme", say). The scheme is not checked.
support::Result<void> CheckURL(const std::string& url);

}  // namespace http
