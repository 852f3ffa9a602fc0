// The trace of every exchange of a client made with Trace (TARVOLIN_DEBUG=api),
// on standard error.
#pragma once

#include <cstddef>
#include <string>

#include "http/transport.h"
#include "support/context.h"
#include "support/error.h"

namespace http::detail {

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
