// Pieces of the HTTP layer that every transport shares: the request checks,
// the reading of response header lines, the errors of an exchange and its
// trace.
#pragma once

#include <string>
#include <string_view>

#include "http/transport.h"
#include "support/error.h"

namespace http::detail {

// Compares ASCII text without regard to letter case.
bool EqualFold(std::string_view a, std::string_view b);

// Fails when a header field name is not a token or a value holds a control
// character other than the tab: a line break in a value (a token from a
// hostile answer, say) would add header fields of its own.
support::Result<void> CheckHeaders(const Request& req);

// Whether the request sets the named header field.
bool HasHeader(const Request& req, std::string_view name);

// Adds one header line of a response, without its line break, to `h`: a
// "Name: value" field, or an obsolete folded continuation of the last one.
// Lines of neither form are ignored.
void AddHeaderLine(Header& h, std::string_view line);

// An error of the exchange itself, carrying TransportFailure.
support::Error TransportError(std::string message);

// True when TARVOLIN_DEBUG asks for the trace of every exchange.
bool Tracing();

// The trace of one exchange on standard error: a line when the request goes
// out, and a line when its answer has ended (read to its end, closed, or
// failed) or when no answer came.
//
//   api: GET https://api.example.com/v1/me
//   api: GET https://api.example.com/v1/me: 200 in 41 ms, 312 bytes received
class Trace {
 public:
  // Writes the request's line.
  explicit Trace(const Request& req);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  std::string proxy;  // the proxy the request went through, "" for none
  void Answered(int status) { status_ = status; }
  void Received(size_t n) { bytes_ += n; }
  // Writes the answer's line, once; `failure` is what ended the exchange
  // early, if anything did.
  void End(const support::Error* failure);

 private:
  std::string call_;  // "METHOD URL", the URL without its password
  support::Clock::time_point start_;
  int status_ = 0;
  size_t bytes_ = 0;
  bool ended_ = false;
};

}  // namespace http::detail
